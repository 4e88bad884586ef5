#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "Engine/BiphaUnit.h"
#include "Engine/DplusUnit.h"
#include "Engine/DspCommon.h"
#include "Engine/LfoRate.h"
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
// Everything private belongs to the audio thread (and to prepare, which the
// host never runs concurrently with a block). Other threads touch only the
// published values below and the two requests.
class PhaserEngine
{
public:
    explicit PhaserEngine (const EngineParameters& params) : raw (params) {}

    void prepare (double newSampleRate, int maximumBlockSize);
    void process (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, bool screenActive) noexcept;

    // The host's bypass: the effect fades out while the block still runs. Audio thread only.
    void setHostBypassed (bool bypassed) noexcept { hostBypassed = bypassed; }
    bool isHostBypassed() const noexcept { return hostBypassed; }
    // Clears the running model's state at the start of the next block; any thread.
    void requestReset() noexcept { resetRequested.store (true); }
    bool isResetPending() const noexcept { return resetRequested.load(); }

    // Each model's wet level against the dry signal: STONE +4.5 dB, DPLUS 0 dB,
    // BIPHA +4 dB (10^(dB / 20) rounded to float) and MF12 +5.2 dB (one float
    // ulp above the rounded 10^(5.2 / 20)).
    static constexpr float modelOutputGain[4] { 1.6788040399551392f, 1.0f, 1.5848932266235352f, 1.8197009563446045f };
    // The colour gain the engine applies; it runs every sample while Colour
    // moves, so the power is a short series (at most one float ulp off).
    static float colourGainFor (int model, float colour) noexcept;
    // colourGainFor for n colours (the same values), two at a time.
    static void colourGainsFor (int model, const float* colour, float* gain, int n) noexcept;
    // The same through the plain power, the reference for the series.
    static float colourGainReference (int model, float colour) noexcept;

    // Published for the phase screen once per sub-block; a reader may see the
    // previous sub-block's values. The screen takes the peak (exchanges it for 0).
    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> displayRateHz { 0.5f };
    std::atomic<int> displayModel { 0 };

private:
    friend struct EngineInspector; // the tests' window on the state below

    EngineParameters raw;

    // Model dispatch: every per-model operation goes through these few switches.
    void resetModel (int m) noexcept;
    double leftPhase (int m) const noexcept;
    double rightPhase (int m) const noexcept;
    void setLeftPhase (int m, double x) noexcept;
    void setRightPhase (int m, double x) noexcept;

    StoneUnit stoneA, stoneB;
    BiquadSection stoneShelfL, stoneShelfR;   // the same coefficients, separate states
    BiphaUnit biphaA, biphaB;
    DplusUnit dplusA, dplusB;
    Mf12Unit mf12A, mf12B;

    int blockOffset = 0;
    int resyncModel = -1;
    juce::AudioBuffer<float> scratch;
    double sampleRate = 44100.0;
    int currentModel = -1;
    float modelFade = 1.0f;
    int modelHold = 0;
    bool hostBypassed = false;
    std::atomic<bool> resetRequested { false };
    float onRamp = 1.0f;
    double spreadOffset = 0.0;
    int gainModel = -1;
    float gainDecibels = 0.0f;
    float colourGain = 1.0f;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> speedSmoother, depthSmoother, colourSmoother;
    std::vector<int> modelPerSample;
    std::vector<float> modelGainPerSample;
    std::vector<float> onGainPerSample;
    // The smoothed knobs and what depends on them alone, worked out for a run
    // of one model before its audio loop: off the chain of samples, this work
    // overlaps instead of adding to each sample's latency while a knob moves.
    std::vector<float> speedPerSample, depthPerSample, colourPerSample, colourGainPerSample;
    std::vector<BiphaUnit::Controls> biphaControlsPerSample;
    std::vector<StoneControls> stoneControlsPerSample;
    float modelFadeStep = 0.01f;
    float onStep = 0.01f;
    double syncPhaseError = 0.0;
    double syncCorrection = 0.0;

    // The rate chain. The LFO rate in Hz follows the smoothed Speed (or the
    // tempo); what a model derives from it (STONE's float rate, the DPLUS table
    // values, the BIPHA rate) is worked out only for the model that runs, and
    // only when the rate has moved since that model last saw it.
    float lastSpeed = -1.0f;
    double lfoRateHz = 0.4;
    FreeRateRamp freeRate;
    double stoneRateFor = -1.0, dplusRateFor = -1.0, biphaRateFor = -1.0;
    DplusUnit::RateValues dplusRate;
    DplusUnit::RateTracker dplusRateTracker;
    double biphaCycles = 0.0;   // BIPHA LFO cycles per 48000 samples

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
    void stepModel (int i, float xL, float xR, float depth, float colour, float& wetL, float& wetR) noexcept;
    template <int Model>
    void knobPass (int begin, int end) noexcept;
    template <int Model>
    void followRate() noexcept;
    // The tempo correction's step for one sample (while the error is not 0); moves the error on.
    double syncCorrectionStep (double& error) const noexcept;
    template <int Model>
    void movePhasesAndRate (float speed) noexcept;
    template <int Model>
    void followSpeed (float speed) noexcept;
    template <int Model>
    void resyncIfPending() noexcept;
    template <int Model>
    void mixOut (int i, float xL, float xR, float wetL, float wetR, float* outL, float* outR) const noexcept;

    // What STONE's phase pass changes, so a reset inside a chunk can take it back.
    struct StonePhases
    {
        double syncPhaseError, spreadOffset, lfoRateHz, stoneRateFor;
        FreeRateRamp freeRate;
        float lastSpeed, phaseA, phaseB, rateA, rateB;
        int resyncModel;
    };
    StonePhases stonePhases() const noexcept;
    void restoreStonePhases (const StonePhases& p) noexcept;
    void stonePhasePass (int begin, int end, float* triangleA, float* triangleB) noexcept;
    void stoneRun (int begin, int end, const float* inL, const float* inR, float* outL, float* outR) noexcept;
};
} // namespace vorlen
