#pragma once

// MF12: twelve first-order all-pass stages swept exponentially around 420 Hz
// by a triangle LFO, with positive feedback through a soft saturator and an
// output level that falls as the feedback rises. One unit per channel.

namespace vorlen
{
class Mf12Unit
{
public:
    static constexpr int stageCount = 12;

    // Engine control mapping: sweep range in octaves either side of 420 Hz
    // (0 at depth 0, 2.5 at depth 0.75, 3 at depth 1) and feedback (0 to 0.8).
    static double sweepRangeFor (float depth) noexcept;
    static double feedbackFor (float colour) noexcept;

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;

    // One sample: rate in Hz, sweep range c in octaves, feedback d.
    float step (double x, double rateHz, double c, double d) noexcept;

    double getPhase() const noexcept { return phase; }
    void setPhase (double x) noexcept;

private:
    double stageX[stageCount] {}, stageY[stageCount] {};
    double sampleRate = 48000.0;
    double lastOut = 0.0;
    double phase = 0.0;
    // Output level cache: the feedback changes far less often than per sample.
    double levelFeedback = 0.0, halfLevel = 0.5;
};
} // namespace vorlen
