#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "Engine/BiphaUnit.h"
#include "Engine/DplusUnit.h"
#include "Engine/DspCommon.h"
#include "Engine/Mf12Unit.h"
#include "Engine/StoneUnit.h"

#include <atomic>
#include <vector>

namespace vorlen
{
// The raw parameter values the engine polls once per sub-block.
struct EngineParameters
{
    std::atomic<float>* on = nullptr;
    std::atomic<float>* model = nullptr;
    std::atomic<float>* color = nullptr;
    std::atomic<float>* spread = nullptr;
    std::atomic<float>* depth = nullptr;
    std::atomic<float>* speed = nullptr;
    std::atomic<float>* sync = nullptr;
};

enum PhaserModel : int
{
    stoneModel = 0,
    dplusModel = 1,
    biphaModel = 2,
    mf12Model = 3
};

// The real-time signal path, owned by the processor.
//
// The state is public so the processor, the phase screen and the tests reach it
// directly. Everything except the atomics below belongs to the audio thread
// (and to prepare, which the host never runs concurrently with a block).
class PhaserEngine
{
public:
    explicit PhaserEngine (const EngineParameters& params) : raw (params) {}

    void prepare (double newSampleRate, int maximumBlockSize);
    void process (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, bool screenActive) noexcept;

    // Model dispatch: every per-model operation goes through these few switches.
    void resetModel (int m) noexcept;
    double leftPhase (int m) const noexcept;
    double rightPhase (int m) const noexcept;
    void setLeftPhase (int m, double x) noexcept;
    void setRightPhase (int m, double x) noexcept;

    static constexpr float modelOutputGain[4] { 1.6788040399551392f, 1.0f, 1.5848932266235352f, 1.8197009563446045f };
    static float colourGainFor (int model, float colour) noexcept;

    // Rate-cache hooks: the BIPHA knob position for a rate at 48 kHz, and the
    // DPLUS rate-table position for a rate.
    static double knobFor (double cyclesPer48k) noexcept { return BiphaUnit::knobFor (cyclesPer48k); }
    static double positionFor (double hz) noexcept { return DplusUnit::positionFor (hz); }

    //==============================================================================
    StoneUnit stoneA, stoneB;
    int blockOffset = 0;
    float stoneRateSpeed = -1.0f;
    float stoneRateHz = 0.0f;
    BiquadSection stoneShelfL, stoneShelfR;   // the same coefficients, separate states
    int resyncModel = -1;
    juce::AudioBuffer<float> scratch;
    double sampleRate = 44100.0;
    int currentModel = -1;
    float modelFade = 1.0f;
    int modelHold = 0;
    bool hostBypassed = false;               // audio thread only
    std::atomic<bool> resetRequested { false };
    float onRamp = 1.0f;
    BiphaUnit biphaA, biphaB;
    DplusUnit dplusA, dplusB;
    Mf12Unit mf12A, mf12B;
    double spreadOffset = 0.0;
    float lastSpeed = -1.0f;
    int gainModel = -1;
    float gainColour = -1.0f;
    float colourGain = 1.0f;
    double lfoRateHz = 0.4;
    double biphaKnob = 1.0;
    double dplusRatePosition = 0.0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> speedSmoother, depthSmoother, colourSmoother;
    std::vector<int> modelPerSample;
    std::vector<float> modelGainPerSample;
    std::vector<float> onGainPerSample;
    float modelFadeStep = 0.01f;
    float onStep = 0.01f;
    double syncPhaseError = 0.0;
    double syncCorrection = 0.0;

    // Published for the phase screen; a reader may see the previous sub-block's values.
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> displayRateHz { 0.5f };
    std::atomic<int> displayModel { 0 };

private:
    EngineParameters raw;

    // Values that live for one sub-block.
    double syncedRate = -1.0;
    double spreadTarget = 0.0;

    // BIPHA control mapping for the last smoothed depth and colour: it holds a
    // power, so it is worked out again only when they move.
    float biphaDepth = -1.0f, biphaColour = -1.0f;
    BiphaUnit::Controls biphaControls;

    void processSubBlock (float* const* channels, int numChannels, int numSamples,
                          juce::AudioPlayHead* playHead, bool screenActive) noexcept;
    void readTempo (juce::AudioPlayHead* playHead, int requestedModel) noexcept;
    void alignRightPhase (int model) noexcept;
    void controlPass (int numSamples, int requestedModel, float switchTarget) noexcept;
    void measureInput (const float* const* in, int numChannels, int numSamples) noexcept;

    template <int Model>
    void audioRun (int begin, int end, const float* inL, const float* inR, float* outL, float* outR) noexcept;
    template <int Model>
    void stepModel (float xL, float xR, float speed, float depth, float colour, float& wetL, float& wetR) noexcept;
    void updatePhaseWork (int model, float speed) noexcept;
};
} // namespace vorlen
