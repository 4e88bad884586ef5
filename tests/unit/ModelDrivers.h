/*
 * Gives typed tests one interface over three models, so the same test body runs on each. The order
 * of calls is prepare, then setControls and setRate, then step once per sample. The setters store
 * converted values in the pair, and step hands them to both units and returns the left and right
 * wet samples.
 */
#pragma once

// Drives the DPLUS, BIPHA and MF12 units the way the engine does: each
// model's own mapping from depth and colour (Model::controlsFor), its
// rate-cache values from a rate in Hz, and its routing of the two channels
// through a left and a right unit.

#include "Engine/Models/Bipha/BiphaModel.h"
#include "Engine/Models/Dplus/DplusModel.h"
#include "Engine/Models/Mf12/Mf12Model.h"
#include "Engine/Models/ModelList.h"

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
    // Resets the two units only; the controls and the rate stored in the derived pair stay as last
    // set.
    void reset()
    {
        left.reset();
        right.reset();
    }
};

struct Mf12Pair : UnitPair<Mf12Unit>
{
    static constexpr int index = modelIndex<Mf12Model>();
    Mf12Model::Controls controls {};
    double rateHz = 0.0;

    void setControls (float depth, float colour) { controls = Mf12Model::controlsFor (depth, colour); }
    void setRate (double hz, double) { rateHz = hz; }

    std::pair<float, float> step (double xL, double xR)
    {
        return { left.step (xL, rateHz, controls.sweepRange, controls.feedback),
                 right.step (xR, rateHz, controls.sweepRange, controls.feedback) };
    }
};

struct BiphaPair : UnitPair<BiphaUnit>
{
    static constexpr int index = modelIndex<BiphaModel>();
    BiphaModel::Controls controls;
    double knob = 1.0;

    void setControls (float depth, float colour) { controls = BiphaModel::controlsFor (depth, colour); }
    // Scales the rate to 48 kHz before the lookup: 3 Hz at 96000 is looked up as 1.5 Hz.
    void setRate (double hz, double sampleRate) { knob = BiphaUnit::knobFor (hz * 48000.0 / sampleRate); }

    std::pair<float, float> step (double xL, double xR)
    {
        // The sweep values are unit members, not step arguments, so they are copied in before the
        // units step.
        for (auto* u : { &left, &right })
        {
            u->sweepUp = controls.sweepUp;
            u->sweepDown = controls.sweepDown;
        }
        // Both units get both channels in the same order; the voice argument and the half of the
        // result that is read tell left from right.
        const auto a = left.step (xL, xR, knob, controls.depth, controls.colour, BiphaUnit::Voices::first);
        const auto b = right.step (xL, xR, knob, controls.depth, controls.colour, BiphaUnit::Voices::second);
        return { a.first * controls.outputGain, b.second * controls.outputGain };
    }
};

struct DplusPair : UnitPair<DplusUnit>
{
    static constexpr int index = modelIndex<DplusModel>();
    DplusModel::Controls controls {};
    double position = 0.0;

    void setControls (float depth, float colour) { controls = DplusModel::controlsFor (depth, colour); }
    void setRate (double hz, double) { position = DplusUnit::positionFor (hz); }

    std::pair<float, float> step (double xL, double xR)
    {
        // The right unit gets the channels swapped, its own first, so .first is the output to read
        // from both.
        return { left.step (xL, xR, position, controls.depthArg, controls.colourArg).first,
                 right.step (xR, xL, position, controls.depthArg, controls.colourArg).first };
    }
};
} // namespace vorlen::drivers
