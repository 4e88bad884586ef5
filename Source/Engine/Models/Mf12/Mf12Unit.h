#pragma once

// MF12: twelve first-order all-pass stages swept exponentially around 420 Hz
// by a triangle LFO, with positive feedback through a soft saturator and an
// output level that falls as the feedback rises. One unit per channel.

#include "Engine/AllpassRuns.h"
#include "Engine/DspCommon.h"

#include <algorithm>

namespace vorlen
{
class Mf12Unit
{
public:
    static constexpr int stageCount = 12;

    // Engine control mapping: sweep range in octaves either side of 420 Hz
    // (0 at depth 0, 2.5 at depth 0.75, 3 at depth 1) and feedback (0 to 0.8).
    // Inline: the engine calls them every sample.
    static double sweepRangeFor (float depth) noexcept
    {
        // Subtraction, division and limiting in float, the rest in double.
        const float above = std::max ((depth - 0.75f) * 4.0f, 0.0f);
        const float below = std::min (depth / 0.75f, 1.0f);
        return (double) above * 0.5 + (double) below * 2.5;
    }
    static double feedbackFor (float colour) noexcept { return (double) colour * 0.8; }

    // Half the output level for feedback d, 10^(-9d / 20) / 2: through the exp2
    // polynomial (stepPair) and through the library's exp (step, the reference).
    static double halfLevelFor (double d) noexcept;
    static double halfLevelReference (double d) noexcept;

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;

    // One sample: rate in Hz, sweep range c in octaves, feedback d. The plain
    // computation, with the library's functions: the reference for stepPair.
    float step (double x, double rateHz, double c, double d) noexcept;

    // One sample of a left and a right unit together, interleaved so that the
    // two stage chains overlap; two separate steps' results to about 1e-15.
    static void stepPair (Mf12Unit& left, Mf12Unit& right, double xLeft, double xRight, double rateHz, double c,
                          double d, float& outLeft, float& outRight) noexcept;

    // The stages' all-pass coefficient at an LFO phase, for both units at once
    // through polynomials, and through the library's exp2 and tan (the reference).
    static DoublePair coefficientPair (double phaseLeft, double phaseRight, double c, double sampleRate) noexcept;
    static double coefficientReference (double phase, double c, double sampleRate) noexcept;

    double getPhase() const noexcept { return phase; }
    double getNetworkOutput() const noexcept { return stages.node[stageCount]; }
    void setPhase (double x) noexcept;

private:
    static double triangle (double p) noexcept;
    double advance (double rateHz) noexcept;
    double networkInput (double x, double d) const noexcept;
    float output (double u, double m) const noexcept;

    // The stages, in the (a - z^-1) / (1 - a z^-1) form; their node 12, the
    // network's last output, is the feedback source.
    using Stages = AllpassStages<double, stageCount, 1, AllpassForm::difference>;
    // Both units' stages as the lanes of one chain, in two runs of six.
    using PairedStages = AllpassStages<DoublePair, stageCount, stageCount / 2, AllpassForm::difference>;
    Stages stages;
    double sampleRate = 48000.0;
    double phase = 0.0;
    // Output level cache: the feedback changes far less often than per sample.
    double levelFeedback = 0.0, halfLevel = 0.5;
};
} // namespace vorlen
