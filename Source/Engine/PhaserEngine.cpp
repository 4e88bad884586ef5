#include "Engine/PhaserEngine.h"

#include <algorithm>
#include <cstring>

namespace vorlen
{
namespace
{
// Infinity or NaN: all exponent bits set. A bit test keeps working whatever
// floating-point options the compiler is given.
inline bool isNonFinite (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
}

// The end of the run of values equal to v[begin]: four at a time while they
// hold (one test for four), then one at a time.
inline int runEnd (const int* v, int begin, int n) noexcept
{
    const int k = v[begin];
    int end = begin + 1;
    while (end + 4 <= n && ((v[end] ^ k) | (v[end + 1] ^ k) | (v[end + 2] ^ k) | (v[end + 3] ^ k)) == 0)
        end += 4;
    while (end < n && v[end] == k)
        ++end;
    return end;
}

// One output sample: the wet signal at gain G, faded in by the model's gain I
// against the dry input x, and the whole by the on/off gain S.
inline float mixed (float G, float wet, float I, float S, float x) noexcept
{
    return ((G * wet * I + (1.0f - I) * x) - x) * S + x;
}

// mixOut for a run of samples, with nothing the compiler must assume
// overlaps (the outputs are the engine's scratch buffer), so it runs several
// samples at once.
void mixRun (float modelGain, const float* __restrict colourGain, const float* __restrict modelFade,
             const float* __restrict onGain, const float* __restrict xL, const float* __restrict xR,
             const float* __restrict wetL, const float* __restrict wetR, float* __restrict outL,
             float* __restrict outR, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float G = modelGain * colourGain[i];
        outL[i] = mixed (G, wetL[i], modelFade[i], onGain[i], xL[i]);
        outR[i] = mixed (G, wetR[i], modelFade[i], onGain[i], xR[i]);
    }
}

// Retargets a smoother unless the value is within float tolerance of its target,
// so that a value that only wobbles in its last bit does not restart the ramp.
inline void retarget (juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& s, float value) noexcept
{
    const float target = s.getTargetValue();
    const float diff = std::abs (value - target);
    if (diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (value), std::abs (target)))
        return;
    s.setTargetValue (value);
}

inline int requestedModelFor (float rawModel) noexcept
{
    // Truncation towards zero, limited to the four models; NaN falls to the first.
    if (rawModel >= 3.0f)
        return 3;
    return rawModel > 0.0f ? (int) rawModel : 0;
}
} // namespace

//==============================================================================
void PhaserEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    const int maxBlock = std::max (0, maximumBlockSize);
    const float onValue = raw.on->load();

    sampleRate = newSampleRate;

    stoneA.prepare (sampleRate, StoneUnit::Mode::leftVoice);
    stoneB.prepare (sampleRate, StoneUnit::Mode::rightVoice);

    {
        // STONE's output shelf: the cookbook low shelf at 60 Hz, -4 dB, slope 1
        // (at slope 1 the cookbook's Q term is the square root of 2).
        constexpr double cornerRadiansPerSecond = 376.99111843077515;   // 2 pi x 60 Hz
        const double w0 = cornerRadiansPerSecond / sampleRate;
        const double A = std::pow (10.0, -0.1);
        const double cw = std::cos (w0);
        const double beta = 2.0 * std::sqrt (A) * std::sin (w0) / 1.4142135623730951;
        const double a0 = (A + 1.0) + (A - 1.0) * cw + beta;
        for (auto* shelf : { &stoneShelfL, &stoneShelfR })
        {
            shelf->b0 = A * ((A + 1.0) - (A - 1.0) * cw + beta) / a0;
            shelf->b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cw) / a0;
            shelf->b2 = A * ((A + 1.0) - (A - 1.0) * cw - beta) / a0;
            shelf->a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cw) / a0;
            shelf->a2 = ((A + 1.0) + (A - 1.0) * cw - beta) / a0;
            shelf->clear();
        }
    }

    if (scratch.getNumChannels() != 2 || scratch.getNumSamples() != maxBlock)
        scratch.setSize (2, maxBlock);

    currentModel = -1;
    modelFade = 1.0f;
    modelHold = 0;
    syncPhaseError = 0.0;
    syncCorrection = 1.0 - std::exp (-1.0 / (sampleRate * 0.06));

    onRamp = onValue > 0.5f ? 1.0f : 0.0f;

    biphaA.prepare (sampleRate);
    biphaB.prepare (sampleRate);
    dplusA.prepare (sampleRate);
    dplusB.prepare (sampleRate);
    mf12A.prepare (sampleRate);
    mf12B.prepare (sampleRate);

    spreadOffset = 0.0;
    lastSpeed = -1.0f;
    lfoRateHz = -1.0;
    freeRate.reset();
    stoneRateFor = dplusRateFor = biphaRateFor = -1.0;

    modelPerSample.assign ((size_t) maxBlock, 0);
    modelGainPerSample.assign ((size_t) maxBlock, 1.0f);
    onGainPerSample.assign ((size_t) maxBlock, onRamp);
    for (auto* v : { &speedPerSample, &depthPerSample, &colourPerSample, &colourGainPerSample })
        v->assign ((size_t) maxBlock, 0.0f);
    biphaControlsPerSample.assign ((size_t) maxBlock, BiphaUnit::Controls {});
    stoneControlsPerSample.assign ((size_t) maxBlock, StoneControls {});

    modelFadeStep = (float) (1.0 / (sampleRate * 0.012));
    onStep = (float) (1.0 / (sampleRate * 0.01));

    const std::pair<juce::SmoothedValue<float>*, std::atomic<float>*> smoothers[] {
        { &speedSmoother, raw.speed }, { &depthSmoother, raw.depth }, { &colourSmoother, raw.color }
    };
    for (auto [smoother, value] : smoothers)
    {
        smoother->reset (sampleRate, 0.05);
        smoother->setCurrentAndTargetValue (value->load());
    }
}

//==============================================================================
void PhaserEngine::resetModel (int m) noexcept
{
    switch (m)
    {
        case stoneModel:
            stoneA.reset();
            stoneB.reset();
            stoneShelfL.clear();
            stoneShelfR.clear();
            break;
        case dplusModel: dplusA.reset(); dplusB.reset(); break;
        case biphaModel: biphaA.reset(); biphaB.reset(); break;
        case mf12Model: mf12A.reset(); mf12B.reset(); break;
        default: return;
    }
    resyncModel = m;
}

double PhaserEngine::leftPhase (int m) const noexcept
{
    switch (m)
    {
        case stoneModel: return (double) stoneA.phase;
        case dplusModel: return dplusA.getPhase();
        case biphaModel: return biphaA.getPhase();
        case mf12Model: return mf12A.getPhase();
        default: return 0.0;
    }
}

double PhaserEngine::rightPhase (int m) const noexcept
{
    switch (m)
    {
        case stoneModel: return (double) stoneB.phase;
        case dplusModel: return dplusB.getPhase();
        case biphaModel: return biphaB.getPhase();
        case mf12Model: return mf12B.getPhase();
        default: return 0.0;
    }
}

void PhaserEngine::setLeftPhase (int m, double x) noexcept
{
    switch (m)
    {
        case stoneModel: stoneA.phase = (float) wrapPhase (x); break;
        case dplusModel: dplusA.setPhase (x); break;
        case biphaModel: biphaA.setPhase (x); break;
        case mf12Model: mf12A.setPhase (x); break;
        default: break;
    }
}

void PhaserEngine::setRightPhase (int m, double x) noexcept
{
    switch (m)
    {
        case stoneModel: stoneB.phase = (float) wrapPhase (x); break;
        case dplusModel: dplusB.setPhase (x); break;
        case biphaModel: biphaB.setPhase (x); break;
        case mf12Model: mf12B.setPhase (x); break;
        default: break;
    }
}

namespace
{
// Colour gain in dB: 0 where the model has none.
float colourDecibels (int model, float c) noexcept
{
    switch (model)
    {
        case dplusModel: return -2.5f * c;
        case biphaModel:
        {
            const float over = (c - 0.5f) * 4.0f;
            return over < 0.0f ? 0.0f : -2.0f * std::min (over, 1.0f);
        }
        case mf12Model: return 1.5f * std::min (2.0f * c, 1.0f);
        default: return 0.0f;
    }
}

float powerOfDecibels (float x) noexcept
{
    return x > -100.0f ? std::pow (10.0f, x * 0.05f) : 0.0f;
}

// The gain for a colour trim in dB: the series in its range, the power beyond.
float gainOfDecibels (float x) noexcept
{
    const float y = x * 0.05f;
    if (y == 0.0f)
        return 1.0f;
    if (std::abs (y) <= 0.15f)
        return (float) tenToThe ((double) y);
    return powerOfDecibels (x);
}
} // namespace

float PhaserEngine::colourGainFor (int model, float c) noexcept
{
    return gainOfDecibels (colourDecibels (model, c));
}

void PhaserEngine::colourGainsFor (int model, const float* colour, float* gain, int n) noexcept
{
    // As gainOfDecibels: the series for 10^(x / 20) in its range (which gives
    // exactly 1 for a trim of 0), colourGainFor beyond.
    tenToTheRun<DoublePair, FloatPair> (
        n, [=] (int j) { return colourDecibels (model, colour[j]) * 0.05f; },
        [=] (int j) { return colourGainFor (model, colour[j]); }, gain);
}

float PhaserEngine::colourGainReference (int model, float c) noexcept
{
    const float x = colourDecibels (model, c);
    return x == 0.0f ? 1.0f : powerOfDecibels (x);
}

//==============================================================================
void PhaserEngine::process (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, bool screenActive) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    const int numChannels = std::min (buffer.getNumChannels(), 2);
    const int n = buffer.getNumSamples();
    const int maxBlock = scratch.getNumSamples();
    if (numChannels == 0 || maxBlock == 0 || n == 0)
        return;

    float* const* channels = buffer.getArrayOfWritePointers();
    for (int start = 0; start < n; start += maxBlock)
    {
        blockOffset = start;
        float* view[2] = { channels[0] + start, channels[numChannels - 1] + start };
        processSubBlock (view, numChannels, std::min (maxBlock, n - start), playHead, screenActive);
    }
}

void PhaserEngine::processSubBlock (float* const* channels, int numChannels, int numSamples,
                                    juce::AudioPlayHead* playHead, bool screenActive) noexcept
{
    // Every sample written back (a select, not a branch), so the compiler
    // checks several at a time; finite samples keep their bits.
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = channels[c];
        for (int i = 0; i < numSamples; ++i)
            x[i] = isNonFinite (x[i]) ? 0.0f : x[i];
    }

    const int m = requestedModelFor (raw.model->load (std::memory_order_relaxed));
    const float switchTarget = (! hostBypassed && raw.on->load (std::memory_order_relaxed) > 0.5f) ? 1.0f : 0.0f;
    retarget (speedSmoother, raw.speed->load (std::memory_order_relaxed));
    retarget (depthSmoother, raw.depth->load (std::memory_order_relaxed));
    retarget (colourSmoother, raw.color->load (std::memory_order_relaxed));

    syncPhaseError = 0.0;
    syncedRate = -1.0;
    if (raw.sync->load (std::memory_order_relaxed) > 0.5f)
        readTempo (playHead, m);
    stoneA.synced = stoneB.synced = syncedRate > 0.0;
    if (syncedRate > 0.0)
    {
        lfoRateHz = syncedRate;
        lastSpeed = -1.0f; // the free rate is worked out afresh when sync ends
    }

    spreadTarget = (double) juce::jlimit (0.0f, 1.0f, raw.spread->load (std::memory_order_relaxed)) * 0.5;
    if (std::abs (spreadOffset - spreadTarget) < 1e-9)
        spreadOffset = spreadTarget;
    alignRightPhase (currentModel >= 0 ? currentModel : m);

    if (resetRequested.exchange (false) && currentModel >= 0)
        resetModel (currentModel);

    controlPass (numSamples, m, switchTarget);

    if (screenActive)
        measureInput (channels, numChannels, numSamples);

    const float* inL = channels[0];
    const float* inR = channels[numChannels > 1 ? 1 : 0];
    float* outL = scratch.getWritePointer (0);
    float* outR = scratch.getWritePointer (1);

    // Runs of one model: the model is fixed inside each run, so its step is
    // chosen once per run rather than once per sample.
    for (int begin = 0; begin < numSamples;)
    {
        const int k = modelPerSample[(size_t) begin];
        const int end = runEnd (modelPerSample.data(), begin, numSamples);

        switch (k)
        {
            case stoneModel: stoneRun (begin, end, inL, inR, outL, outR); break;
            case dplusModel: audioRun<dplusModel> (begin, end, inL, inR, outL, outR); break;
            case biphaModel: audioRun<biphaModel> (begin, end, inL, inR, outL, outR); break;
            case mf12Model: audioRun<mf12Model> (begin, end, inL, inR, outL, outR); break;
            default: break;
        }
        begin = end;
    }

    for (int c = 0; c < numChannels; ++c)
        std::memcpy (channels[c], scratch.getReadPointer (c), sizeof (float) * (size_t) numSamples);

    // In free mode the rate already follows the smoother's current value, so no power runs here.
    displayRateHz.store (syncedRate > 0.0 ? (float) syncedRate : (float) lfoRateHz, std::memory_order_relaxed);
    displayModel.store (currentModel, std::memory_order_relaxed);
}

void PhaserEngine::readTempo (juce::AudioPlayHead* playHead, int requestedModel) noexcept
{
    double bpm = 120.0;
    double beatAtStart = 0.0;
    bool playing = false;

    if (playHead != nullptr)
    {
        if (const auto position = playHead->getPosition())
        {
            if (const auto hostBpm = position->getBpm())
                bpm = juce::jlimit (20.0, 999.0, *hostBpm);
            if (const auto ppq = position->getPpqPosition())
            {
                beatAtStart = blockOffset / sampleRate * bpm / 60.0 + *ppq;
                playing = position->getIsPlaying();
            }
        }
    }

    const auto& division = syncDivisions[(size_t) divisionIndex (speedSmoother.getTargetValue())];
    syncedRate = bpm / 60.0 / division.beats;

    if (playing && currentModel >= 0 && currentModel == requestedModel)
    {
        const double targetPhase = beatAtStart / division.beats;
        syncPhaseError = nearestPhaseDifference (targetPhase - leftPhase (currentModel));
    }
}

void PhaserEngine::alignRightPhase (int model) noexcept
{
    const double P = nearestPhaseDifference (spreadOffset + leftPhase (model) - rightPhase (model));
    if (std::abs (P) > 1e-9)
        setRightPhase (model, rightPhase (model) + P);
}

void PhaserEngine::controlPass (int numSamples, int m, float switchTarget) noexcept
{
    // Settled (the requested model running at full level, the switch at rest):
    // every sample gets the same values, so they are written once for all.
    if (currentModel == m && modelHold == 0 && modelFade >= 1.0f && onRamp == switchTarget)
    {
        std::fill_n (modelPerSample.begin(), numSamples, currentModel);
        std::fill_n (modelGainPerSample.begin(), numSamples, smoothstep (modelFade));
        std::fill_n (onGainPerSample.begin(), numSamples, smoothstep (onRamp));
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        if (currentModel == -1)
        {
            currentModel = m;
            modelFade = 1.0f;
            resetModel (m);
        }

        if (m == currentModel)
        {
            if (modelHold > 0)
                --modelHold;
            else if (modelFade < 1.0f)
                modelFade = std::min (modelFade + modelFadeStep, 1.0f);
        }
        else
        {
            modelFade = modelFade - modelFadeStep;
            if (modelFade <= 0.0f)
            {
                modelFade = 0.0f;
                currentModel = m;
                modelHold = (int) (sampleRate * 0.04);
                resetModel (m);
            }
        }

        onRamp = onRamp + juce::jlimit (-onStep, onStep, switchTarget - onRamp);

        modelPerSample[(size_t) i] = currentModel;
        modelGainPerSample[(size_t) i] = smoothstep (modelFade);
        onGainPerSample[(size_t) i] = smoothstep (onRamp);
    }
}

void PhaserEngine::measureInput (const float* const* in, int numChannels, int numSamples) noexcept
{
    float p = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            p = std::max (p, std::abs (in[c][i]));

    float seen = inputPeak.load();
    while (p > seen && ! inputPeak.compare_exchange_weak (seen, p))
    {
    }
}

//==============================================================================
template <int Model>
inline void PhaserEngine::followRate() noexcept
{
    const bool synced = syncedRate > 0.0;
    if constexpr (Model == stoneModel)
    {
        if (lfoRateHz != stoneRateFor)
        {
            stoneRateFor = lfoRateHz;
            stoneA.rateHz = stoneB.rateHz = (float) lfoRateHz;
        }
    }
    else if constexpr (Model == dplusModel)
    {
        if (lfoRateHz != dplusRateFor)
        {
            dplusRateFor = lfoRateHz;
            // A tempo-locked rate changes at most once a block: the plain reading will do.
            // A free rate came from lastSpeed, whose mapping gives the logarithm directly.
            dplusRate = synced ? DplusUnit::rateValuesAt (DplusUnit::positionFor (lfoRateHz))
                               : dplusRateTracker.valuesFor (lfoRateHz, freeRateLog (lastSpeed));
        }
    }
    else if constexpr (Model == biphaModel)
    {
        if (lfoRateHz != biphaRateFor)
        {
            biphaRateFor = lfoRateHz;
            const double cycles = lfoRateHz * 48000.0 / sampleRate;
            biphaCycles = synced ? BiphaUnit::knobCurve (BiphaUnit::knobFor (cycles)) : BiphaUnit::cyclesFor (cycles);
        }
    }
}

template <int Model>
inline void PhaserEngine::stepModel (int i, float xL, float xR, float depth, float colour, float& wetL, float& wetR) noexcept
{
    static_assert (Model != stoneModel, "STONE runs through stoneRun");
    if constexpr (Model == dplusModel)
    {
        const double depthArg = (double) depth * 99.0;
        const double colourArg = (double) colour * 85.0;
        // Voice 1 of each unit carries the channel it produces, voice 2 the other.
        wetL = dplusA.step (xL, xR, dplusRate, depthArg, colourArg).first;
        wetR = dplusB.step (xR, xL, dplusRate, depthArg, colourArg).first;
    }
    else if constexpr (Model == biphaModel)
    {
        const auto& c = biphaControlsPerSample[(size_t) i];
        biphaA.sweepUp = biphaB.sweepUp = c.sweepUp;
        biphaA.sweepDown = biphaB.sweepDown = c.sweepDown;
        // Only the voice each unit is heard through is computed.
        wetL = biphaA.stepAtRate (xL, xR, biphaCycles, c.depth, c.colour, BiphaUnit::Voices::first).first * c.outputGain;
        wetR = biphaB.stepAtRate (xL, xR, biphaCycles, c.depth, c.colour, BiphaUnit::Voices::second).second * c.outputGain;
    }
    else
    {
        const double sweepRange = Mf12Unit::sweepRangeFor (depth);
        const double feedback = Mf12Unit::feedbackFor (colour);
        Mf12Unit::stepPair (mf12A, mf12B, xL, xR, lfoRateHz, sweepRange, feedback, wetL, wetR);
    }
}

template <int Model>
void PhaserEngine::knobPass (int begin, int end) noexcept
{
    // What the loops carry from sample to sample stays in locals: the arrays
    // they fill hold floats too, so through the members every sample would
    // wait on the stores of the one before.
    // Speed in a loop of its own: it feeds only the phase pass, a ramp of Speed
    // alone leaves the loop below at rest, and with the others in one loop its
    // running value no longer fitted in a register.
    auto speed = speedSmoother;
    for (int i = begin; i < end; ++i)
    {
        speedPerSample[(size_t) i] = speed.getNextValue();
        if (! speed.isSmoothing())
        {
            std::fill (speedPerSample.begin() + i + 1, speedPerSample.begin() + end, speedPerSample[(size_t) i]);
            break;
        }
    }

    auto depthKnob = depthSmoother, colourKnob = colourSmoother;
    bool gainKnown = gainModel == Model;
    float gainDb = gainDecibels, gain = colourGain;
    bool gainMoved = false;
    float controlsDepth = biphaDepth, controlsColour = biphaColour;
    auto bipha = biphaControls;
    int moved = end;   // the knobs are at rest from here on

    for (int i = begin; i < end; ++i)
    {
        const auto k = (size_t) i;
        const float depth = depthPerSample[k] = depthKnob.getNextValue();
        const float colour = colourPerSample[k] = colourKnob.getNextValue();

        // Keyed on the trim, not the colour: over much of the colour range the
        // trim holds still (BIPHA below one half and past three quarters, MF12
        // past one half), and then so does the gain.
        // Where it moves, the run's gains follow below, two at a time.
        const float decibels = colourDecibels (Model, colour);
        if (! gainKnown || decibels != gainDb)
        {
            gainDb = decibels;
            gainKnown = true;
            gainMoved = true;
        }
        colourGainPerSample[k] = gain;

        if constexpr (Model == biphaModel)
        {
            // BIPHA's mapping holds a power: worked out only when the knobs move.
            if (depth != controlsDepth || colour != controlsColour)
            {
                controlsDepth = depth;
                controlsColour = colour;
                bipha = BiphaUnit::controlsFor (depth, colour);
            }
            biphaControlsPerSample[k] = bipha;
        }

        // Knobs at rest: every further sample of the run gets the same values.
        if (! depthKnob.isSmoothing() && ! colourKnob.isSmoothing())
        {
            const auto from = (std::ptrdiff_t) i + 1, count = (std::ptrdiff_t) end - from;
            if (count > 0)
            {
                std::fill_n (depthPerSample.begin() + from, count, depth);
                std::fill_n (colourPerSample.begin() + from, count, colour);
                std::fill_n (colourGainPerSample.begin() + from, count, gain);
                if constexpr (Model == biphaModel)
                    std::fill_n (biphaControlsPerSample.begin() + from, count, bipha);
            }
            moved = i + 1;
            break;
        }
    }

    // STONE's controls for the samples the knobs moved through, all at once
    // (several samples at a time); the samples after them hold the last.
    if constexpr (Model == stoneModel)
    {
        if (moved > begin)
        {
            auto* controls = stoneControlsPerSample.data();
            StoneUnit::controlsRun (depthPerSample.data() + begin, colourPerSample.data() + begin, controls + begin,
                                    moved - begin);
            std::fill (controls + moved, controls + end, controls[moved - 1]);
        }
    }

    if (gainMoved)
    {
        colourGainsFor (Model, colourPerSample.data() + begin, colourGainPerSample.data() + begin, end - begin);
        gain = colourGainPerSample[(size_t) end - 1];
    }

    speedSmoother = speed;
    depthSmoother = depthKnob;
    colourSmoother = colourKnob;
    if (gainKnown)
        gainModel = Model;
    gainDecibels = gainDb;
    colourGain = gain;
    if constexpr (Model == biphaModel)
    {
        biphaDepth = controlsDepth;
        biphaColour = controlsColour;
        biphaControls = bipha;
    }
}

inline double PhaserEngine::syncCorrectionStep (double& error) const noexcept
{
    const double v = error * syncCorrection;
    error = std::abs (error) < 1e-9 ? 0.0 : error - v;
    return v;
}

template <int Model>
inline void PhaserEngine::movePhasesAndRate (float speed) noexcept
{
    // Tempo correction: draw the phase towards the host's beat.
    if (syncPhaseError != 0.0)
    {
        const double v = syncCorrectionStep (syncPhaseError);
        setLeftPhase (Model, leftPhase (Model) + v);
        setRightPhase (Model, rightPhase (Model) + v);
    }

    // Spread slew: at most one cycle per second.
    if (spreadOffset != spreadTarget)
    {
        const double limit = 1.0 / sampleRate;
        const double step = juce::jlimit (-limit, limit, spreadTarget - spreadOffset);
        spreadOffset = spreadOffset + step;
        setRightPhase (Model, rightPhase (Model) + step);
    }

    followSpeed<Model> (speed);
}

template <int Model>
inline void PhaserEngine::followSpeed (float speed) noexcept
{
    // The free rate follows the smoothed Speed; a synced rate was set for the block.
    if (syncedRate <= 0.0 && speed != lastSpeed)
    {
        lastSpeed = speed;
        lfoRateHz = freeRate.at (speed);
    }
    followRate<Model>();
}

template <int Model>
inline void PhaserEngine::resyncIfPending() noexcept
{
    if (resyncModel == Model)
    {
        setRightPhase (Model, leftPhase (Model) + spreadOffset);
        resyncModel = -1;
    }
}

template <int Model>
inline void PhaserEngine::mixOut (int i, float xL, float xR, float wetL, float wetR, float* outL, float* outR) const noexcept
{
    const float G = modelOutputGain[Model] * colourGainPerSample[(size_t) i];
    const float I = modelGainPerSample[(size_t) i];
    const float S = onGainPerSample[(size_t) i];
    outL[i] = mixed (G, wetL, I, S, xL);
    outR[i] = mixed (G, wetR, I, S, xR);
}

template <int Model>
void PhaserEngine::audioRun (int begin, int end, const float* inL, const float* inR, float* outL, float* outR) noexcept
{
    knobPass<Model> (begin, end);

    for (int i = begin; i < end; ++i)
    {
        const float xL = inL[i];
        const float xR = inR[i];
        const float depth = depthPerSample[(size_t) i];
        const float colour = colourPerSample[(size_t) i];

        movePhasesAndRate<Model> (speedPerSample[(size_t) i]);

        float wetL, wetR;
        stepModel<Model> (i, xL, xR, depth, colour, wetL, wetR);

        if (isNonFinite (wetL) || isNonFinite (wetR))
        {
            resetModel (Model);
            wetL = wetR = 0.0f;
        }

        resyncIfPending<Model>();
        mixOut<Model> (i, xL, xR, wetL, wetR, outL, outR);
    }
}

PhaserEngine::StonePhases PhaserEngine::stonePhases() const noexcept
{
    return { syncPhaseError, spreadOffset, lfoRateHz, stoneRateFor, freeRate, lastSpeed,
             stoneA.phase, stoneB.phase, stoneA.rateHz, stoneB.rateHz, resyncModel };
}

void PhaserEngine::restoreStonePhases (const StonePhases& p) noexcept
{
    syncPhaseError = p.syncPhaseError;
    spreadOffset = p.spreadOffset;
    lfoRateHz = p.lfoRateHz;
    stoneRateFor = p.stoneRateFor;
    freeRate = p.freeRate;
    lastSpeed = p.lastSpeed;
    stoneA.phase = p.phaseA;
    stoneB.phase = p.phaseB;
    stoneA.rateHz = p.rateA;
    stoneB.rateHz = p.rateB;
    resyncModel = p.resyncModel;
}

void PhaserEngine::stonePhasePass (int begin, int end, float* triangleA, float* triangleB) noexcept
{
    // Most of the time only the phases, the rate and the tempo correction move,
    // the spread at rest. Then the rate and the correction are followed first,
    // for the whole run, and the units step their phases side by side, with the
    // same values as the loop below.
    if (spreadOffset == spreadTarget && resyncModel != stoneModel && stoneA.rateHz == stoneB.rateHz
        && end - begin <= StoneUnit::maxRun)
    {
        float rate[StoneUnit::maxRun];
        double correction[StoneUnit::maxRun];
        // As in movePhasesAndRate: once the error reaches 0 it stays there until the next block.
        int corrected = 0;
        double error = syncPhaseError;   // a local: through the member each step would wait on a store
        while (error != 0.0 && corrected < end - begin)
            correction[corrected++] = syncCorrectionStep (error);
        syncPhaseError = error;

        if (syncedRate <= 0.0)
        {
            // followSpeed for the whole run: the free rate first, then what
            // followRate makes of it.
            double hz[StoneUnit::maxRun];
            freeRate.follow (speedPerSample.data() + begin, end - begin, lastSpeed, lfoRateHz, hz);
            for (int i = 0; i < end - begin; ++i)
            {
                lfoRateHz = hz[i];
                followRate<stoneModel>();
                rate[i] = stoneA.rateHz;
            }
        }
        else
            for (int i = begin; i < end; ++i)
            {
                followSpeed<stoneModel> (speedPerSample[(size_t) i]);
                rate[i - begin] = stoneA.rateHz;
            }
        StoneUnit::advanceTriangles (stoneA, stoneB, colourPerSample.data() + begin, rate, triangleA, triangleB,
                                     end - begin, correction, corrected);
        return;
    }

    for (int i = begin; i < end; ++i)
    {
        movePhasesAndRate<stoneModel> (speedPerSample[(size_t) i]);
        const float colour = colourPerSample[(size_t) i];
        triangleA[i - begin] = stoneA.advanceTriangle (colour);
        triangleB[i - begin] = stoneB.advanceTriangle (colour);
        resyncIfPending<stoneModel>();
    }
}

// STONE's run: the phases move sample by sample as in every model's run, but a
// chunk ahead of the networks, so the stage coefficients of the whole chunk are
// worked out together and each sample's network starts at once. Nothing the
// networks compute feeds back into the phases, except a reset after a
// non-finite result, which takes the phases back to that sample.
void PhaserEngine::stoneRun (int begin, int end, const float* inL, const float* inR, float* outL, float* outR) noexcept
{
    knobPass<stoneModel> (begin, end);

    constexpr int chunk = StoneUnit::maxRun;
    float triangleA[chunk], triangleB[chunk], coefficientA[chunk], coefficientB[chunk];

    for (int b = begin; b < end;)
    {
        const int e = std::min (end, b + chunk);
        const StonePhases atStart = stonePhases();
        stonePhasePass (b, e, triangleA, triangleB);
        StoneUnit::stageCoefficients (stoneA, stoneB, triangleA, triangleB, depthPerSample.data() + b, coefficientA,
                                      coefficientB, e - b);

        float wetL[chunk], wetR[chunk];
        StoneUnit::runPairOn (stoneA, stoneB, inL + b, inR + b, coefficientA, coefficientB,
                              stoneControlsPerSample.data() + b, stoneShelfL, stoneShelfR, wetL, wetR, e - b);
        // Nearly always every result of the chunk is finite: checked first (an
        // integer reduction, four samples at a time), the mix then runs without
        // a test per sample, several samples at a time.
        int nonFinite = 0;
        for (int j = 0; j < e - b; ++j)
            nonFinite |= (int) isNonFinite (wetL[j]) | (int) isNonFinite (wetR[j]);
        int i = b;
        if (nonFinite == 0)
        {
            mixRun (modelOutputGain[stoneModel], colourGainPerSample.data() + b, modelGainPerSample.data() + b,
                    onGainPerSample.data() + b, inL + b, inR + b, wetL, wetR, outL + b, outR + b, e - b);
            i = e;
        }
        while (i < e && ! isNonFinite (wetL[i - b]) && ! isNonFinite (wetR[i - b]))
        {
            mixOut<stoneModel> (i, inL[i], inR[i], wetL[i - b], wetR[i - b], outL, outR);
            ++i;
        }
        if (i < e)
        {
            // The networks and the shelves ran on past this sample; the reset
            // below clears what they left, and the next chunk starts after it.
            restoreStonePhases (atStart);
            stonePhasePass (b, i + 1, triangleA, triangleB);
            resetModel (stoneModel);
            resyncIfPending<stoneModel>();
            mixOut<stoneModel> (i, inL[i], inR[i], 0.0f, 0.0f, outL, outR);
            ++i;
        }
        b = i;
    }
}
} // namespace vorlen
