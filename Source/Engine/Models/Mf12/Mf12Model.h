#pragma once

// MF12 in the engine: one unit per channel, stepped as a pair.

#include "Engine/Models/Mf12/Mf12Unit.h"
#include "Engine/Models/ModelSupport.h"

namespace vorlen
{
class Mf12Model
{
public:
    // +5.2 dB: one float ulp above the rounded 10^(5.2 / 20).
    static constexpr float outputGain = 1.8197009563446045f;
    // The colour trim: up 1.5 dB at half colour and beyond, against the level
    // the unit takes off as its feedback rises.
    static float colourDecibels (float colour) noexcept { return 1.5f * std::min (2.0f * colour, 1.0f); }

    void prepare (double sampleRate, int /*maximumBlockSize*/) noexcept
    {
        unitA.prepare (sampleRate);
        unitB.prepare (sampleRate);
    }
    void reset() noexcept
    {
        unitA.reset();
        unitB.reset();
    }
    // The units take the rate in Hz as it is.
    void followRate (double hz, bool, float) noexcept { rateHz = hz; }

    double leftPhase() const noexcept { return unitA.getPhase(); }
    double rightPhase() const noexcept { return unitB.getPhase(); }
    void setLeftPhase (double x) noexcept { unitA.setPhase (x); }
    void setRightPhase (double x) noexcept { unitB.setPhase (x); }

    using Knobs = NoKnobs;
    Knobs knobFollower() const noexcept { return {}; }
    void knobsFollowed (const Knobs&, int, int, int, const float*, const float*) noexcept {}

    void step (int, float xL, float xR, float depth, float colour, float& wetL, float& wetR) noexcept
    {
        const double sweepRange = Mf12Unit::sweepRangeFor (depth);
        const double feedback = Mf12Unit::feedbackFor (colour);
        Mf12Unit::stepPair (unitA, unitB, xL, xR, rateHz, sweepRange, feedback, wetL, wetR);
    }

    template <class Run>
    void run (Run& r, int begin, int end) noexcept
    {
        runEachSample (*this, r, begin, end);
    }

    const Mf12Unit& left() const noexcept { return unitA; }
    const Mf12Unit& right() const noexcept { return unitB; }

private:
    Mf12Unit unitA, unitB;
    double rateHz = 0.0;
};
} // namespace vorlen
