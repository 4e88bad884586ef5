// STONE's two running voices for a run of samples: the network fast path (StoneNetwork.md).

#include "Engine/Models/Stone/StoneUnit.h"
#include "Engine/Models/Stone/StoneLanes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vorlen
{
using namespace stoneLanes;

namespace
{
// The two running voices as lanes 0 and 1 (lanes 2 and 3 repeat them).
struct PairLanes
{
    Float4 x, G, a, a9, a83, s[StoneUnit::stages], bs[StoneUnit::stages];
};

// A stage's output in the split form (StoneNetwork.md, step 2): the division
// waits only for w^2 + 3 and everything else runs beside it.
Float4 stageOutput (const PairLanes& p, int i, Float4 w) noexcept
{
    return (p.a9 * w + p.bs[i]) + p.a83 * w / (w * w + simd::splat<Float4> (3.0f));
}

// The network's output for input y with the present states, and its slope as
// the two products of StoneNetwork.md, step 3 (z + 3 is the stage's own divisor).
Float4 networkOutput (const PairLanes& p, Float4 y, Float4& slopeAbove, Float4& slopeBelow) noexcept
{
    Float4 v = y;
    slopeAbove = slopeBelow = simd::splat<Float4> (1.0f);
    for (int i = 0; i < StoneUnit::stages; ++i)
    {
        const Float4 w = StoneUnit::limited (v);
        const Float4 z = w * w;
        const Float4 d = z + simd::splat<Float4> (3.0f);
        const Float4 t = simd::splat<Float4> (9.0f) - z;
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
        const Float4 kk = simd::splat<Float4> (k);
        const Float4 a2 = p.a * p.a;
        const Float4 kSlope = kk * (a2 * a2) * simd::splat<Float4> (1.0f / 43046721.0f);   // k a^4 / 81^4
        y = kk * lastOut + p.x;
        for (int step = 0; step < 2; ++step)
        {
            // The Newton step in float form (StoneNetwork.md, step 6).
            Float4 above, below;
            const Float4 v = networkOutput (p, y, above, below);
            const Float4 r = (y - p.x) - kk * v;
            y = y - r * below / simd::max (below - kSlope * above, simd::splat<Float4> (0.25f) * below);
        }
    }

    Float4 w = y;
    for (int i = 0; i < StoneUnit::stages; ++i)
    {
        const Float4 u = StoneUnit::limited (w);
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

// The voice gains of a run, in a loop of their own: while the colour moves
// each sample's gain is a series, independent of the samples before it, which
// here overlaps instead of queueing beside the networks. A voice keeps its
// gain (gain, for the trim gainDb) while the trim holds.
inline void runGains (const StoneControls* controls, int n, float (&gainDb)[2], float (&gain)[2], float* gainL,
                      float* gainR) noexcept
{
    float series[StoneUnit::maxRun];
    bool moving = false;
    for (int j = 0; j < n; ++j)
        moving = moving || controls[j].gainDb != gainDb[0] || controls[j].gainDb != gainDb[1];
    if (moving)
        StoneUnit::voiceGains (controls, series, n);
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
}

// One sample of both voices within the bound of StoneNetwork.md, step 4: the
// solve in the fraction form (steps 5 and 6) in double precision, the states
// moved as in step 7. lastWide is the network's output, unrounded.
template <typename Network>
VORLEN_SIMD_INLINE Float4 runInside (Network network, const PairLanes& p, Float4 (&s)[StoneUnit::stages],
                                     Double2& lastWide, float feedback) noexcept
{
    const auto wide = [] (Float4 v) { return Double2 { (double) v[0], (double) v[1] }; };
    FractionLanes q;
    q.x = wide (p.x);
    q.a = wide (p.a);
    q.a9 = q.a * simd::splat<Double2> (1.0 / 9.0);
    q.a83 = q.a * simd::splat<Double2> (8.0 / 3.0);
    for (int i = 0; i < StoneUnit::stages; ++i)
        q.bs[i] = wide (p.bs[i]);

    Double2 e[StoneUnit::stages];
    const Double2 out = network (q, lastWide, (double) feedback, e);
    lastWide = out;
    for (int i = 0; i < StoneUnit::stages; ++i)
    {
        const Float4 ei { (float) e[i][0], (float) e[i][1], (float) e[i][0], (float) e[i][1] };
        const Float4 vv = (ei - s[i]) * p.G;
        s[i] = (s[i] + vv) + vv;
    }
    return Float4 { (float) out[0], (float) out[1], (float) out[0], (float) out[1] };
}

// One sample of both voices where a stage input may pass the limit: the float
// form with the limit at every stage (steps 1 to 3 and 6).
inline Float4 runOutside (PairLanes& p, Float4 (&s)[StoneUnit::stages], Float4 lastOut, float feedback) noexcept
{
    p.a9 = p.a * simd::splat<Float4> (1.0f / 9.0f);
    p.a83 = p.a * simd::splat<Float4> (8.0f / 3.0f);
    for (int i = 0; i < StoneUnit::stages; ++i)
        p.s[i] = s[i];
    const Float4 w = solveAndRun (p, lastOut, feedback);
    for (int i = 0; i < StoneUnit::stages; ++i)
        s[i] = p.s[i];
    return w;
}

// What a run carries from sample to sample, and what it reads and writes.
struct PairRun
{
    Float4 s[StoneUnit::stages];
    Float4 lastOut, prevMix, prevOut, dc;
    // The network's last output as the next sample's solve starts from it,
    // carried unrounded within the run: the float rounding would only add to
    // what the next sample waits for, and moves the result by far less than
    // the solve's own tolerance.
    Double2 lastWide;
    DoublePair shelfS1, shelfS2;
    const BiquadSection* shelf;   // the coefficients both shelves share
    const float *xL, *xR, *GL, *GR, *gainL, *gainR;
    const StoneControls* controls;
    float *outL, *outR;
};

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

using InsideNetwork = Double2 (*) (const FractionLanes&, Double2, double, Double2 (&)[StoneUnit::stages]) noexcept;

// The run's samples one after another: each sample's network in the fraction
// form where the bound holds, in the float form where it may not, then the
// voices' mix, DC blocker, gain and output shelves.
// Built plain for both networks, each called directly, not through a pointer.
template <InsideNetwork solveInside>
void runSamples (PairRun& run, int n) noexcept
{
    Float4 s[StoneUnit::stages];
    for (int i = 0; i < StoneUnit::stages; ++i)
        s[i] = run.s[i];
    Float4 lastOut = run.lastOut, prevMix = run.prevMix, prevOut = run.prevOut;
    const Float4 dc = run.dc;
    Double2 lastWide = run.lastWide;
    DoublePair shelfS1 = run.shelfS1, shelfS2 = run.shelfS2;
    const BiquadSection& shelf = *run.shelf;
    const float *xL = run.xL, *xR = run.xR, *GL = run.GL, *GR = run.GR, *gainL = run.gainL, *gainR = run.gainR;
    const StoneControls* controls = run.controls;
    float *outL = run.outL, *outR = run.outR;

    for (int j = 0; j < n; ++j)
    {
        const StoneControls& c = controls[j];
        PairLanes p;
        p.x = Float4 { xL[j], xR[j], xL[j], xR[j] };
        p.G = Float4 { GL[j], GR[j], GL[j], GR[j] };
        p.a = simd::splat<Float4> (2.0f) * p.G - simd::splat<Float4> (1.0f);
        const Float4 b = simd::splat<Float4> (2.0f) * (simd::splat<Float4> (1.0f) - p.G);
        Float4 largestState = simd::splat<Float4> (0.0f);
        for (int i = 0; i < StoneUnit::stages; ++i)
        {
            p.bs[i] = b * s[i];
            largestState = simd::max (largestState, simd::abs (s[i]));
        }

        // The bound of StoneNetwork.md, step 4: with G <= 1/2 and every state within
        // +-1 the limit past the first stage changes nothing, so it is skipped.
        const bool inside = GL[j] <= 0.5f && GR[j] <= 0.5f && largestState[0] <= 1.0f
                            && largestState[1] <= 1.0f;
        Float4 w;
        if (inside)
            w = runInside (solveInside, p, s, lastWide, c.feedback);
        else
        {
            w = runOutside (p, s, lastOut, c.feedback);
            lastWide = Double2 { (double) w[0], (double) w[1] };
        }
        lastOut = w;

        const Float4 mix = simd::splat<Float4> (c.wet) * w + simd::splat<Float4> (c.dry) * p.x;
        const Float4 o = dc * prevOut + (mix - prevMix);
        prevMix = mix;
        prevOut = o;

        // The output shelves beside the networks: their short chain fits in what
        // the solve leaves idle. Each lane rounds as BiquadSection::process.
        const DoublePair voice { (double) (o[0] * gainL[j]), (double) (o[1] * gainR[j]) };
        const DoublePair y = shelf.b0 * voice + shelfS1;
        shelfS1 = shelf.b1 * voice - shelf.a1 * y + shelfS2;
        shelfS2 = shelf.b2 * voice - shelf.a2 * y;
        outL[j] = (float) y[0];
        outR[j] = (float) y[1];
    }

    for (int i = 0; i < StoneUnit::stages; ++i)
        run.s[i] = s[i];
    run.lastOut = lastOut, run.prevMix = prevMix, run.prevOut = prevOut;
    run.lastWide = lastWide;
    run.shelfS1 = shelfS1, run.shelfS2 = shelfS2;
}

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
    PairRun run;
    for (int i = 0; i < stages; ++i)
        run.s[i] = pair (left.s[i], right.s[i]);
    run.lastOut = pair (left.lastOut, right.lastOut);
    run.lastWide = Double2 { (double) left.lastOut, (double) right.lastOut };
    run.prevMix = pair (left.prevMix, right.prevMix);
    run.prevOut = pair (left.prevOut, right.prevOut);
    run.dc = pair (ua.dcCoefficient, ub.dcCoefficient);
    float gainDb[2] { left.gainDbCached, right.gainDbCached };
    float gain[2] { left.gain, right.gain };
    float gainL[maxRun], gainR[maxRun];
    runGains (controls, n, gainDb, gain, gainL, gainR);
    run.shelfS1 = DoublePair { shelfL.s1, shelfR.s1 };
    run.shelfS2 = DoublePair { shelfL.s2, shelfR.s2 };
    run.shelf = &shelfL;
    run.xL = xL, run.xR = xR, run.GL = GL, run.GR = GR, run.gainL = gainL, run.gainR = gainR;
    run.controls = controls;
    run.outL = outL, run.outR = outR;

    if (simd::wideChosen())
        runSamples<fused::solveInside> (run, n);
    else
        runSamples<plain::solveInside> (run, n);

    shelfL.s1 = run.shelfS1[0], shelfR.s1 = run.shelfS1[1];
    shelfL.s2 = run.shelfS2[0], shelfR.s2 = run.shelfS2[1];

    StoneVoice* voice[2] { &left, &right };
    const float lastG[2] { GL[n - 1], GR[n - 1] };
    for (int v = 0; v < 2; ++v)
    {
        for (int i = 0; i < stages; ++i)
        {
            voice[v]->s[i] = run.s[i][v];
            voice[v]->G[i] = lastG[v];
        }
        voice[v]->lastOut = run.lastOut[v];
        voice[v]->prevMix = run.prevMix[v];
        voice[v]->prevOut = run.prevOut[v];
        voice[v]->gainDbCached = gainDb[v];
        voice[v]->gain = gain[v];
    }
}
} // namespace vorlen
