#include "Engine/StoneUnit.h"

#include <algorithm>
#include <emmintrin.h>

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
typedef float Float4 __attribute__ ((vector_size (16)));
typedef int Int4 __attribute__ ((vector_size (16)));

Float4 splat (float x) noexcept { return Float4 { x, x, x, x }; }

// Short polynomials for the stage coefficient, fitted for the least relative
// error over the range each one sees (worst cases from the fit: sine 7.7e-9 for
// |x| <= pi/2, cosine 7.2e-11 for 0 <= x <= 1.42, e^r 1.9e-9 for |r| <= ln 2 / 2),
// all under a float's own rounding.
Float4 sine (Float4 x) noexcept
{
    const Float4 x2 = x * x;
    Float4 p = splat (2.6083803938425909e-6f);
    p = p * x2 + splat (-1.9810745152296083e-4f);
    p = p * x2 + splat (8.3330797579463864e-3f);
    p = p * x2 + splat (-1.6666659715951634e-1f);
    p = p * x2 + splat (9.9999999805816497e-1f);
    return x * p;
}

Float4 cosine (Float4 x) noexcept
{
    const Float4 x2 = x * x;
    Float4 p = splat (-2.6352407772600728e-7f);
    p = p * x2 + splat (2.4775326487785909e-5f);
    p = p * x2 + splat (-1.3888627210218996e-3f);
    p = p * x2 + splat (4.1666655135446595e-2f);
    p = p * x2 + splat (-4.9999999825432895e-1f);
    p = p * x2 + splat (9.9999999997305333e-1f);
    return p;
}

// e^x for the sweep's range (x about 4 .. 10; any |x| < 80 works): x = n ln 2 + r
// with |r| <= ln 2 / 2 (ln 2 split in two so n ln 2 is exact), then e^r.
Float4 exponential (Float4 x) noexcept
{
    const Float4 y = x * splat (1.44269504088896341f) + splat (0.5f);
    Float4 nf = __builtin_convertvector (__builtin_convertvector (y, Int4), Float4);
    nf += __builtin_convertvector (nf > y, Float4);   // truncation to floor: a true lane is -1
    const Float4 r = (x - nf * splat (0.693359375f)) - nf * splat (-2.12194440e-4f);
    Float4 p = splat (0.00138294244355815f);
    p = p * r + splat (0.00837477450812365f);
    p = p * r + splat (0.04166835815371076f);
    p = p * r + splat (0.16666420796762468f);
    p = p * r + splat (0.4999999149164851f);
    p = p * r + splat (1.0000000361336583f);
    p = p * r + splat (1.0000000005921645f);
    const Int4 scale = (__builtin_convertvector (nf, Int4) + 127) << 23;
    return p * (Float4) scale;
}
} // namespace

void StoneUnit::stageCoefficients (const StoneUnit& ua, const StoneUnit& ub, const float* triangleA, const float* triangleB,
                                   const float* depth, float* GA, float* GB, int n) noexcept
{
    // The same float steps as stageCoefficient, with the library calls replaced
    // (and the division by the rate a multiplication, within an ulp).
    const auto coefficient = [] (const StoneUnit& u, Float4 t, Float4 dp) {
        const Float4 lfo = sine (t * splat (1.57079632679f)) * splat (0.45f) + t * splat (0.55f);
        const Float4 p = (splat (2.0f) * dp * splat (0.5f)) * lfo + splat (0.5f);
        const Float4 f = exponential (p * splat (u.lnRatio) + splat (u.lnFMin));
        const Float4 limited = f < splat (u.freqLimit) ? f : splat (u.freqLimit);
        const Float4 theta = limited * splat (3.14159265358979f / u.sampleRate);
        // tan / (tan + 1) = sin / (sin + cos): no pole, one division.
        const Float4 s = sine (theta);
        return s / (s + cosine (theta));
    };
    const auto load = [] (const float* from, int count) {
        Float4 v = splat (0.0f);
        if (count == 4)
            __builtin_memcpy (&v, from, sizeof v);
        else
            for (int j = 0; j < count; ++j)
                v[j] = from[j];
        return v;
    };
    const auto store = [] (float* to, Float4 v, int count) {
        if (count == 4)
            __builtin_memcpy (to, &v, sizeof v);
        else
            for (int j = 0; j < count; ++j)
                to[j] = v[j];
    };

    // The two units side by side: two independent chains of polynomials keep the
    // processor busy where one would wait on its own results.
    for (int i = 0; i < n; i += 4)
    {
        const int count = std::min (4, n - i);
        const Float4 dp = load (depth + i, count);
        const Float4 gA = coefficient (ua, load (triangleA + i, count), dp);
        const Float4 gB = coefficient (ub, load (triangleB + i, count), dp);
        store (GA + i, gA, count);
        store (GB + i, gB, count);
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
    return _mm_min_ps (splat (3.0f), _mm_max_ps (splat (-3.0f), u));
}

// sat (w) = w (w^2 + 27) / (9 w^2 + 27) = w / 9 + (8/3) w / (w^2 + 3), so a stage's
// output a sat (w) + b s is (a/9) w + b s + (8a/3) w / (w^2 + 3): the division waits
// only for w^2 + 3 and everything else runs beside it.
Float4 stageOutput (const PairLanes& p, int i, Float4 w) noexcept
{
    return (p.a9 * w + p.bs[i]) + p.a83 * w / (w * w + splat (3.0f));
}

Float4 saturated (Float4 w) noexcept
{
    return w * (w * w + splat (27.0f)) / (splat (9.0f) * w * w + splat (27.0f));
}

// The network's output for input y with the present states, and its slope, the
// product over the stages of a (1 - e^2) with e = sat (w). With z = w^2,
// 1 - sat (w)^2 = (9 - z)^3 / (81 (z + 3)^2), so the slope is a^4 / 81^4 times
// the ratio of two products that need no division; z + 3 is the stage's own
// divisor.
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
            // y - r / max (1 - k slope, 1/4), with slope = above / below written out.
            Float4 above, below;
            const Float4 v = networkOutput (p, y, above, below);
            const Float4 r = (y - p.x) - kk * v;
            y = y - r * below / _mm_max_ps (below - kSlope * above, splat (0.25f) * below);
        }
    }

    Float4 w = y;
    for (int i = 0; i < StoneUnit::stages; ++i)
    {
        const Float4 u = limited (w);
        const Float4 e = saturated (u);
        const Float4 vv = (e - p.s[i]) * p.G;
        p.s[i] = (p.s[i] + vv) + vv;
        w = stageOutput (p, i, u);
    }
    return w;
}

//==============================================================================
// The same solve where every stage input past the first is known to stay within
// the limit (see runPairOn). There each stage is a rational map, so the network
// carries its value as a fraction N / D in double precision and divides once at
// its end: a stage waits on multiplies and adds only. From u = N / D,
//   T = N^2 + 3 D^2,  N' = ((a/9) N + b s D) T + (8a/3) N D^2,  D' = D T,
// which is (a/9) u + b s + (8a/3) u / (u^2 + 3) again. D stays below 12^40 after
// four stages, far inside the double range.
typedef double Double2 __attribute__ ((vector_size (16)));

Double2 splat2 (double x) noexcept { return Double2 { x, x }; }

struct FractionLanes
{
    Double2 x, a9, a83, bs[StoneUnit::stages];
};

Double2 limited2 (Double2 u) noexcept
{
    return _mm_min_pd (splat2 (3.0), _mm_max_pd (splat2 (-3.0), u));
}

// A stage's input as a fraction N / D and what both the stage and its slope use.
struct StageInput
{
    Double2 N, D, NN, DD, T;   // T = N^2 + 3 D^2; the output's D is D T

    StageInput (Double2 n, Double2 d) noexcept : N (n), D (d), NN (n * n), DD (d * d), T (NN + splat2 (3.0) * DD) {}
};

// The first stage's input is a plain value (D = 1).
StageInput firstInput (Double2 u) noexcept { return StageInput (u, splat2 (1.0)); }

void runStage (const FractionLanes& p, int i, const StageInput& in, Double2& N, Double2& D) noexcept
{
    N = (p.a9 * in.N + p.bs[i] * in.D) * in.T + p.a83 * in.N * in.DD;
    D = in.D * in.T;
}

// One Newton step. A stage's slope factor 1 - sat (u)^2 = (9 - u^2)^3 / (81 (u^2 + 3)^2)
// is (9 D^2 - N^2)^3 / (81 D^2 T^2) in the fraction, and D^2 T^2 is the square of the
// stage's output D. The factors are kept as a product above and a product below (far
// inside the double range: D < 12^40), and the whole step divides once.
Double2 newtonStep (const FractionLanes& p, Double2 y, Double2 k, Double2 kSlope) noexcept
{
    Double2 N, D, above = splat2 (1.0), below = splat2 (1.0);
    StageInput in = firstInput (limited2 (y));
    for (int i = 0; i < StoneUnit::stages; ++i)
    {
        const Double2 t = splat2 (9.0) * in.DD - in.NN;
        above *= t * t * t;
        runStage (p, i, in, N, D);
        if (i + 1 < StoneUnit::stages)
        {
            below *= D * D;
            in = StageInput (N, D);
        }
    }

    // y - r / max (1 - k slope, 1/4) with r = (y - x) - k N / D; the last factor's
    // D^2 T^2 is the output's D^2. Multiplied through by D^2 and by below.
    const Double2 out2 = D * D;
    const Double2 numerator = ((y - p.x) * D - k * N) * D * below;
    return y - numerator / _mm_max_pd (out2 * below - kSlope * above, splat2 (0.25) * out2 * below);
}

Float4 solveAndRunInside (PairLanes& f, Float4 lastOut, float k) noexcept
{
    FractionLanes p;
    p.x = Double2 { (double) f.x[0], (double) f.x[1] };
    p.a9 = Double2 { (double) f.a[0], (double) f.a[1] } * splat2 (1.0 / 9.0);
    p.a83 = Double2 { (double) f.a[0], (double) f.a[1] } * splat2 (8.0 / 3.0);
    for (int i = 0; i < StoneUnit::stages; ++i)
        p.bs[i] = Double2 { (double) f.bs[i][0], (double) f.bs[i][1] };

    Double2 y = p.x;
    if (k != 0.0f)
    {
        const Double2 kk = splat2 ((double) k);
        const Double2 a = Double2 { (double) f.a[0], (double) f.a[1] };
        const Double2 kSlope = kk * (a * a) * (a * a) * splat2 (1.0 / 43046721.0);   // k a^4 / 81^4
        y = kk * Double2 { (double) lastOut[0], (double) lastOut[1] } + p.x;
        y = newtonStep (p, y, kk, kSlope);
        y = newtonStep (p, y, kk, kSlope);
    }

    // The network for real. Each stage's saturator value (for its state) is
    // e = N (N^2 + 27 D^2) / (9 D T), and D T is that stage's output D; as every
    // output D is the last one over the later stages' T, one division serves all
    // but the first (which has its own, early, for the next sample's first stage).
    const Double2 u = limited2 (y);
    Double2 e[StoneUnit::stages], T[StoneUnit::stages], N, D;
    e[0] = u * (u * u + splat2 (27.0)) / (splat2 (9.0) * u * u + splat2 (27.0));
    StageInput in = firstInput (u);
    for (int i = 0; i < StoneUnit::stages; ++i)
    {
        e[i] = i == 0 ? e[0] : in.N * (in.NN + splat2 (27.0) * in.DD) * splat2 (1.0 / 9.0);
        T[i] = in.T;
        runStage (p, i, in, N, D);
        if (i + 1 < StoneUnit::stages)
            in = StageInput (N, D);
    }
    // The output divides on its own: it is what the next sample waits for.
    const Double2 w = N / D;
    const Double2 inverse = splat2 (1.0) / D;
    Double2 overOutput = inverse;   // 1 / (output D of stage i)
    for (int i = StoneUnit::stages - 1; i >= 1; --i)
    {
        e[i] *= overOutput;
        overOutput *= T[i];
    }

    for (int i = 0; i < StoneUnit::stages; ++i)
    {
        const Float4 ei { (float) e[i][0], (float) e[i][1], (float) e[i][0], (float) e[i][1] };
        const Float4 vv = (ei - f.s[i]) * f.G;
        f.s[i] = (f.s[i] + vv) + vv;
    }
    return Float4 { (float) w[0], (float) w[1], (float) w[0], (float) w[1] };
}
} // namespace

void StoneUnit::runPairOn (StoneUnit& ua, StoneUnit& ub, float xL, float xR, float GL, float GR,
                           const StoneControls& c, float& outL, float& outR) noexcept
{
    runPairOn (ua, ub, &xL, &xR, &GL, &GR, &c, &outL, &outR, 1);
}

void StoneUnit::runPairOn (StoneUnit& ua, StoneUnit& ub, const float* xL, const float* xR, const float* GL,
                           const float* GR, const StoneControls* controls, float* outL, float* outR, int n) noexcept
{
    if (n <= 0)
        return;

    // The two voices' state stays in SIMD registers for the whole run.
    StoneVoice& left = ua.voices[0];
    StoneVoice& right = ub.voices[1];
    const auto pair = [] (float l, float r) { return Float4 { l, r, l, r }; };
    Float4 s[stages];
    for (int i = 0; i < stages; ++i)
        s[i] = pair (left.s[i], right.s[i]);
    Float4 lastOut = pair (left.lastOut, right.lastOut);
    Float4 prevMix = pair (left.prevMix, right.prevMix);
    Float4 prevOut = pair (left.prevOut, right.prevOut);
    const Float4 dc = pair (ua.dcCoefficient, ub.dcCoefficient);
    float gainDb[2] { left.gainDbCached, right.gainDbCached };
    float gain[2] { left.gain, right.gain };
    const Float4 magnitude = (Float4) Int4 { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };

    for (int j = 0; j < n; ++j)
    {
        const StoneControls& c = controls[j];
        PairLanes p;
        p.x = pair (xL[j], xR[j]);
        p.G = pair (GL[j], GR[j]);
        p.a = splat (2.0f) * p.G - splat (1.0f);
        const Float4 b = splat (2.0f) * (splat (1.0f) - p.G);
        p.a9 = p.a * splat (1.0f / 9.0f);
        p.a83 = p.a * splat (8.0f / 3.0f);
        Float4 largestState = splat (0.0f);
        for (int i = 0; i < stages; ++i)
        {
            p.s[i] = s[i];
            p.bs[i] = b * s[i];
            largestState = _mm_max_ps (largestState, _mm_and_ps (s[i], magnitude));
        }

        // With G <= 1/2 and every state within +-1, a stage output a sat (w) + b s is
        // within |a| + b = 3 - 4G <= 3 and the next state (1 - 2G) s + 2G sat (w) within
        // +-1 again: the limit past the first stage changes nothing, so it is skipped.
        const bool inside = GL[j] <= 0.5f && GR[j] <= 0.5f && largestState[0] <= 1.0f && largestState[1] <= 1.0f;
        const Float4 w = inside ? solveAndRunInside (p, lastOut, c.feedback) : solveAndRun (p, lastOut, c.feedback);
        for (int i = 0; i < stages; ++i)
            s[i] = p.s[i];
        lastOut = w;

        const Float4 mix = splat (c.wet) * w + splat (c.dry) * p.x;
        const Float4 o = dc * prevOut + (mix - prevMix);
        prevMix = mix;
        prevOut = o;

        for (int v = 0; v < 2; ++v)
            if (c.gainDb != gainDb[v])
            {
                gainDb[v] = c.gainDb;
                gain[v] = v > 0 && gainDb[0] == c.gainDb ? gain[0] : std::pow (10.0f, c.gainDb / 20.0f);
            }
        outL[j] = o[0] * gain[0];
        outR[j] = o[1] * gain[1];
    }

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
} // namespace vorlen
