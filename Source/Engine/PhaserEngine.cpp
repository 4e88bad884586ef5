#include "Engine/PhaserEngine.h"

#include "Engine/Simd/NoDenormals.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vorlen
{
namespace
{
// v limited to lo..hi; a NaN stays NaN.
template <typename T>
constexpr T limited (T lo, T hi, T v) noexcept
{
    return v < lo ? lo : (hi < v ? hi : v);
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
// A knob holding NaN or an infinity (a host's automation can hand one over)
// keeps its last finite value: it would otherwise run through the smoothing
// into the rate tables and the models.
inline void retarget (LinearSmoother& s, float value) noexcept
{
    if (isNonFinite (value))
        return;
    const float target = s.getTargetValue();
    const float diff = std::abs (value - target);
    if (diff <= std::numeric_limits<float>::min()
        || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (value), std::abs (target)))
        return;
    s.setTargetValue (value);
}

inline int requestedModelFor (float rawModel) noexcept
{
    // Truncation towards zero, limited to the list; NaN falls to the first.
    if (rawModel >= (float) (modelCount - 1))
        return modelCount - 1;
    return rawModel > 0.0f ? (int) rawModel : 0;
}
} // namespace

//==============================================================================
void PhaserEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    const int maxBlock = std::max (0, maximumBlockSize);
    const float onValue = raw.on->load();

    sampleRate = newSampleRate;

    if (scratch.length != maxBlock)
    {
        scratch.samples.assign ((size_t) WorkBuffer::numChannels * (size_t) maxBlock, 0.0f);
        scratch.length = maxBlock;
    }

    currentModel = -1;
    modelFade = 1.0f;
    modelHold = 0;
    syncPhaseError = 0.0;
    syncCorrection = 1.0 - std::exp (-1.0 / (sampleRate * 0.06));

    onRamp = onValue > 0.5f ? 1.0f : 0.0f;

    std::apply ([&] (auto&... model) { (model.prepare (sampleRate, maxBlock), ...); }, models);

    spreadOffset = 0.0;
    lastSpeed = -1.0f;
    lfoRateHz = -1.0;
    freeRate.reset();

    modelPerSample.assign ((size_t) maxBlock, 0);
    modelGainPerSample.assign ((size_t) maxBlock, 1.0f);
    onGainPerSample.assign ((size_t) maxBlock, onRamp);
    for (auto* v : { &speedPerSample, &depthPerSample, &colourPerSample, &colourGainPerSample, &wetLeft, &wetRight })
        v->assign ((size_t) maxBlock, 0.0f);
    for (auto* v : { &ratePerSample, &correctionPerSample, &spreadStepPerSample, &spreadAfterPerSample })
        v->assign ((size_t) maxBlock, 0.0);
    inputs = {};
    inputs.speed = speedPerSample.data();
    inputs.depth = depthPerSample.data();
    inputs.colour = colourPerSample.data();
    inputs.wetL = wetLeft.data();
    inputs.wetR = wetRight.data();

    modelFadeStep = (float) (1.0 / (sampleRate * 0.012));
    onStep = (float) (1.0 / (sampleRate * 0.01));

    const std::pair<LinearSmoother*, std::atomic<float>*> smoothers[] {
        { &speedSmoother, raw.speed }, { &depthSmoother, raw.depth }, { &colourSmoother, raw.colour }
    };
    for (auto [smoother, value] : smoothers)
    {
        smoother->reset (sampleRate, 0.05);
        const float v = value->load();
        smoother->setCurrentAndTargetValue (isNonFinite (v) ? smoother->getTargetValue() : v);
    }
}

//==============================================================================
template <class Self, class F>
inline void PhaserEngine::withModel (Self& self, int k, F&& f) noexcept
{
    forModelIndex (k, [&] (auto index) {
        constexpr std::size_t i = decltype (index)::value;
        f (std::get<i> (self.models), (int) i);
    });
}

void PhaserEngine::resetModel (int k) noexcept
{
    if (k < 0 || k >= modelCount)
        return;
    withModel (*this, k, [] (auto& model, int) { model.reset(); });
    resyncModel = k;
}

double PhaserEngine::leftPhase (int k) const noexcept
{
    double phase = 0.0;
    withModel (*this, k, [&] (auto& model, int) { phase = model.leftPhase(); });
    return phase;
}

double PhaserEngine::rightPhase (int k) const noexcept
{
    double phase = 0.0;
    withModel (*this, k, [&] (auto& model, int) { phase = model.rightPhase(); });
    return phase;
}

void PhaserEngine::setRightPhase (int k, double x) noexcept
{
    withModel (*this, k, [&] (auto& model, int) { model.setRightPhase (x); });
}

namespace
{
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

float colourDecibels (int k, float c) noexcept
{
    float decibels = 0.0f;
    forModelIndex (k, [&] (auto index) {
        decibels = std::tuple_element_t<decltype (index)::value, ModelList>::colourDecibels (c);
    });
    return decibels;
}
} // namespace

float PhaserEngine::colourGainFor (int model, float c) noexcept
{
    return gainOfDecibels (colourDecibels (model, c));
}

template <class Model>
void PhaserEngine::colourGainsOf (const float* colour, float* gain, int n) noexcept
{
    // As gainOfDecibels: the series for 10^(x / 20) in its range (which gives
    // exactly 1 for a trim of 0), gainOfDecibels beyond.
    tenToTheRun<simd::Double2, simd::Float2> (
        n, [=] (int j) { return Model::colourDecibels (colour[j]) * 0.05f; },
        [=] (int j) { return gainOfDecibels (Model::colourDecibels (colour[j])); }, gain);
}

void PhaserEngine::colourGainsFor (int model, const float* colour, float* gain, int n) noexcept
{
    forModelIndex (model, [&] (auto index) {
        colourGainsOf<std::tuple_element_t<decltype (index)::value, ModelList>> (colour, gain, n);
    });
}

float PhaserEngine::colourGainReference (int model, float c) noexcept
{
    const float x = colourDecibels (model, c);
    return x == 0.0f ? 1.0f : powerOfDecibels (x);
}

//==============================================================================
bool PhaserEngine::speedPass (int numSamples) noexcept
{
    // In a loop of its own: Speed feeds only the rate plan, and a ramp of
    // Speed alone leaves the knob pass at rest. The running value stays in a
    // local: the array holds floats too, so through the member every sample
    // would wait on the store of the one before.
    auto speed = speedSmoother;
    int i = 0;
    for (; i < numSamples; ++i)
    {
        speedPerSample[(size_t) i] = speed.getNextValue();
        if (! speed.isSmoothing())
        {
            std::fill (speedPerSample.begin() + i + 1, speedPerSample.begin() + numSamples, speedPerSample[(size_t) i]);
            break;
        }
    }
    speedSmoother = speed;
    return i == 0;
}

void PhaserEngine::planLfo (int numSamples, bool speedHeld) noexcept
{
    // The rate: the free rate follows the smoothed Speed; a synced rate was
    // set for the sub-block, and a Speed held at the value the rate came from
    // holds the rate.
    if (syncedRate > 0.0 || (speedHeld && speedPerSample[0] == lastSpeed))
        std::fill_n (ratePerSample.begin(), numSamples, lfoRateHz);
    else
        freeRate.follow (speedPerSample.data(), numSamples, lastSpeed, lfoRateHz, ratePerSample.data());

    // The tempo correction draws both phases towards the host's beat until its error reaches 0.
    int corrected = 0;
    double error = syncPhaseError;   // a local: through the member each step would wait on a store
    while (error != 0.0 && corrected < numSamples)
        correctionPerSample[(size_t) corrected++] = syncCorrectionStep (error);
    syncPhaseError = error;

    // The spread slews the right phase, at most one cycle per second.
    int slewed = 0;
    double offset = spreadOffset;
    const double limit = 1.0 / sampleRate;
    while (offset != spreadTarget && slewed < numSamples)
    {
        const double step = limited (-limit, limit, spreadTarget - offset);
        offset = offset + step;
        spreadStepPerSample[(size_t) slewed] = step;
        spreadAfterPerSample[(size_t) slewed++] = offset;
    }
    spreadOffset = offset;

    inputs.rateHz = ratePerSample.data();
    inputs.synced = syncedRate > 0.0;
    inputs.correction = correctionPerSample.data();
    inputs.corrected = corrected;
    inputs.spreadStep = spreadStepPerSample.data();
    inputs.spreadAfter = spreadAfterPerSample.data();
    inputs.slewed = slewed;
    inputs.spreadTarget = spreadTarget;
}

template <class Model>
int PhaserEngine::knobPass (int index, int begin, int end) noexcept
{
    // What the loop carries from sample to sample stays in locals: the arrays
    // it fills hold floats too, so through the members every sample would
    // wait on the stores of the one before.
    auto depthKnob = depthSmoother, colourKnob = colourSmoother;
    bool gainKnown = gainModel == index;
    float gainDb = gainDecibels, gain = colourGain;
    bool gainMoved = false;
    int moved = end;   // the knobs are at rest from here on

    for (int i = begin; i < end; ++i)
    {
        const auto k = (size_t) i;
        const float depth = depthPerSample[k] = depthKnob.getNextValue();
        const float colour = colourPerSample[k] = colourKnob.getNextValue();

        // Keyed on the trim, not the colour: over much of the colour range a
        // model's trim holds still, and then so does the gain.
        // Where it moves, the run's gains follow below, two at a time.
        const float decibels = Model::colourDecibels (colour);
        if (! gainKnown || decibels != gainDb)
        {
            gainDb = decibels;
            gainKnown = true;
            gainMoved = true;
        }
        colourGainPerSample[k] = gain;

        // Knobs at rest: every further sample of the run gets the same values.
        if (! depthKnob.isSmoothing() && ! colourKnob.isSmoothing())
        {
            const auto from = (std::ptrdiff_t) i + 1, count = (std::ptrdiff_t) end - from;
            if (count > 0)
            {
                std::fill_n (depthPerSample.begin() + from, count, depth);
                std::fill_n (colourPerSample.begin() + from, count, colour);
                std::fill_n (colourGainPerSample.begin() + from, count, gain);
            }
            moved = i + 1;
            break;
        }
    }

    if (gainMoved)
    {
        colourGainsOf<Model> (colourPerSample.data() + begin, colourGainPerSample.data() + begin, end - begin);
        gain = colourGainPerSample[(size_t) end - 1];
    }

    depthSmoother = depthKnob;
    colourSmoother = colourKnob;
    if (gainKnown)
        gainModel = index;
    gainDecibels = gainDb;
    colourGain = gain;
    return moved;
}

inline double PhaserEngine::syncCorrectionStep (double& error) const noexcept
{
    const double v = error * syncCorrection;
    error = std::abs (error) < 1e-9 ? 0.0 : error - v;
    return v;
}
//==============================================================================
void PhaserEngine::process (float* const* channels, int channelCount, int n, const HostTransport& transport,
                            bool screenActive) noexcept
{
    simd::ScopedNoDenormals noDenormals;

    const int numChannels = std::min (channelCount, 2);
    const int maxBlock = scratch.length;
    if (channels == nullptr || numChannels <= 0 || maxBlock == 0 || n <= 0)
        return;

    for (int start = 0; start < n; start += maxBlock)
    {
        blockOffset = start;
        float* view[2] = { channels[0] + start, channels[numChannels - 1] + start };
        processSubBlock (view, numChannels, std::min (maxBlock, n - start), transport, screenActive);
    }
}

void PhaserEngine::processSubBlock (float* const* channels, int numChannels, int numSamples,
                                    const HostTransport& transport, bool screenActive) noexcept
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
    retarget (colourSmoother, raw.colour->load (std::memory_order_relaxed));

    syncPhaseError = 0.0;
    syncedRate = -1.0;
    if (raw.sync->load (std::memory_order_relaxed) > 0.5f)
        readTempo (transport, m);
    if (syncedRate > 0.0)
    {
        lfoRateHz = syncedRate;
        lastSpeed = -1.0f; // the free rate is worked out afresh when sync ends
    }

    if (const float spread = raw.spread->load (std::memory_order_relaxed); ! isNonFinite (spread))
        spreadTarget = (double) limited (0.0f, 1.0f, spread) * 0.5;
    if (std::abs (spreadOffset - spreadTarget) < 1e-9)
        spreadOffset = spreadTarget;
    alignRightPhase (currentModel >= 0 ? currentModel : m);

    if (resetRequested.exchange (false) && currentModel >= 0)
        resetModel (currentModel);

    controlPass (numSamples, m, switchTarget);

    if (screenActive)
        measureInput (channels, numChannels, numSamples);

    planLfo (numSamples, speedPass (numSamples));
    inputs.inL = channels[0];
    inputs.inR = channels[numChannels > 1 ? 1 : 0];

    // Runs of one model: the model is fixed inside each run, so its code is
    // chosen once per run rather than once per sample. The model writes its
    // wet pair; the mix with the dry input follows.
    for (int begin = 0; begin < numSamples;)
    {
        const int k = modelPerSample[(size_t) begin];
        const int end = runEnd (modelPerSample.data(), begin, numSamples);

        withModel (*this, k, [&] (auto& model, int index) {
            using Model = std::remove_reference_t<decltype (model)>;
            inputs.knobsAtRest = knobPass<Model> (index, begin, end);
            // After a reset the right phase starts at the left one plus the spread.
            inputs.resyncAt = resyncModel == index ? begin : -1;
            if (resyncModel == index)
                resyncModel = -1;
            model.process (inputs, begin, end);
            mixRun (Model::outputGain, colourGainPerSample.data() + begin, modelGainPerSample.data() + begin,
                    onGainPerSample.data() + begin, inputs.inL + begin, inputs.inR + begin, inputs.wetL + begin,
                    inputs.wetR + begin, scratch.channel (0) + begin, scratch.channel (1) + begin, end - begin);
        });
        begin = end;
    }

    for (int c = 0; c < numChannels; ++c)
        std::memcpy (channels[c], scratch.channel (c), sizeof (float) * (size_t) numSamples);

    // In free mode the rate already follows the smoother's current value, so no power runs here.
    displayRateHz.store (syncedRate > 0.0 ? (float) syncedRate : (float) lfoRateHz, std::memory_order_relaxed);
    displayModel.store (currentModel, std::memory_order_relaxed);
}

void PhaserEngine::readTempo (const HostTransport& transport, int requestedModel) noexcept
{
    const TempoLock lock = tempoLockFor (transport, blockOffset / sampleRate);

    const auto& division = syncDivisions[(size_t) divisionIndex (speedSmoother.getTargetValue())];
    syncedRate = lock.bpm / 60.0 / division.beats;

    if (lock.locked && currentModel >= 0 && currentModel == requestedModel)
    {
        const double targetPhase = lock.beat / division.beats;
        syncPhaseError = nearestPhaseDifference (targetPhase - leftPhase (currentModel));
        // The beat and the phases are finite; should a phase not be, no
        // correction is better than one that makes every phase NaN.
        if (! isFiniteValue (syncPhaseError))
            syncPhaseError = 0.0;
    }
}

void PhaserEngine::alignRightPhase (int model) noexcept
{
    const double left = leftPhase (model), right = rightPhase (model);
    // A phase gone NaN or infinite, from whatever source, would hold the
    // model's sweep still for good (most models' clamps turn it into a
    // constant, not into a non-finite sample): the model starts again from
    // rest. Checked here, where the phases are read at every sub-block anyway.
    if (! (isFiniteValue (left) && isFiniteValue (right)))
    {
        resetModel (model);
        return;
    }
    const double P = nearestPhaseDifference (spreadOffset + left - right);
    if (std::abs (P) > 1e-9)
        setRightPhase (model, right + P);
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

        onRamp = onRamp + limited (-onStep, onStep, switchTarget - onRamp);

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

} // namespace vorlen
