#pragma once

// STONE in the engine: a unit per channel (each running one voice), the
// output shelf, and a run that moves the phases a chunk ahead of the networks.

#include "Engine/Models/ModelInfo.h"
#include "Engine/Models/ModelSupport.h"
#include "Engine/Models/Stone/StoneUnit.h"
#include "Engine/Simd/Simd.h"

#include <algorithm>
#include <vector>

namespace vorlen
{
class StoneModel
{
public:
    static constexpr ModelInfo info { "STONE", "stone", 2, 2 };
    static constexpr float outputGain = 1.6788040399551392f;   // +4.5 dB, 10^(4.5 / 20) rounded to float
    // No colour trim outside the voices: theirs follows the colour inside the unit.
    static float colourDecibels (float) noexcept { return 0.0f; }

    void prepare (double sampleRate, int maximumBlockSize);
    void reset() noexcept;
    // A tempo-locked rate (synced): colour no longer slows the LFO.
    void followRate (double hz, bool synced, float) noexcept
    {
        // Written only when it changes: a store to a bool may alias anything,
        // so one every sample would make the run reload what it holds.
        if (synced != unitA.isSynced())
        {
            unitA.setSynced (synced);
            unitB.setSynced (synced);
        }
        if (hz == rateFor)
            return;
        rateFor = hz;
        unitA.setRate ((float) hz);
        unitB.setRate ((float) hz);
    }

    double leftPhase() const noexcept { return (double) unitA.getPhase(); }
    double rightPhase() const noexcept { return (double) unitB.getPhase(); }
    void setLeftPhase (double x) noexcept { unitA.setPhase ((float) wrapPhase (x)); }
    void setRightPhase (double x) noexcept { unitB.setPhase ((float) wrapPhase (x)); }

    using Knobs = NoKnobs;
    Knobs knobFollower() const noexcept { return {}; }
    // The working values for the samples the knobs moved through, all at once
    // (several samples at a time); the samples after them hold the last.
    void knobsFollowed (const Knobs&, int begin, int moved, int end, const float* depth, const float* colour) noexcept
    {
        if (moved <= begin)
            return;
        auto* c = controlsPerSample.data();
        StoneUnit::controlsRun (depth + begin, colour + begin, c + begin, moved - begin);
        std::fill (c + moved, c + end, c[moved - 1]);
    }

    template <class Run>
    void run (Run& r, int begin, int end) noexcept;

    const StoneUnit& left() const noexcept { return unitA; }
    const StoneUnit& right() const noexcept { return unitB; }
    const BiquadSection& leftShelf() const noexcept { return shelfL; }

private:
    StoneUnit unitA, unitB;
    BiquadSection shelfL, shelfR;   // the same coefficients, separate states
    double rateFor = -1.0;
    std::vector<StoneControls> controlsPerSample;

    // What the phase pass changes in the model, so a reset inside a chunk can take it back.
    struct Phases
    {
        double rateFor;
        float phaseA, phaseB, rateA, rateB;
    };
    Phases phases() const noexcept
    {
        return { rateFor, unitA.getPhase(), unitB.getPhase(), unitA.getRate(), unitB.getRate() };
    }
    void restore (const Phases& p) noexcept
    {
        rateFor = p.rateFor;
        unitA.setPhase (p.phaseA);
        unitB.setPhase (p.phaseB);
        unitA.setRate (p.rateA);
        unitB.setRate (p.rateB);
    }

    template <class Run>
    void phasePass (Run& r, int begin, int end, float* triangleA, float* triangleB) noexcept;
};

//==============================================================================
template <class Run>
void StoneModel::phasePass (Run& r, int begin, int end, float* triangleA, float* triangleB) noexcept
{
    // Most of the time only the phases, the rate and the tempo correction move,
    // the spread at rest. Then the rate and the correction are followed first,
    // for the whole run, and the units step their phases side by side, with the
    // same values as the loop below.
    if (r.spreadAtRest() && ! r.resyncPending() && unitA.getRate() == unitB.getRate() && end - begin <= StoneUnit::maxRun)
    {
        alignas (simd::runAlignment) float rate[StoneUnit::maxRun];
        alignas (simd::runAlignment) double correction[StoneUnit::maxRun];
        const int corrected = r.corrections (correction, end - begin);

        if (r.freeRunning())
        {
            // The free rate for the whole run first, then what followRate makes of it.
            alignas (simd::runAlignment) double hz[StoneUnit::maxRun];
            r.followFreeRate (r.speed + begin, end - begin, hz);
            for (int i = 0; i < end - begin; ++i)
            {
                r.setRate (hz[i]);
                rate[i] = unitA.getRate();
            }
        }
        else
            for (int i = begin; i < end; ++i)
            {
                r.followSpeed (r.speed[i]);
                rate[i - begin] = unitA.getRate();
            }
        StoneUnit::advanceTriangles (unitA, unitB, r.colour + begin, rate, triangleA, triangleB, end - begin,
                                     correction, corrected);
        return;
    }

    for (int i = begin; i < end; ++i)
    {
        r.move (r.speed[i]);
        const float colour = r.colour[i];
        triangleA[i - begin] = unitA.advanceTriangle (colour);
        triangleB[i - begin] = unitB.advanceTriangle (colour);
        r.resyncIfPending();
    }
}

// The phases move sample by sample as in every model's run, but a chunk ahead
// of the networks, so the stage coefficients of the whole chunk are worked out
// together and each sample's network starts at once. Nothing the networks
// compute feeds back into the phases, except a reset after a non-finite
// result, which takes the phases back to that sample.
template <class Run>
void StoneModel::run (Run& r, int begin, int end) noexcept
{
    constexpr int chunk = StoneUnit::maxRun;
    alignas (simd::runAlignment) float triangleA[chunk], triangleB[chunk], coefficientA[chunk], coefficientB[chunk];

    for (int b = begin; b < end;)
    {
        const int e = std::min (end, b + chunk);
        const auto lfoAtStart = r.save();
        const Phases atStart = phases();
        phasePass (r, b, e, triangleA, triangleB);
        StoneUnit::stageCoefficients (unitA, unitB, triangleA, triangleB, r.depth + b, coefficientA, coefficientB,
                                      e - b);

        alignas (simd::runAlignment) float wetL[chunk], wetR[chunk];
        StoneUnit::runPairOn (unitA, unitB, r.inL + b, r.inR + b, coefficientA, coefficientB,
                              controlsPerSample.data() + b, shelfL, shelfR, wetL, wetR, e - b);
        // Nearly always every result of the chunk is finite: checked first (an
        // integer reduction, four samples at a time), the mix then runs without
        // a test per sample, several samples at a time.
        int nonFinite = 0;
        for (int j = 0; j < e - b; ++j)
            nonFinite |= (int) isNonFinite (wetL[j]) | (int) isNonFinite (wetR[j]);
        int i = b;
        if (nonFinite == 0)
        {
            r.mixRun (b, e, wetL, wetR);
            i = e;
        }
        while (i < e && ! isNonFinite (wetL[i - b]) && ! isNonFinite (wetR[i - b]))
        {
            r.mix (i, r.inL[i], r.inR[i], wetL[i - b], wetR[i - b]);
            ++i;
        }
        if (i < e)
        {
            // The networks and the shelves ran on past this sample; the reset
            // below clears what they left, and the next chunk starts after it.
            r.restore (lfoAtStart);
            restore (atStart);
            phasePass (r, b, i + 1, triangleA, triangleB);
            r.resetModel();
            r.resyncIfPending();
            r.mix (i, r.inL[i], r.inR[i], 0.0f, 0.0f);
            ++i;
        }
        b = i;
    }
}
} // namespace vorlen
