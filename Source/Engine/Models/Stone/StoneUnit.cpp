#include "Engine/Models/Stone/StoneUnit.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Engine/Simd/Builds.h"
#include "Engine/Simd/Simd.h"

namespace vorlen
{
void StoneUnit::prepare (double newSampleRate, Mode newMode) noexcept
{
    sampleRate = (float) newSampleRate;
    updateRateConstants();
    reset();
    // One record exists; selecting it takes its LFO shape.
    lfoShape = preset.lfoShape;
    reset();
    mode = newMode;
}

void StoneUnit::reset() noexcept
{
    for (auto& v : voices)
        v.reset();
    phase = 0.0f;
}

void StoneUnit::updateRateConstants() noexcept
{
    lnRatio = std::log (preset.fMax / preset.fMin);
    lnFMin = std::log (preset.fMin);
    freqLimit = 0.45f * sampleRate;
    dcCoefficient = 1.0f - 75.398224f / sampleRate;   // 12 Hz corner
}

namespace
{
using simd::Double2;
using simd::Double4;
using simd::Float4;
using simd::Float8;
using simd::Int4;
using simd::Int8;

VORLEN_SIMD_INLINE Float4 splat (float x) noexcept { return simd::splat<Float4> (x); }
VORLEN_SIMD_INLINE Double2 splat2 (double x) noexcept { return simd::splat<Double2> (x); }
VORLEN_SIMD_INLINE Float4 load4 (const float* p) noexcept { return simd::load<Float4> (p); }
VORLEN_SIMD_INLINE void store4 (float* p, Float4 v) noexcept { simd::store (p, v); }

// What the coefficient pass needs of the two units, and where it writes.
struct CoefficientRun
{
    const float* triangle[2];
    const float* depth;
    float* G[2];
    float lnRatio[2], lnFMin[2], freqLimit[2], piOverRate[2];
};

namespace plain
{
#define VORLEN_NETWORK_TARGET
using FloatN = Float4;
using IntN = Int4;
#include "Engine/Models/Stone/StoneCoefficients.inc"
#undef VORLEN_NETWORK_TARGET
} // namespace plain

// Eight lanes at a time with fused multiply-adds: the wide build.
namespace fused
{
#define VORLEN_NETWORK_TARGET VORLEN_SIMD_WIDE_FUSED
using FloatN = Float8;
using IntN = Int8;
#include "Engine/Models/Stone/StoneCoefficients.inc"
#undef VORLEN_NETWORK_TARGET
} // namespace fused
} // namespace

void StoneUnit::advanceTriangles (StoneUnit& a, StoneUnit& b, const float* colour, const float* rate, float* triangleA,
                                  float* triangleB, int n, const double* correction, int corrected) noexcept
{
    // Three passes over each stretch of the run: the phase steps (each
    // sample's its own, four at a time), the phases (the one chain from sample
    // to sample, in locals), and the triangles (four at a time).
    // As advanceTriangle: rateHz * rateFactorFor (colour, synced) / sampleRate.
    const auto steps = [] (const StoneUnit& u, const float* c, const float* r, float* step, int count) {
        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            const Float4 factor = u.synced ? splat (1.0f) : freeRateFactor (load4 (c + i));
            store4 (step + i, load4 (r + i) * factor / u.sampleRate);
        }
        for (; i < count; ++i)
            step[i] = r[i] * rateFactorFor (c[i], u.synced) / u.sampleRate;
    };
    // wrapPhase ((double) p + c) as the engine's correction takes it. The sum
    // nearly always lies in [0, 1), where it is its own fraction: a branch the
    // processor predicts keeps the floor (without SSE4.1 a long chain of
    // conversions) off the chain every following sample waits for.
    const auto moved = [] (float p, double c) {
        const double x = (double) p + c;
        return (float) (x >= 0.0 && x < 1.0 ? x : wrapPhase (x));
    };
    // As in advanceTriangle, without its branches: within [0, 1) the phase is its
    // own fraction (p - 0 is p), and below one half 4f - 1 is the smaller of the
    // two sides, from one half on 3 - 4f (both are exact apart from one rounding,
    // the same as there). Phases outside [0, 1) take the floor, one at a time.
    const auto triangle = [] (float p) {
        const float f = p >= 0.0f && p < 1.0f ? p : p - std::floor (p);
        return std::min (4.0f * f - 1.0f, 3.0f - 4.0f * f);
    };
    const auto triangles = [&] (const float* phases, float* out, int count) {
        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            const Float4 f = load4 (phases + i);
            if (simd::all ((f >= splat (0.0f)) & (f < splat (1.0f))))
            {
                const Float4 rising = splat (4.0f) * f - splat (1.0f), falling = splat (3.0f) - splat (4.0f) * f;
                store4 (out + i, falling < rising ? falling : rising);
            }
            else
                for (int k = i; k < i + 4; ++k)
                    out[k] = triangle (phases[k]);
        }
        for (; i < count; ++i)
            out[i] = triangle (phases[i]);
    };

    float pA = a.phase, pB = b.phase;
    const bool sameStep = a.synced == b.synced && a.sampleRate == b.sampleRate;
    for (int done = 0; done < n; done += maxRun)
    {
        const int count = std::min (maxRun, n - done);
        float stepA[maxRun], stepB[maxRun];
        steps (a, colour + done, rate + done, stepA, count);
        if (sameStep)
            std::copy (stepA, stepA + count, stepB);
        else
            steps (b, colour + done, rate + done, stepB, count);

        float* phaseA = triangleA + done;
        float* phaseB = triangleB + done;
        for (int i = 0; i < count; ++i)
        {
            if (done + i < corrected)
            {
                pA = moved (pA, correction[done + i]);
                pB = moved (pB, correction[done + i]);
            }
            pA = pA + stepA[i];
            pB = pB + stepB[i];
            if (pA >= 1.0f)
                pA -= 1.0f;
            if (pB >= 1.0f)
                pB -= 1.0f;
            phaseA[i] = pA;
            phaseB[i] = pB;
        }
        // The triangles replace the phases in place.
        triangles (phaseA, phaseA, count);
        triangles (phaseB, phaseB, count);
    }
    a.phase = pA;
    b.phase = pB;
    if (n > 0)
        a.rateHz = b.rateHz = rate[n - 1];
}

namespace
{
// Four samples' controls from one vector per field: the first four fields of
// each sample are one row of the transposed vectors (one store), the trim apart.
static_assert (offsetof (StoneControls, feedback) == 0 && offsetof (StoneControls, sweepDepth) == 3 * sizeof (float)
               && sizeof (StoneControls) == 5 * sizeof (float));
VORLEN_SIMD_INLINE void storeControls (StoneControls* out, Float4 feedback, Float4 wet, Float4 dry,
                                                           Float4 sweepDepth, Float4 gainDb) noexcept
{
    const Float4 fw01 = simd::shuffle<0, 4, 1, 5> (feedback, wet);
    const Float4 fw23 = simd::shuffle<2, 6, 3, 7> (feedback, wet);
    const Float4 ds01 = simd::shuffle<0, 4, 1, 5> (dry, sweepDepth);
    const Float4 ds23 = simd::shuffle<2, 6, 3, 7> (dry, sweepDepth);
    const Float4 rows[4] { simd::shuffle<0, 1, 4, 5> (fw01, ds01),
                           simd::shuffle<2, 3, 6, 7> (fw01, ds01),
                           simd::shuffle<0, 1, 4, 5> (fw23, ds23),
                           simd::shuffle<2, 3, 6, 7> (fw23, ds23) };
    for (int k = 0; k < 4; ++k)
    {
        std::memcpy (static_cast<void*> (out + k), &rows[k], sizeof rows[k]);
        out[k].gainDb = gainDb[k];
    }
}

// controlsFor on each lane of a vector of depths and colours: its branches as
// selects, each with the comparison std::min, std::max and std::clamp make,
// and its table as a choice of four; every value from the same operations.
// Always inlined, so a caller built for wider vectors runs it with them.
template <typename FloatV, typename IntV>
VORLEN_SIMD_INLINE void controlsLanes (const float* depth, const float* colour,
                                                           StoneControls* controls) noexcept
{
    constexpr int lanes = (int) (sizeof (FloatV) / sizeof (float));
    const auto& preset = StoneUnit::preset;
    const float* T = preset.colourTrim;
    FloatV c, dp;
    simd::loadInto (c, colour);
    simd::loadInto (dp, depth);
    const FloatV zero {}, one = zero + 1.0f;
    const IntV three = IntV {} + 3;

    const FloatV twoC = 2.0f * c, rise = twoC - one;
    const FloatV feedback = (preset.feedbackHigh - preset.feedbackLow) * (rise < zero ? zero : rise)
                            + preset.feedbackLow * (one < twoC ? one : twoC);
    const FloatV over = (dp - 0.6f) / 0.4f;
    const FloatV deeper = preset.wet + (0.9f - preset.wet) * (one < over ? one : over);
    const IntV deep = dp > 0.6f;
    const FloatV wet = deep ? deeper : zero + preset.wet;
    const FloatV dry = deep ? one - deeper : zero + preset.dry;

    const FloatV cl = c < zero ? zero : (one < c ? one : c);
    const FloatV quarters = 4.0f * cl;
    IntV j = VORLEN_SIMD_CONVERT (IntV, quarters);
    j = three < j ? three : j;
    const FloatV low = j == 0 ? zero + T[0] : j == 1 ? zero + T[1] : j == 2 ? zero + T[2] : zero + T[3];
    const FloatV high = j == 0 ? zero + T[1] : j == 1 ? zero + T[2] : j == 2 ? zero + T[3] : zero + T[4];
    const FloatV gainDb = -(low + (high - low) * (quarters - VORLEN_SIMD_CONVERT (FloatV, j)));

    const FloatV sweepDepth = 2.0f * dp;
    for (int h = 0; h < lanes; h += 4)
        storeControls (controls + h, simd::part (feedback, h), simd::part (wet, h), simd::part (dry, h),
                       simd::part (sweepDepth, h), simd::part (gainDb, h));
}

// controlsRun eight samples at a time, in the wide build without fused
// multiply-adds, so each value rounds as in controlsFor.
VORLEN_SIMD_WIDE int controlsEight (const float* depth, const float* colour, StoneControls* controls,
                                                     int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        controlsLanes<Float8, Int8> (depth + i, colour + i, controls + i);
    return i;
}
} // namespace

void StoneUnit::controlsRun (const float* depth, const float* colour, StoneControls* controls, int n) noexcept
{
    // Eight at a time where the fused network runs (its processors have AVX2),
    // then four at a time, the rest one by one.
    int i = simd::wideChosen() ? controlsEight (depth, colour, controls, n) : 0;
    for (; i + 4 <= n; i += 4)
        controlsLanes<Float4, Int4> (depth + i, colour + i, controls + i);
    for (; i < n; ++i)
        controls[i] = controlsFor (depth[i], colour[i]);
}

void StoneUnit::stageCoefficients (const StoneUnit& ua, const StoneUnit& ub, const float* triangleA, const float* triangleB,
                                   const float* depth, float* GA, float* GB, int n) noexcept
{
    CoefficientRun c { { triangleA, triangleB }, depth, { GA, GB }, {}, {}, {}, {} };
    const StoneUnit* unit[2] { &ua, &ub };
    for (int u = 0; u < 2; ++u)
    {
        c.lnRatio[u] = unit[u]->lnRatio;
        c.lnFMin[u] = unit[u]->lnFMin;
        c.freqLimit[u] = unit[u]->freqLimit;
        c.piOverRate[u] = 3.14159265358979f / unit[u]->sampleRate;
    }
    const bool fused = simd::wideChosen();
    // The kernels work on runs of at most maxRun samples.
    for (int done = 0; done < n; done += maxRun, c.triangle[0] += maxRun, c.triangle[1] += maxRun, c.depth += maxRun,
             c.G[0] += maxRun, c.G[1] += maxRun)
    {
        const int count = std::min (maxRun, n - done);
        if (fused)
            fused::coefficients (c, count);
        else
            plain::coefficients (c, count);
    }
}

namespace
{
// The two running voices as lanes 0 and 1 (lanes 2 and 3 repeat them).
struct PairLanes
{
    Float4 x, G, a, a9, a83, s[StoneUnit::stages], bs[StoneUnit::stages];
};

Float4 limited (Float4 u) noexcept
{
    // The saturator's input limit; a NaN stays a NaN, as with std::clamp.
    return simd::min (splat (3.0f), simd::max (splat (-3.0f), u));
}

// A stage's output in the split form (StoneNetwork.md, step 2): the division
// waits only for w^2 + 3 and everything else runs beside it.
Float4 stageOutput (const PairLanes& p, int i, Float4 w) noexcept
{
    return (p.a9 * w + p.bs[i]) + p.a83 * w / (w * w + splat (3.0f));
}

// The network's output for input y with the present states, and its slope as
// the two products of StoneNetwork.md, step 3 (z + 3 is the stage's own divisor).
Float4 networkOutput (const PairLanes& p, Float4 y, Float4& slopeAbove, Float4& slopeBelow) noexcept
{
    Float4 v = y;
    slopeAbove = slopeBelow = splat (1.0f);
    for (int i = 0; i < StoneUnit::stages; ++i)
    {
        const Float4 w = limited (v);
        const Float4 z = w * w;
        const Float4 d = z + splat (3.0f);
        const Float4 t = splat (9.0f) - z;
        v = (p.a9 * w + p.bs[i]) + p.a83 * w / d;
        slopeAbove *= t * t * t;
        slopeBelow *= d * d;
    }
    return v;
}

Float4 solveAndRun (PairLanes& p, Float4 lastOut, float k) noexcept
{
    Float4 y = p.x;
    if (k != 0.0f)
    {
        const Float4 kk = splat (k);
        const Float4 a2 = p.a * p.a;
        const Float4 kSlope = kk * (a2 * a2) * splat (1.0f / 43046721.0f);   // k a^4 / 81^4
        y = kk * lastOut + p.x;
        for (int step = 0; step < 2; ++step)
        {
            // The Newton step in float form (StoneNetwork.md, step 6).
            Float4 above, below;
            const Float4 v = networkOutput (p, y, above, below);
            const Float4 r = (y - p.x) - kk * v;
            y = y - r * below / simd::max (below - kSlope * above, splat (0.25f) * below);
        }
    }

    Float4 w = y;
    for (int i = 0; i < StoneUnit::stages; ++i)
    {
        const Float4 u = limited (w);
        const Float4 e = StoneUnit::saturatorCurve (u);
        const Float4 vv = (e - p.s[i]) * p.G;
        p.s[i] = (p.s[i] + vv) + vv;
        w = stageOutput (p, i, u);
    }
    return w;
}

//==============================================================================
// The solve where every stage input past the first is known to stay within the
// limit (StoneNetwork.md, step 4) runs in the fraction form, in double
// precision, in StoneNetwork.inc.
struct FractionLanes
{
    Double2 x, a, a9, a83, bs[StoneUnit::stages];
};

Double2 limited2 (Double2 u) noexcept
{
    return simd::min (splat2 (3.0), simd::max (splat2 (-3.0), u));
}

using InsideNetwork = Double2 (*) (const FractionLanes&, Double2, double, Double2 (&)[StoneUnit::stages]) noexcept;

namespace plain
{
#define VORLEN_NETWORK_TARGET
inline Double2 madd (Double2 a, Double2 b, Double2 c) noexcept { return a * b + c; }
#include "Engine/Models/Stone/StoneNetwork.inc"
#undef VORLEN_NETWORK_TARGET
} // namespace plain

// The same network for processors with fused multiply-adds: a multiply and the
// add that waits for it become one step, which shortens each stage's chain.
namespace fused
{
#define VORLEN_NETWORK_TARGET VORLEN_SIMD_FUSED
VORLEN_NETWORK_TARGET inline Double2 madd (Double2 a, Double2 b, Double2 c) noexcept
{
    return simd::fusedMultiplyAdd (a, b, c);
}
#include "Engine/Models/Stone/StoneNetwork.inc"
#undef VORLEN_NETWORK_TARGET
} // namespace fused
} // namespace

void StoneUnit::runPairOn (StoneUnit& ua, StoneUnit& ub, const float* xL, const float* xR, const float* GL,
                           const float* GR, const StoneControls* controls, BiquadSection& shelfL,
                           BiquadSection& shelfR, float* outL, float* outR, int n) noexcept
{
    if (n <= 0)
        return;
    if (n > maxRun)
    {
        // The run's buffers hold maxRun samples.
        for (int done = 0; done < n; done += maxRun)
            runPairOn (ua, ub, xL + done, xR + done, GL + done, GR + done, controls + done, shelfL, shelfR,
                       outL + done, outR + done, std::min (maxRun, n - done));
        return;
    }

    // The two voices' state stays in SIMD registers for the whole run.
    StoneVoice& left = ua.voices[0];
    StoneVoice& right = ub.voices[1];
    const auto pair = [] (float l, float r) { return Float4 { l, r, l, r }; };
    Float4 s[stages];
    for (int i = 0; i < stages; ++i)
        s[i] = pair (left.s[i], right.s[i]);
    Float4 lastOut = pair (left.lastOut, right.lastOut);
    // The network's last output as the next sample's solve starts from it,
    // carried unrounded within the run: the float rounding would only add to
    // what the next sample waits for, and moves the result by far less than
    // the solve's own tolerance.
    Double2 lastWide { (double) left.lastOut, (double) right.lastOut };
    Float4 prevMix = pair (left.prevMix, right.prevMix);
    Float4 prevOut = pair (left.prevOut, right.prevOut);
    const Float4 dc = pair (ua.dcCoefficient, ub.dcCoefficient);
    // The voice gains first, in a loop of their own: while the colour moves each
    // sample's gain is a series, independent of the samples before it, which
    // here overlaps instead of queueing beside the networks. A voice keeps its
    // gain while the trim holds.
    float gainDb[2] { left.gainDbCached, right.gainDbCached };
    float gain[2] { left.gain, right.gain };
    float series[maxRun], gainL[maxRun], gainR[maxRun];
    bool moving = false;
    for (int j = 0; j < n; ++j)
        moving = moving || controls[j].gainDb != gainDb[0] || controls[j].gainDb != gainDb[1];
    if (moving)
        voiceGains (controls, series, n);
    for (int j = 0; j < n; ++j)
    {
        const float db = controls[j].gainDb;
        for (int v = 0; v < 2; ++v)
            if (db != gainDb[v])
            {
                gainDb[v] = db;
                gain[v] = v > 0 && gainDb[0] == db ? gain[0] : series[j];
            }
        gainL[j] = gain[0];
        gainR[j] = gain[1];
    }
    const InsideNetwork network = simd::wideChosen() ? fused::solveInside : plain::solveInside;
    DoublePair shelfS1 { shelfL.s1, shelfR.s1 }, shelfS2 { shelfL.s2, shelfR.s2 };

    for (int j = 0; j < n; ++j)
    {
        const StoneControls& c = controls[j];
        PairLanes p;
        p.x = pair (xL[j], xR[j]);
        p.G = pair (GL[j], GR[j]);
        p.a = splat (2.0f) * p.G - splat (1.0f);
        const Float4 b = splat (2.0f) * (splat (1.0f) - p.G);
        Float4 largestState = splat (0.0f);
        for (int i = 0; i < stages; ++i)
        {
            p.bs[i] = b * s[i];
            largestState = simd::max (largestState, simd::abs (s[i]));
        }

        // The bound of StoneNetwork.md, step 4: with G <= 1/2 and every state within
        // +-1 the limit past the first stage changes nothing, so it is skipped.
        const bool inside = GL[j] <= 0.5f && GR[j] <= 0.5f && largestState[0] <= 1.0f && largestState[1] <= 1.0f;
        Float4 w;
        if (inside)
        {
            const auto wide = [] (Float4 v) { return Double2 { (double) v[0], (double) v[1] }; };
            FractionLanes q;
            q.x = wide (p.x);
            q.a = wide (p.a);
            q.a9 = q.a * splat2 (1.0 / 9.0);
            q.a83 = q.a * splat2 (8.0 / 3.0);
            for (int i = 0; i < stages; ++i)
                q.bs[i] = wide (p.bs[i]);

            Double2 e[stages];
            const Double2 out = network (q, lastWide, (double) c.feedback, e);
            lastWide = out;
            for (int i = 0; i < stages; ++i)
            {
                const Float4 ei { (float) e[i][0], (float) e[i][1], (float) e[i][0], (float) e[i][1] };
                const Float4 vv = (ei - s[i]) * p.G;
                s[i] = (s[i] + vv) + vv;
            }
            w = Float4 { (float) out[0], (float) out[1], (float) out[0], (float) out[1] };
        }
        else
        {
            p.a9 = p.a * splat (1.0f / 9.0f);
            p.a83 = p.a * splat (8.0f / 3.0f);
            for (int i = 0; i < stages; ++i)
                p.s[i] = s[i];
            w = solveAndRun (p, lastOut, c.feedback);
            lastWide = Double2 { (double) w[0], (double) w[1] };
            for (int i = 0; i < stages; ++i)
                s[i] = p.s[i];
        }
        lastOut = w;

        const Float4 mix = splat (c.wet) * w + splat (c.dry) * p.x;
        const Float4 o = dc * prevOut + (mix - prevMix);
        prevMix = mix;
        prevOut = o;

        // The output shelves beside the networks: their short chain fits in what
        // the solve leaves idle. Each lane rounds as BiquadSection::process.
        const DoublePair voice { (double) (o[0] * gainL[j]), (double) (o[1] * gainR[j]) };
        const DoublePair y = shelfL.b0 * voice + shelfS1;
        shelfS1 = shelfL.b1 * voice - shelfL.a1 * y + shelfS2;
        shelfS2 = shelfL.b2 * voice - shelfL.a2 * y;
        outL[j] = (float) y[0];
        outR[j] = (float) y[1];
    }
    shelfL.s1 = shelfS1[0], shelfR.s1 = shelfS1[1];
    shelfL.s2 = shelfS2[0], shelfR.s2 = shelfS2[1];

    StoneVoice* voice[2] { &left, &right };
    const float lastG[2] { GL[n - 1], GR[n - 1] };
    for (int v = 0; v < 2; ++v)
    {
        for (int i = 0; i < stages; ++i)
        {
            voice[v]->s[i] = s[i][v];
            voice[v]->G[i] = lastG[v];
        }
        voice[v]->lastOut = lastOut[v];
        voice[v]->prevMix = prevMix[v];
        voice[v]->prevOut = prevOut[v];
        voice[v]->gainDbCached = gainDb[v];
        voice[v]->gain = gain[v];
    }
}

namespace
{
float voiceGainExponent (const StoneControls* c, int j) noexcept
{
    return c[j].gainDb / 20.0f;
}

// voiceGains four samples at a time, in the wide build without fused
// multiply-adds, so each lane rounds as voiceGain does.
VORLEN_SIMD_WIDE void voiceGainsFour (const StoneControls* c, float* gain, int n) noexcept
{
    tenToTheRun<Double4, Float4> (
        n, [=] (int j) { return voiceGainExponent (c, j); }, [=] (int j) { return StoneUnit::voiceGain (c[j].gainDb); },
        gain);
}
} // namespace

void StoneUnit::voiceGains (const StoneControls* c, float* gain, int n) noexcept
{
    // As voiceGain.
    if (simd::wideChosen())
        return voiceGainsFour (c, gain, n);
    tenToTheRun<simd::Double2, simd::Float2> (
        n, [=] (int j) { return voiceGainExponent (c, j); }, [=] (int j) { return voiceGain (c[j].gainDb); }, gain);
}
} // namespace vorlen
