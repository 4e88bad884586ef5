#pragma once

// STONE: a four-stage phaser with saturating stages and a zero-delay feedback
// loop solved per sample. The plain step runs in single precision; the engine's
// path solves the loop in double precision where that needs no divisions on
// the chain (StoneUnit.cpp says where).

#include "Engine/DspCommon.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

namespace vorlen
{
struct StonePreset
{
    const char* name;
    int stageCount;
    int lfoShape;
    float fMin, fMax;        // sweep frequency at sweep position 0 and 1, Hz
    float dry, wet;          // voice mix of network input and output
    float drive;             // gain into each stage's saturator
    float feedbackLow;       // feedback at colour 0.5
    float feedbackHigh;      // feedback at colour 1
    float colourTrim[5];     // dB taken off the voice gain at colour 0, 0.25 .. 1
};

inline constexpr StonePreset stoneFour { "STONE FOUR", 4, 1, 290.0f, 2670.0f, 0.474f, 0.526f, 1.0f, 0.55f, 0.92f,
                                         { -2.3f, -1.7f, -0.7f, 0.3f, 1.5f } };

struct StoneVoice
{
    static constexpr int maxStages = 12;

    float s[maxStages] {};
    float G[maxStages] {};
    float lastOut = 0.0f;
    float prevMix = 0.0f;
    float prevOut = 0.0f;
    float gainDbCached = std::numeric_limits<float>::quiet_NaN(); // NaN: no gain computed yet
    float gain = 1.0f;

    StoneVoice() { reset(); }

    void reset() noexcept
    {
        std::fill (std::begin (s), std::end (s), 0.0f);
        std::fill (std::begin (G), std::end (G), 0.5f);
        lastOut = prevMix = prevOut = 0.0f;
        gainDbCached = std::numeric_limits<float>::quiet_NaN();
        gain = 1.0f;
    }
};

// Working values of one sample, shared by both voices of a unit.
struct StoneControls
{
    float feedback;
    float wet, dry;
    float sweepDepth;
    float gainDb;
};

class StoneUnit
{
public:
    enum class Mode
    {
        bothVoices,
        leftVoice,
        rightVoice
    };

    static constexpr int stages = stoneFour.stageCount;

    float rateHz = -1.0f;            // written by the engine before every step
    Mode mode = Mode::bothVoices;
    bool synced = false;             // tempo-locked rate in use: colour no longer slows the LFO
    float sampleRate = 48000.0f;
    float phase = 0.0f;              // LFO phase in cycles, [0, 1)
    StoneVoice voices[2];

    StoneUnit() { updateRateConstants(); }

    void prepare (double newSampleRate, Mode newMode) noexcept;
    void reset() noexcept;

    // One sample: out1 from the left voice, out2 from the right voice (0 for a voice not running).
    inline void step (float xL, float xR, float depth, float colour, float& out1, float& out2) noexcept;

    // Exposed for tests and for the engine's checks.
    // Steps the left-voice unit a and the right-voice unit b together; the same
    // results as a.step and b.step, the two voices' chains side by side.
    static void stepPair (StoneUnit& a, StoneUnit& b, float xL, float xR, float depth, float colour,
                          float& outL, float& outR) noexcept;

    // Working values of one sample from depth and colour (used without limiting).
    static StoneControls controlsFor (float depth, float colour) noexcept;
    // controlsFor of each of n samples' depth and colour, several at a time.
    static void controlsRun (const float* depth, const float* colour, StoneControls* controls, int n) noexcept;
    // The voice gain 10^(gainDb / 20): the reference through the library's power,
    // and the series the engine's path uses over the trim's range (within one
    // float ulp of it; the power beyond).
    static float voiceGainReference (float gainDb) noexcept { return std::pow (10.0f, gainDb / 20.0f); }
    static float voiceGain (float gainDb) noexcept
    {
        const float y = gainDb / 20.0f;
        return std::abs (y) <= 0.15f ? (float) tenToThe ((double) y) : voiceGainReference (gainDb);
    }
    // voiceGain of each of n samples' trims (the same values), two at a time,
    // four where the processor has AVX.
    static void voiceGains (const StoneControls* controls, float* gain, int n) noexcept;
    // LFO rate factor: colour slows the free-running LFO, not the synced one.
    static float rateFactorFor (float colour, bool isSynced) noexcept
    {
        return isSynced ? 1.0f : freeRateFactor (colour);
    }
    // The free-running factor on a float or on each lane of a vector of floats
    // (std::min's comparison written out, which a vector takes as a select).
    template <typename Value>
    static Value freeRateFactor (Value colour) noexcept
    {
        const Value one = Value {} + 1.0f, twoC = 2.0f * colour;
        return one - 0.4f * (one < twoC ? one : twoC);
    }
    // The saturator (StoneNetwork.md, step 1): its curve inside the limit, on a
    // float or on each lane of a vector, and the whole of it with the limit.
    template <typename Value>
    static Value saturatorCurve (Value w) noexcept
    {
        return w * (w * w + 27.0f) / (9.0f * w * w + 27.0f);
    }
    static float saturate (float u) noexcept
    {
        const float w = std::clamp (u * preset.drive, -3.0f, 3.0f);
        return saturatorCurve (w) / preset.drive;
    }
    // Stage frequency in Hz for an LFO value and sweep depth.
    float stageFrequency (float lfo, float sweepDepth) const noexcept
    {
        const float p = (sweepDepth * 0.5f) * lfo + 0.5f;
        return std::exp (p * lnRatio + lnFMin);
    }

    static constexpr const StonePreset& preset = stoneFour;

    //==========================================================================
    // The engine's path. step and stepPair above stay as the plain computation
    // these are checked against: the LFO is split into its phase step (exact,
    // sample by sample) and the stage coefficient worked out for a run of
    // samples at once; the network then runs on those coefficients with its
    // stages regrouped so that they wait on as few operations as possible
    // (StoneUnit.cpp says how).

    // Advances the phase as step does; returns the triangle value t (-1 .. +1).
    float advanceTriangle (float colour) noexcept;
    // n samples of a.advanceTriangle and b.advanceTriangle at once (the same
    // values), both units' rateHz set to rate[i] before sample i: the phase
    // steps and the triangles several samples at a time, the two phases side
    // by side. Before each of the first `corrected` samples, both phases move
    // by correction[i] as the engine's tempo correction moves them:
    // (float) wrapPhase ((double) phase + correction[i]).
    static void advanceTriangles (StoneUnit& a, StoneUnit& b, const float* colour, const float* rate, float* triangleA,
                                  float* triangleB, int n, const double* correction = nullptr,
                                  int corrected = 0) noexcept;
    // Reference: the stage coefficient G for a triangle value and depth, through
    // the library's sin, exp and tan, exactly as step computes it.
    float stageCoefficient (float triangle, float depth) const noexcept;
    // G for n samples of two units (the engine's left and right), four at a time
    // through short polynomials, within about a dozen float ulps of stageCoefficient.
    // depth is the smoothed Depth per sample.
    static constexpr int maxRun = 64;   // samples the engine hands over at once
    static void stageCoefficients (const StoneUnit& a, const StoneUnit& b, const float* triangleA, const float* triangleB,
                                   const float* depth, float* GA, float* GB, int n) noexcept;
    // n samples of the two running voices (a's left, b's right) on the given
    // stage coefficients and working values; the voices' state advances as in
    // stepPair. Each output then passes its shelf (left and right states, the
    // left one's coefficients), rounding as BiquadSection::process.
    static void runPairOn (StoneUnit& a, StoneUnit& b, const float* xL, const float* xR, const float* GL,
                           const float* GR, const StoneControls* c, BiquadSection& shelfL, BiquadSection& shelfR,
                           float* outL, float* outR, int n) noexcept;

    // The network runs with fused multiply-adds, and the coefficients and
    // controls eight at a time, in the wide build (simd::wideChosen).

private:
    float lnRatio = 0.0f, lnFMin = 0.0f;   // ln (fMax / fMin), ln (fMin)
    float freqLimit = 0.0f, dcCoefficient = 0.0f;
    int lfoShape = preset.lfoShape;

    void updateRateConstants() noexcept;
    struct VoiceLane
    {
        StoneVoice* voice;
        const StoneUnit* unit;
        float x, lfo, out;
    };

    float advanceLfo (float colour) noexcept;   // returns the LFO value for this sample
    template <std::size_t N>
    static void runVoices (VoiceLane (&lane)[N], const StoneControls& c) noexcept;
};

//==============================================================================
inline StoneControls StoneUnit::controlsFor (float depth, float colour) noexcept
{
    const float c = colour;
    const float dp = depth;
    StoneControls w;
    w.feedback = (preset.feedbackHigh - preset.feedbackLow) * std::max (2.0f * c - 1.0f, 0.0f)
                 + preset.feedbackLow * std::min (2.0f * c, 1.0f);

    w.wet = preset.wet;
    w.dry = preset.dry;
    if (dp > 0.6f)
    {
        w.wet = w.wet + (0.9f - w.wet) * std::min ((dp - 0.6f) / 0.4f, 1.0f);
        w.dry = 1.0f - w.wet;
    }
    w.sweepDepth = 2.0f * dp;

    const float cl = std::clamp (c, 0.0f, 1.0f);
    const int j = std::min ((int) (4.0f * cl), 3);
    const float* T = preset.colourTrim;
    w.gainDb = -(T[j] + (T[j + 1] - T[j]) * (4.0f * cl - (float) j));
    return w;
}

inline float StoneUnit::advanceTriangle (float colour) noexcept
{
    const float rateFactor = rateFactorFor (colour, synced);
    phase = phase + rateHz * rateFactor / sampleRate;
    if (phase >= 1.0f)
        phase -= 1.0f;

    const float f = phase - std::floor (phase);
    return f < 0.5f ? 4.0f * f - 1.0f : 3.0f - 4.0f * f;
}

inline float StoneUnit::advanceLfo (float colour) noexcept
{
    // Rounded triangle, -1 .. +1.
    const float t = advanceTriangle (colour);
    return std::sin (t * 1.57079632679f) * 0.45f + t * 0.55f;
}

inline float StoneUnit::stageCoefficient (float t, float depth) const noexcept
{
    const float lfo = std::sin (t * 1.57079632679f) * 0.45f + t * 0.55f;
    const float f = stageFrequency (lfo, 2.0f * depth);
    const float g = std::tan (std::min (freqLimit, f) * 3.14159265358979f / sampleRate);
    return g / (g + 1.0f);
}

template <std::size_t N>
inline void StoneUnit::runVoices (VoiceLane (&lane)[N], const StoneControls& c) noexcept
{
    // The lanes are independent voices. Running them side by side lets the
    // processor overlap their long serial chains (stage after stage, two Newton
    // steps); each lane's arithmetic is exactly that of a voice run alone.
    float G[N], a[N], b[N], y[N], s[N][stages];
    for (std::size_t n = 0; n < N; ++n)
    {
        const StoneUnit& u = *lane[n].unit;
        const float f = u.stageFrequency (lane[n].lfo, c.sweepDepth);
        const float g = std::tan (std::min (u.freqLimit, f) * 3.14159265358979f / u.sampleRate);
        G[n] = g / (g + 1.0f);
        // Closed form of one stage: v -> a * sat (v) + b * s (StoneNetwork.md).
        a[n] = 2.0f * G[n] - 1.0f;
        b[n] = 2.0f * (1.0f - G[n]);
        for (int i = 0; i < stages; ++i)
        {
            lane[n].voice->G[i] = G[n];
            s[n][i] = lane[n].voice->s[i];
        }
        y[n] = lane[n].x;
    }

    const float k = c.feedback;
    if (k != 0.0f)
    {
        for (std::size_t n = 0; n < N; ++n)
            y[n] = k * lane[n].voice->lastOut + lane[n].x;

        for (int step = 0; step < 2; ++step)
        {
            float v[N], slope[N];
            for (std::size_t n = 0; n < N; ++n)
                v[n] = y[n], slope[n] = 1.0f;
            for (int i = 0; i < stages; ++i)
                for (std::size_t n = 0; n < N; ++n)
                {
                    const float e = saturate (v[n]);
                    v[n] = a[n] * e + b[n] * s[n][i];
                    slope[n] *= (1.0f - e * e) * a[n];
                }
            for (std::size_t n = 0; n < N; ++n)
            {
                const float r = (y[n] - lane[n].x) - k * v[n];
                y[n] = y[n] - r / std::max (1.0f - k * slope[n], 0.25f);
            }
        }
    }

    float w[N];
    for (std::size_t n = 0; n < N; ++n)
        w[n] = y[n];
    for (int i = 0; i < stages; ++i)
        for (std::size_t n = 0; n < N; ++n)
        {
            const float e = saturate (w[n]);
            const float vv = (e - s[n][i]) * G[n];
            const float lp = s[n][i] + vv;
            s[n][i] = lp + vv;
            w[n] = 2.0f * lp - e;
        }

    for (std::size_t n = 0; n < N; ++n)
    {
        StoneVoice& v = *lane[n].voice;
        for (int i = 0; i < stages; ++i)
            v.s[i] = s[n][i];
        v.lastOut = w[n];

        const float mix = c.wet * w[n] + c.dry * lane[n].x;
        const float out = lane[n].unit->dcCoefficient * v.prevOut + (mix - v.prevMix);
        v.prevMix = mix;
        v.prevOut = out;

        if (c.gainDb != v.gainDbCached)
        {
            v.gainDbCached = c.gainDb;
            // Lanes share the controls: a gain the previous lane just worked out is reused.
            const StoneVoice* before = n > 0 ? lane[n - 1].voice : nullptr;
            v.gain = before != nullptr && before->gainDbCached == c.gainDb ? before->gain
                                                                            : voiceGainReference (c.gainDb);
        }
        lane[n].out = out * v.gain;
    }
}

inline void StoneUnit::step (float xL, float xR, float depth, float colour, float& out1, float& out2) noexcept
{
    const StoneControls c = controlsFor (depth, colour);
    const float lfo = advanceLfo (colour);

    out1 = out2 = 0.0f;
    if (mode == Mode::bothVoices)
    {
        VoiceLane lane[2] { { &voices[0], this, xL, lfo, 0.0f }, { &voices[1], this, xR, lfo, 0.0f } };
        runVoices (lane, c);
        out1 = lane[0].out;
        out2 = lane[1].out;
        return;
    }

    const bool left = mode == Mode::leftVoice;
    VoiceLane lane[1] { { &voices[left ? 0 : 1], this, left ? xL : xR, lfo, 0.0f } };
    runVoices (lane, c);
    (left ? out1 : out2) = lane[0].out;
}

inline void StoneUnit::stepPair (StoneUnit& a, StoneUnit& b, float xL, float xR, float depth, float colour,
                                 float& outL, float& outR) noexcept
{
    if (a.mode != Mode::leftVoice || b.mode != Mode::rightVoice)
    {
        float unused;
        a.step (xL, xR, depth, colour, outL, unused);
        b.step (xL, xR, depth, colour, unused, outR);
        return;
    }

    const StoneControls c = controlsFor (depth, colour);
    const float lfoA = a.advanceLfo (colour);
    const float lfoB = b.advanceLfo (colour);
    VoiceLane lane[2] { { &a.voices[0], &a, xL, lfoA, 0.0f }, { &b.voices[1], &b, xR, lfoB, 0.0f } };
    runVoices (lane, c);
    outL = lane[0].out;
    outR = lane[1].out;
}
} // namespace vorlen
