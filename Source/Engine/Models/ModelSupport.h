#pragma once

// Pieces a model class may use for its part of the engine's run.

#include "Engine/DspCommon.h"

#include <cstddef>

namespace vorlen
{
// The knob follower of a model that derives nothing per sample from the
// smoothed Depth and Colour beyond what its step works out itself.
struct NoKnobs
{
    void at (std::size_t, float, float) noexcept {}
    void hold (std::ptrdiff_t, std::ptrdiff_t) noexcept {}
};

// A run in which the model steps one sample at a time: the phases move, the
// model steps, a non-finite result resets it (silence for that sample), and
// the sample is mixed. Model::step (i, xL, xR, depth, colour, wetL, wetR)
// computes sample i of the run.
template <class Model, class Run>
inline void runEachSample (Model& model, Run& run, int begin, int end) noexcept
{
    for (int i = begin; i < end; ++i)
    {
        const float xL = run.inL[i];
        const float xR = run.inR[i];
        const float depth = run.depth[i];
        const float colour = run.colour[i];

        run.move (run.speed[i]);

        float wetL, wetR;
        model.step (i, xL, xR, depth, colour, wetL, wetR);

        if (isNonFinite (wetL) || isNonFinite (wetR))
        {
            run.resetModel();
            wetL = wetR = 0.0f;
        }

        run.resyncIfPending();
        run.mix (i, xL, xR, wetL, wetR);
    }
}

// A unit per channel, whose LFO phases the engine reads and sets (alignment
// and spread), and read-only access to each for tests and tools.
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

// A model of a unit per channel that runs one sample at a time (runEachSample
// over Model::step). It follows no knob mapping across samples unless Model
// declares its own Knobs, knobFollower and knobsFollowed.
template <class Model, class Unit>
class SteppedModel : public UnitPair<Unit>
{
public:
    using Knobs = NoKnobs;
    Knobs knobFollower() const noexcept { return {}; }
    void knobsFollowed (const Knobs&, int, int, int, const float*, const float*) noexcept {}

    template <class Run>
    void run (Run& r, int begin, int end) noexcept
    {
        runEachSample (static_cast<Model&> (*this), r, begin, end);
    }
};
} // namespace vorlen
