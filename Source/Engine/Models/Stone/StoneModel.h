#pragma once

// STONE in the engine: a unit per channel (each running one voice), the
// output shelf, and a process that moves the phases a chunk ahead of the networks.

#include "Engine/Models/ModelInfo.h"
#include "Engine/Models/ModelInputs.h"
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

    // The knobs on the voices' working values.
    using Controls = StoneControls;
    static Controls controlsFor (float depth, float colour) noexcept { return StoneUnit::controlsFor (depth, colour); }

    void prepare (double sampleRate, int maximumBlockSize);
    void reset() noexcept;

    double leftPhase() const noexcept { return (double) unitA.getPhase(); }
    double rightPhase() const noexcept { return (double) unitB.getPhase(); }
    void setLeftPhase (double x) noexcept { unitA.setPhase ((float) wrapPhase (x)); }
    void setRightPhase (double x) noexcept { unitB.setPhase ((float) wrapPhase (x)); }

    void process (const ModelInputs& in, int begin, int end) noexcept;

    const StoneUnit& left() const noexcept { return unitA; }
    const StoneUnit& right() const noexcept { return unitB; }
    const BiquadSection& leftShelf() const noexcept { return shelfL; }

private:
    StoneUnit unitA, unitB;
    BiquadSection shelfL, shelfR;   // the same coefficients, separate states
    double rateFor = -1.0;
    std::vector<StoneControls> controlsPerSample;

    // A tempo-locked rate (synced): colour no longer slows the LFO.
    void followRate (double hz, bool synced) noexcept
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

    void knobsFor (const ModelInputs& in, int begin, int end) noexcept;
    void phasePass (const ModelInputs& in, int begin, int end, float* triangleA, float* triangleB) noexcept;
};
} // namespace vorlen
