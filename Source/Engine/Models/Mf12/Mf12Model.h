#pragma once

// MF12 in the engine: one unit per channel, stepped as a pair.

#include "Engine/Models/Mf12/Mf12Unit.h"
#include "Engine/Models/ModelInfo.h"
#include "Engine/Models/ModelSupport.h"

namespace vorlen
{
class Mf12Model : public SteppedModel<Mf12Model, Mf12Unit>
{
public:
    static constexpr ModelInfo info { "MF12", "mf12", 6, 3 };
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
    // The knobs on the unit's controls: depth sets the sweep's range, colour the feedback.
    struct Controls
    {
        double sweepRange, feedback;
    };
    static Controls controlsFor (float depth, float colour) noexcept
    {
        return { Mf12Unit::sweepRangeFor (depth), Mf12Unit::feedbackFor (colour) };
    }

    // The units take the rate in Hz as it is.
    void followRate (double hz, bool, float) noexcept { rateHz = hz; }

    void step (int, float xL, float xR, float depth, float colour, float& wetL, float& wetR) noexcept
    {
        const Controls c = controlsFor (depth, colour);
        Mf12Unit::stepPair (unitA, unitB, xL, xR, rateHz, c.sweepRange, c.feedback, wetL, wetR);
    }

private:
    double rateHz = 0.0;
};
} // namespace vorlen
