#pragma once

#include "Engine/DspCommon.h"
#include "Engine/HostTransport.h"
#include "Engine/LfoRate.h"
#include "Engine/LinearSmoother.h"
#include "Engine/Models/ModelList.h"

#include <atomic>
#include <vector>

namespace vorlen
{
// The raw parameter values the engine polls once per sub-block.
struct EngineParameters
{
    std::atomic<float>* on = nullptr;
    std::atomic<float>* model = nullptr;
    std::atomic<float>* colour = nullptr;
    std::atomic<float>* spread = nullptr;
    std::atomic<float>* depth = nullptr;
    std::atomic<float>* speed = nullptr;
    std::atomic<float>* sync = nullptr;
};

// The real-time signal path, owned by the processor.
//
// The engine holds what every model shares; the models are classes of their
// own (Models/, listed in Models/ModelList.h, which states their contract as
// code). Per host block it cuts the block into sub-blocks of the prepared
// size, and per sub-block
//  - reads the parameters, the tempo (sync) and the spread target, and sets
//    the running model's phases against each other and the beat;
//  - works out per sample which model runs, its fade level (12 ms out, 40 ms
//    held dry, 12 ms in, the new model reset) and the on/off ramp;
//  - plans the LFO ahead of the models (ModelInputs): the rate of each
//    sample, the tempo correction and the spread slew of the phases;
//  - per run of one model, smooths the knobs into per-sample arrays (with the
//    model's colour trim), lets the model process the run into its wet pair,
//    and mixes that with the dry input.
// The flow is one way: the engine calls the model, never the other way round.
// The engine's rate plan depends on no model; a model's phases are its own,
// and so is what it does after a non-finite result (it starts again from rest).
//
// Everything private belongs to the audio thread (and to prepare, which the
// host never runs concurrently with a block). Other threads touch only the
// published values below and the two requests.
class PhaserEngine
{
public:
    explicit PhaserEngine (const EngineParameters& params) : raw (params) {}

    void prepare (double newSampleRate, int maximumBlockSize);
    // Runs numSamples samples of one or two channels in place (a third channel
    // and beyond are left alone). transport is the host's, as reported for the
    // block's first sample; the engine checks it before it uses it.
    void process (float* const* channels, int numChannels, int numSamples, const HostTransport& transport,
                  bool screenActive) noexcept;

    // The host's bypass: the effect fades out while the block still runs. Audio thread only.
    void setHostBypassed (bool bypassed) noexcept { hostBypassed = bypassed; }
    bool isHostBypassed() const noexcept { return hostBypassed; }
    // Clears the running model's state at the start of the next block; any thread.
    void requestReset() noexcept { resetRequested.store (true); }
    bool isResetPending() const noexcept { return resetRequested.load(); }

    // The gain of a model's colour trim as the engine applies it; it runs every
    // sample while Colour moves, so the power is a short series (at most one
    // float ulp off).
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

    //==========================================================================
    // Read-only views of the audio thread's state, for tests and tools; read
    // them between blocks.
    template <class Model>
    const Model& model() const noexcept { return std::get<Model> (models); }
    // The LFO phases of model k's left and right units, in cycles.
    double leftPhase (int k) const noexcept;
    double rightPhase (int k) const noexcept;
    int runningModel() const noexcept { return currentModel; }   // -1 before the first block
    float modelLevel() const noexcept { return modelFade; }       // the cross-fade, 0..1
    int modelHoldLeft() const noexcept { return modelHold; }      // samples still held dry
    float switchLevel() const noexcept { return onRamp; }         // the on/off ramp, 0..1
    // Per sample of the last sub-block: the model that ran, its fade gain and the on/off gain.
    int modelAt (int i) const noexcept { return modelPerSample[(size_t) i]; }
    float modelGainAt (int i) const noexcept { return modelGainPerSample[(size_t) i]; }
    float switchGainAt (int i) const noexcept { return onGainPerSample[(size_t) i]; }
    // The per-sample values and the output are held for this many samples.
    int preparedBlockSize() const noexcept { return (int) modelPerSample.size(); }
    // The output of the sub-block running now, one channel after the other.
    struct WorkBuffer
    {
        std::vector<float> samples;
        int length = 0;   // per channel

        static constexpr int numChannels = 2;
        float* channel (int c) noexcept { return samples.data() + (size_t) c * (size_t) length; }
        const float* channel (int c) const noexcept { return samples.data() + (size_t) c * (size_t) length; }
    };
    const WorkBuffer& workBuffer() const noexcept { return scratch; }
    int subBlockOffset() const noexcept { return blockOffset; }   // of the sub-block running now
    float colourTrimGain() const noexcept { return colourGain; }
    double spreadPhase() const noexcept { return spreadOffset; }  // right against left, in cycles
    double rateHz() const noexcept { return lfoRateHz; }
    float followedSpeed() const noexcept { return lastSpeed; }    // -1 when the free rate must be worked out afresh
    const LinearSmoother& speedSmoothing() const noexcept { return speedSmoother; }
    const LinearSmoother& depthSmoothing() const noexcept { return depthSmoother; }
    float modelFadeStepSize() const noexcept { return modelFadeStep; }
    float switchStepSize() const noexcept { return onStep; }
    double tempoCorrectionRate() const noexcept { return syncCorrection; }

private:
    EngineParameters raw;
    ModelList models;

    // Calls f (model, index) for the model at index k; nothing for another k.
    template <class Self, class F>
    static void withModel (Self& self, int k, F&& f) noexcept;
    void resetModel (int k) noexcept;
    void setRightPhase (int k, double x) noexcept;

    int blockOffset = 0;
    int resyncModel = -1;
    WorkBuffer scratch;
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
    LinearSmoother speedSmoother, depthSmoother, colourSmoother;
    std::vector<int> modelPerSample;
    std::vector<float> modelGainPerSample;
    std::vector<float> onGainPerSample;
    // The smoothed knobs and what depends on them alone, worked out for a run
    // of one model before its audio loop: off the chain of samples, this work
    // overlaps instead of adding to each sample's latency while a knob moves.
    std::vector<float> speedPerSample, depthPerSample, colourPerSample, colourGainPerSample;
    // The LFO plan of the sub-block, and the running model's wet pair.
    std::vector<double> ratePerSample, correctionPerSample, spreadStepPerSample, spreadAfterPerSample;
    std::vector<float> wetLeft, wetRight;
    ModelInputs inputs;
    float modelFadeStep = 0.01f;
    float onStep = 0.01f;
    double syncPhaseError = 0.0;
    double syncCorrection = 0.0;

    // The rate chain. The LFO rate in Hz follows the smoothed Speed (or the
    // tempo); what a model derives from it is worked out by the model.
    float lastSpeed = -1.0f;
    double lfoRateHz = 0.4;
    FreeRateRamp freeRate;

    // Values that live for one sub-block.
    double syncedRate = -1.0;
    double spreadTarget = 0.0;

    void processSubBlock (float* const* channels, int numChannels, int numSamples, const HostTransport& transport,
                          bool screenActive) noexcept;
    void readTempo (const HostTransport& transport, int requestedModel) noexcept;
    void alignRightPhase (int model) noexcept;
    void controlPass (int numSamples, int requestedModel, float switchTarget) noexcept;
    void measureInput (const float* const* in, int numChannels, int numSamples) noexcept;

    // Smooths Speed for the sub-block; true if it holds one value throughout.
    bool speedPass (int numSamples) noexcept;
    void planLfo (int numSamples, bool speedHeld) noexcept;
    // The depth, colour and colour gain of a run; returns where the knobs come to rest.
    template <class Model>
    int knobPass (int index, int begin, int end) noexcept;
    template <class Model>
    static void colourGainsOf (const float* colour, float* gain, int n) noexcept;
    // The tempo correction's step for one sample (while the error is not 0); moves the error on.
    double syncCorrectionStep (double& error) const noexcept;
};
} // namespace vorlen
