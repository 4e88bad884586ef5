// STONE's phases and stage coefficients for a run of samples: the engine's path.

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
    const auto steps = [] (const StoneUnit& u, const float* c, const float* r, float* step, int count) {
        int i = 0;
        for (; i + 4 <= count; i += 4)
            simd::store (step + i,
                         phaseStep (simd::load<Float4> (r + i), simd::load<Float4> (c + i), u.synced, u.sampleRate));
        for (; i < count; ++i)
            step[i] = phaseStep (r[i], c[i], u.synced, u.sampleRate);
    };
    // wrapPhase ((double) p + c) as the engine's correction takes it. The sum
    // nearly always lies in [0, 1), where it is its own fraction: a branch the
    // processor predicts keeps the floor (without SSE4.1 a long chain of
    // conversions) off the chain every following sample waits for.
    const auto moved = [] (float p, double c) {
        const double x = (double) p + c;
        return (float) (x >= 0.0 && x < 1.0 ? x : wrapPhase (x));
    };
    // As in advanceTriangle, without its branches (triangleWithin): within
    // [0, 1) the phase is its own fraction (p - 0 is p); phases outside it take
    // the floor, one at a time.
    const auto triangle = [] (float p) {
        return triangleWithin (p >= 0.0f && p < 1.0f ? p : p - std::floor (p));
    };
    const auto triangles = [&] (const float* phases, float* out, int count) {
        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            const Float4 f = simd::load<Float4> (phases + i);
            if (simd::all ((f >= simd::splat<Float4> (0.0f)) & (f < simd::splat<Float4> (1.0f))))
                simd::store (out + i, triangleWithin (f));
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
        if (! sameStep)
            steps (b, colour + done, rate + done, stepB, count);
        const float* stepsB = sameStep ? stepA : stepB;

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
            pB = pB + stepsB[i];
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
} // namespace vorlen
