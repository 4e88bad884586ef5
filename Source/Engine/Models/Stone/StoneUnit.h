#pragma once

// STONE: a four-stage phaser with saturating stages and a zero-delay feedback
// loop solved per sample. The plain step runs in single precision; the engine's
// path solves the loop in double precision where that needs no divisions on
// the chain (StoneNetwork.cpp says where).

#include "Engine/DspCommon.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

namespace vorlen
{
struct StoneVoice
{
    static constexpr int stages = 4;

    float s[stages] {};
    float G[stages] {};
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

    static constexpr int stages = StoneVoice::stages;

    // The network's voicing.
    static constexpr float fMin = 290.0f, fMax = 2670.0f;   // sweep frequency at sweep position 0 and 1, Hz
    static constexpr float dryMix = 0.474f, wetMix = 0.526f;   // voice mix of network input and output up to depth 0.6
    static constexpr float drive = 1.0f;                    // gain into each stage's saturator
    static constexpr float feedbackLow = 0.55f;             // feedback at colour 0.5
    static constexpr float feedbackHigh = 0.92f;            // feedback at colour 1
    // dB taken off the voice gain at colour 0, 0.25 .. 1.
    static constexpr float colourTrim[5] { -2.3f, -1.7f, -0.7f, 0.3f, 1.5f };
    // The LFO's rounded triangle t: sin (t pi/2) lfoSine + t lfoTriangle, whose
    // shares add up to 1, so the sweep still spans -1 .. +1.
    static constexpr float quarterTurn = 1.57079632679f;   // pi / 2
    static constexpr float lfoSine = 0.45f, lfoTriangle = 0.55f;
    // The stages stop at this fraction of the rate, short of half the rate
    // where tan (f pi / rate) grows without bound.
    static constexpr float highestStageFraction = 0.45f;
    // The DC blocker's corner, 2 pi x 12 Hz in radians per second.
    static constexpr float dcCornerRadiansPerSecond = 75.398224f;

    StoneUnit() { updateRateConstants(); }

    // The LFO: its rate in Hz (set before every step), whether it is locked to
    // the tempo (then colour no longer slows it) and its phase in cycles, [0, 1).
    void setRate (float hz) noexcept { rateHz = hz; }
    float getRate() const noexcept { return rateHz; }
    void setSynced (bool isSynced) noexcept { synced = isSynced; }
    bool isSynced() const noexcept { return synced; }
    void setPhase (float cycles) noexcept { phase = cycles; }
    float getPhase() const noexcept { return phase; }
    Mode getMode() const noexcept { return mode; }
    float getSampleRate() const noexcept { return sampleRate; }
    const StoneVoice& voice (int v) const noexcept { return voices[v]; }

    void prepare (double newSampleRate, Mode newMode) noexcept;
    void reset() noexcept;

    // One sample: out1 from the left voice, out2 from the right voice (0 for a voice not running).
    void step (float xL, float xR, float depth, float colour, float& out1, float& out2) noexcept;

    // Exposed for tests and for the engine's checks.
    // Steps the left-voice unit a and the right-voice unit b together; the same
    // results as a.step and b.step, the two voices' chains side by side.
    static void stepPair (StoneUnit& a, StoneUnit& b, float xL, float xR, float depth, float colour,
                          float& outL, float& outR) noexcept;

    // Working values of one sample from depth and colour (used without limiting).
    static StoneControls controlsFor (float depth, float colour) noexcept;
    // The formula of controlsFor on a float or on each lane of a vector of
    // floats (every lane rounds as the float would). Its branches are selects
    // and its table a choice of four, which a float takes as well. Through
    // references, so that an eight-lane instance passes no wide vector.
    template <typename Value>
    static VORLEN_SIMD_INLINE void controlsOf (const Value& depth, const Value& colour, Value& feedback, Value& wet,
                                               Value& dry, Value& sweepDepth, Value& gainDb) noexcept;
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
    // On a float or on each lane of a vector of colours.
    template <typename Value>
    static Value rateFactorFor (Value colour, bool isSynced) noexcept
    {
        return isSynced ? Value {} + 1.0f : freeRateFactor (colour);
    }
    // The free-running factor on a float or on each lane of a vector of floats.
    template <typename Value>
    static Value freeRateFactor (Value colour) noexcept
    {
        const Value one = Value {} + 1.0f, twoC = 2.0f * colour;
        return one - 0.4f * VORLEN_SIMD_MIN (one, twoC);   // min (2c, 1)
    }
    // The phase's step of one sample, rate * rate factor / sampleRate, on a
    // float or on each lane of a vector of rates and colours.
    template <typename Value>
    static Value phaseStep (Value rate, Value colour, bool isSynced, float rateOfSamples) noexcept
    {
        return rate * rateFactorFor (colour, isSynced) / rateOfSamples;
    }
    // The triangle of a phase f in [0, 1), its own fraction, without a branch:
    // below one half 4f - 1 is the smaller of the two sides, from one half on
    // 3 - 4f, each exact apart from one rounding, as advanceTriangle picks them.
    // On a float or on each lane of a vector.
    template <typename Value>
    static Value triangleWithin (Value f) noexcept
    {
        const Value rising = 4.0f * f - 1.0f, falling = 3.0f - 4.0f * f;
        return VORLEN_SIMD_MIN (falling, rising);
    }
    // The saturator (StoneNetwork.md, step 1): its input limit -3 .. 3 and its
    // curve inside the limit, on a float or on each lane of a vector of up to
    // 16 bytes, and the whole of it. A NaN stays a NaN through the limit, as
    // with std::clamp.
    template <typename Value>
    static VORLEN_SIMD_INLINE Value limited (Value u) noexcept
    {
        const Value three = Value {} + 3.0f;
        return simd::min (three, simd::max (-three, u));
    }
    template <typename Value>
    static Value saturatorCurve (Value w) noexcept
    {
        return w * (w * w + 27.0f) / (9.0f * w * w + 27.0f);
    }
    static float saturate (float u) noexcept
    {
        return saturatorCurve (limited (u * drive)) / drive;
    }
    // Stage frequency in Hz for an LFO value and sweep depth.
    float stageFrequency (float lfo, float sweepDepth) const noexcept
    {
        const float p = (sweepDepth * 0.5f) * lfo + 0.5f;
        return std::exp (p * lnRatio + lnFMin);
    }

    //==========================================================================
    // The engine's path. step and stepPair above stay as the plain computation
    // these are checked against: the LFO is split into its phase step (exact,
    // sample by sample) and the stage coefficient worked out for a run of
    // samples at once; the network then runs on those coefficients with its
    // stages regrouped so that they wait on as few operations as possible
    // (StoneNetwork.md and StoneNetwork.cpp say how).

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
    float rateHz = -1.0f;
    Mode mode = Mode::bothVoices;
    bool synced = false;
    float sampleRate = 48000.0f;
    float phase = 0.0f;
    StoneVoice voices[2];

    float lnRatio = 0.0f, lnFMin = 0.0f;   // ln (fMax / fMin), ln (fMin)
    float freqLimit = 0.0f, dcCoefficient = 0.0f;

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
template <typename Value>
VORLEN_SIMD_INLINE void StoneUnit::controlsOf (const Value& depth, const Value& colour, Value& feedback, Value& wet,
                                              Value& dry, Value& sweepDepth, Value& gainDb) noexcept
{
    const Value zero {}, one = zero + 1.0f, two = one + one, three = two + one;
    const Value twoC = 2.0f * colour, rise = twoC - one;
    // max (2c - 1, 0) and min (2c, 1): 0.55 at colour 0.5, 0.92 at 1.
    feedback = (feedbackHigh - feedbackLow) * VORLEN_SIMD_MAX (zero, rise)
               + feedbackLow * VORLEN_SIMD_MIN (one, twoC);

    // Past depth 0.6 the mix moves towards 0.9 wet, 0.1 dry at full depth.
    const Value over = (depth - 0.6f) / 0.4f;
    const Value deeper = wetMix + (0.9f - wetMix) * VORLEN_SIMD_MIN (one, over);
    const auto deep = depth > 0.6f;
    wet = deep ? deeper : zero + wetMix;
    dry = deep ? one - deeper : zero + dryMix;
    sweepDepth = 2.0f * depth;

    // The trim between the table's points: segment j = min (trunc (4 c'), 3)
    // of the colour limited to 0 .. 1, found by comparisons. The limit takes
    // a NaN colour to 0 (the maximum's comparison fails), so the trim is one
    // of the table's, not NaN.
    const Value quarters = 4.0f * VORLEN_SIMD_MIN (one, VORLEN_SIMD_MAX (colour, zero));
    const auto first = quarters < one, second = quarters < two, third = quarters < three;
    const float* T = colourTrim;
    const Value j = first ? zero : second ? one : third ? two : three;
    const Value low = first ? zero + T[0] : second ? zero + T[1] : third ? zero + T[2] : zero + T[3];
    const Value high = first ? zero + T[1] : second ? zero + T[2] : third ? zero + T[3] : zero + T[4];
    gainDb = -(low + (high - low) * (quarters - j));
}

inline StoneControls StoneUnit::controlsFor (float depth, float colour) noexcept
{
    StoneControls w;
    controlsOf (depth, colour, w.feedback, w.wet, w.dry, w.sweepDepth, w.gainDb);
    return w;
}

inline float StoneUnit::advanceTriangle (float colour) noexcept
{
    phase = phase + phaseStep (rateHz, colour, synced, sampleRate);
    if (phase >= 1.0f)
        phase -= 1.0f;

    const float f = phase - std::floor (phase);
    return f < 0.5f ? 4.0f * f - 1.0f : 3.0f - 4.0f * f;
}

} // namespace vorlen
