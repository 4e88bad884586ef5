#pragma once

// Drives the DPLUS, BIPHA and MF12 units the way the engine does: its control
// mapping from depth and colour, its rate-cache values from a rate in Hz, and
// its routing of the two channels through a left and a right unit.

#include "Engine/Models/Bipha/BiphaUnit.h"
#include "Engine/Models/Dplus/DplusUnit.h"
#include "Engine/Models/Mf12/Mf12Unit.h"

#include <utility>

namespace vorlen::drivers
{
template <typename Unit>
struct UnitPair
{
    Unit left, right;

    void prepare (double sampleRate)
    {
        left.prepare (sampleRate);
        right.prepare (sampleRate);
    }
    void reset()
    {
        left.reset();
        right.reset();
    }
};

struct Mf12Pair : UnitPair<Mf12Unit>
{
    static constexpr int index = 3;
    double sweep = 0.0, feedback = 0.0, rateHz = 0.0;

    void setControls (float depth, float colour)
    {
        sweep = Mf12Unit::sweepRangeFor (depth);
        feedback = Mf12Unit::feedbackFor (colour);
    }
    void setRate (double hz, double) { rateHz = hz; }

    std::pair<float, float> step (double xL, double xR)
    {
        return { left.step (xL, rateHz, sweep, feedback), right.step (xR, rateHz, sweep, feedback) };
    }
};

struct BiphaPair : UnitPair<BiphaUnit>
{
    static constexpr int index = 2;
    BiphaUnit::Controls controls;
    double knob = 1.0;

    void setControls (float depth, float colour) { controls = BiphaUnit::controlsFor (depth, colour); }
    void setRate (double hz, double sampleRate) { knob = BiphaUnit::knobFor (hz * 48000.0 / sampleRate); }

    std::pair<float, float> step (double xL, double xR)
    {
        for (auto* u : { &left, &right })
        {
            u->sweepUp = controls.sweepUp;
            u->sweepDown = controls.sweepDown;
        }
        const auto a = left.step (xL, xR, knob, controls.depth, controls.colour, BiphaUnit::Voices::first);
        const auto b = right.step (xL, xR, knob, controls.depth, controls.colour, BiphaUnit::Voices::second);
        return { a.first * controls.outputGain, b.second * controls.outputGain };
    }
};

struct DplusPair : UnitPair<DplusUnit>
{
    static constexpr int index = 1;
    double depthArg = 0.0, colourArg = 0.0, position = 0.0;

    void setControls (float depth, float colour)
    {
        depthArg = (double) depth * 99.0;
        colourArg = (double) colour * 85.0;
    }
    void setRate (double hz, double) { position = DplusUnit::positionFor (hz); }

    std::pair<float, float> step (double xL, double xR)
    {
        return { left.step (xL, xR, position, depthArg, colourArg).first,
                 right.step (xR, xL, position, depthArg, colourArg).first };
    }
};
} // namespace vorlen::drivers
