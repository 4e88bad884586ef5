#pragma once

// Pieces a model class may use for its process.

#include "Engine/DspCommon.h"
#include "Engine/Models/ModelInputs.h"

namespace vorlen
{
// A unit per channel, whose LFO phases the engine reads and sets (alignment
// and the tempo lock), and read-only access to each for tests and tools.
template <class Unit>
class UnitPair
{
public:
    double leftPhase() const noexcept { return unitA.getPhase(); }
    double rightPhase() const noexcept { return unitB.getPhase(); }
    void setLeftPhase (double x) noexcept { unitA.setPhase (x); }
    void setRightPhase (double x) noexcept { unitB.setPhase (x); }

    const Unit& left() const noexcept { return unitA; }
    const Unit& right() const noexcept { return unitB; }

protected:
    Unit unitA, unitB;
};

// A model of a unit per channel that runs one sample at a time: per sample
// the phases take their nudges, the model follows the rate
// (Model::followRate (hz, synced, speed)) and steps (Model::step (i, xL, xR,
// depth, colour, wetL, wetR)); a non-finite result resets the model (silence
// for that sample, the right phase set against the left again).
template <class Model, class Unit>
class SteppedModel : public UnitPair<Unit>
{
public:
    void process (const ModelInputs& in, int begin, int end) noexcept
    {
        auto& model = static_cast<Model&> (*this);
        model.knobsFor (in, begin, end);
        for (int i = begin; i < end; ++i)
        {
            nudgePhases (model, in, i);
            model.followRate (in.rateHz[i], in.synced, in.speed[i]);

            float wetL, wetR;
            model.step (i, in.inL[i], in.inR[i], in.depth[i], in.colour[i], wetL, wetR);

            if (isNonFinite (wetL) || isNonFinite (wetR))
            {
                model.reset();
                resyncPhases (model, in, i);
                wetL = wetR = 0.0f;
            }
            else if (i == in.resyncAt)
                resyncPhases (model, in, i);

            in.wetL[i] = wetL;
            in.wetR[i] = wetR;
        }
    }

    // What a model works out from the knobs for the run ahead of its steps: nothing here.
    void knobsFor (const ModelInputs&, int, int) noexcept {}
};
} // namespace vorlen
