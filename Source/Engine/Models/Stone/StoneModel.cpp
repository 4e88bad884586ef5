#include "Engine/Models/Stone/StoneModel.h"

namespace vorlen
{
void StoneModel::prepare (double sampleRate, int maximumBlockSize)
{
    unitA.prepare (sampleRate, StoneUnit::Mode::leftVoice);
    unitB.prepare (sampleRate, StoneUnit::Mode::rightVoice);

    // The output shelf: the cookbook low shelf at 60 Hz, -4 dB, slope 1 (at
    // slope 1 the cookbook's Q term is the square root of 2).
    constexpr double cornerRadiansPerSecond = 376.99111843077515;   // 2 pi x 60 Hz
    const double w0 = cornerRadiansPerSecond / sampleRate;
    const double A = std::pow (10.0, -0.1);   // 10^(gain dB / 40), gain -4 dB
    const double cw = std::cos (w0);
    const double beta = 2.0 * std::sqrt (A) * std::sin (w0) / 1.4142135623730951;
    const double a0 = (A + 1.0) + (A - 1.0) * cw + beta;
    for (auto* shelf : { &shelfL, &shelfR })
    {
        shelf->b0 = A * ((A + 1.0) - (A - 1.0) * cw + beta) / a0;
        shelf->b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cw) / a0;
        shelf->b2 = A * ((A + 1.0) - (A - 1.0) * cw - beta) / a0;
        shelf->a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cw) / a0;
        shelf->a2 = ((A + 1.0) + (A - 1.0) * cw - beta) / a0;
        shelf->clear();
    }

    rateFor = -1.0;
    controlsPerSample.assign ((size_t) std::max (0, maximumBlockSize), StoneControls {});
}

void StoneModel::reset() noexcept
{
    unitA.reset();
    unitB.reset();
    shelfL.clear();
    shelfR.clear();
}

// The working values for the samples the knobs moved through, all at once
// (several samples at a time); the samples after them hold the last.
void StoneModel::knobsFor (const ModelInputs& in, int begin, int end) noexcept
{
    const int moved = std::min (in.knobsAtRest, end);
    if (moved <= begin)
        return;
    auto* c = controlsPerSample.data();
    StoneUnit::controlsRun (in.depth + begin, in.colour + begin, c + begin, moved - begin);
    std::fill (c + moved, c + end, c[moved - 1]);
}

void StoneModel::phasePass (const ModelInputs& in, int begin, int end, float* triangleA, float* triangleB) noexcept
{
    // Most of the time only the phases, the rate and the tempo correction move,
    // the spread at rest. Then the units step their phases side by side, with
    // the same values as the loop below.
    if (begin >= in.slewed && (in.resyncAt < begin || in.resyncAt >= end) && unitA.getRate() == unitB.getRate()
        && end - begin <= StoneUnit::maxRun)
    {
        // The units' rate is always the last rate followed, rounded to float
        // (followRate), so the run's rates are the inputs rounded, and the
        // units take the last of them (advanceTriangles).
        alignas (simd::runAlignment) float rate[StoneUnit::maxRun];
        for (int i = begin; i < end; ++i)
            rate[i - begin] = (float) in.rateHz[i];
        rateFor = in.rateHz[end - 1];
        if (in.synced != unitA.isSynced())
        {
            unitA.setSynced (in.synced);
            unitB.setSynced (in.synced);
        }
        const int corrected = std::max (0, std::min (end, in.corrected) - begin);
        StoneUnit::advanceTriangles (unitA, unitB, in.colour + begin, rate, triangleA, triangleB, end - begin,
                                     in.correction + begin, corrected);
        return;
    }

    for (int i = begin; i < end; ++i)
    {
        nudgePhases (*this, in, i);
        followRate (in.rateHz[i], in.synced);
        const float colour = in.colour[i];
        triangleA[i - begin] = unitA.advanceTriangle (colour);
        triangleB[i - begin] = unitB.advanceTriangle (colour);
        if (i == in.resyncAt)
            resyncPhases (*this, in, i);
    }
}

// The phases move sample by sample, but a chunk ahead of the networks, so the
// stage coefficients of the whole chunk are worked out together and each
// sample's network starts at once. Nothing the networks compute feeds back
// into the phases, except a reset after a non-finite result: the phases then
// start from rest after that sample, and the next chunk starts after it.
void StoneModel::process (const ModelInputs& in, int begin, int end) noexcept
{
    constexpr int chunk = StoneUnit::maxRun;
    alignas (simd::runAlignment) float triangleA[chunk], triangleB[chunk], coefficientA[chunk], coefficientB[chunk];

    knobsFor (in, begin, end);
    for (int b = begin; b < end;)
    {
        const int e = std::min (end, b + chunk);
        phasePass (in, b, e, triangleA, triangleB);
        StoneUnit::stageCoefficients (unitA, unitB, triangleA, triangleB, in.depth + b, coefficientA, coefficientB,
                                      e - b);
        float* wetL = in.wetL + b;
        float* wetR = in.wetR + b;
        StoneUnit::runPairOn (unitA, unitB, in.inL + b, in.inR + b, coefficientA, coefficientB,
                              controlsPerSample.data() + b, shelfL, shelfR, wetL, wetR, e - b);
        // Nearly always every result of the chunk is finite: checked first (an
        // integer reduction, four samples at a time).
        int nonFinite = 0;
        for (int j = 0; j < e - b; ++j)
            nonFinite |= (int) isNonFinite (wetL[j]) | (int) isNonFinite (wetR[j]);
        if (nonFinite == 0)
        {
            b = e;
            continue;
        }
        int i = b;
        while (! isNonFinite (wetL[i - b]) && ! isNonFinite (wetR[i - b]))
            ++i;
        // The networks, the shelves and the phases ran on past sample i; the
        // reset clears them, the rate is sample i's, and the right phase
        // starts at the spread after it.
        reset();
        rateFor = -1.0;
        followRate (in.rateHz[i], in.synced);
        resyncPhases (*this, in, i);
        in.wetL[i] = in.wetR[i] = 0.0f;
        b = i + 1;
    }
}
} // namespace vorlen
