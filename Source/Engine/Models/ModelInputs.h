#pragma once

// What the engine works out for a model ahead of it, per sub-block: plain
// per-sample values, indexed by the sample of the sub-block. A model reads
// them and writes its wet pair; it never reaches back into the engine.

#include "Engine/DspCommon.h"

namespace vorlen
{
struct ModelInputs
{
    const float* inL = nullptr;
    const float* inR = nullptr;

    // The smoothed knobs. From knobsAtRest on (within the run) depth and
    // colour hold the value of the sample before it.
    const float* speed = nullptr;
    const float* depth = nullptr;
    const float* colour = nullptr;
    int knobsAtRest = 0;

    // The LFO rate of each sample in Hz: the free rate of that sample's Speed,
    // or the tempo-locked rate (synced) for the whole sub-block.
    const double* rateHz = nullptr;
    bool synced = false;

    // The phase nudges, in cycles, applied before the sample's step, in this
    // order: the tempo correction moves both phases for the first `corrected`
    // samples, the spread slew moves the right one for the first `slewed`.
    const double* correction = nullptr;
    int corrected = 0;
    const double* spreadStep = nullptr;
    const double* spreadAfter = nullptr;   // the right phase's offset after each slewed sample
    int slewed = 0;
    double spreadTarget = 0.0;             // the offset from `slewed` on
    // After this sample's step the right phase starts again at the left one
    // plus the spread (the model was reset before the run); -1: none.
    int resyncAt = -1;

    // The model's wet pair, before its output gain.
    float* wetL = nullptr;
    float* wetR = nullptr;

    // The right phase's offset against the left after sample i's slew.
    double spreadAt (int i) const noexcept { return i < slewed ? spreadAfter[i] : spreadTarget; }
};

// Sample i's phase nudges for a model whose phases are set and read one
// sample at a time (as the engine once did for every model).
template <class Model>
inline void nudgePhases (Model& model, const ModelInputs& in, int i) noexcept
{
    if (i < in.corrected)
    {
        const double v = in.correction[i];
        model.setLeftPhase (model.leftPhase() + v);
        model.setRightPhase (model.rightPhase() + v);
    }
    if (i < in.slewed)
        model.setRightPhase (model.rightPhase() + in.spreadStep[i]);
}

// The right phase against the left after a reset, at sample i.
template <class Model>
inline void resyncPhases (Model& model, const ModelInputs& in, int i) noexcept
{
    model.setRightPhase (model.leftPhase() + in.spreadAt (i));
}
} // namespace vorlen
