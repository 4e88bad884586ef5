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
} // namespace vorlen
