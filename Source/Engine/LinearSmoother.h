#pragma once

#include <cmath>

namespace vorlen
{
// A value that ramps linearly to its target over a fixed number of samples.
// The knobs' ramps have always been computed this way, to the bit: the step is
// (target - current) / steps, added once per sample, and the last sample lands
// on the target itself. Keep the arithmetic as it is, or every rendered output
// moves.
class LinearSmoother
{
public:
    LinearSmoother() noexcept = default;
    explicit LinearSmoother (float initialValue) noexcept : current (initialValue), target (initialValue) {}

    // A ramp of rampSeconds at sampleRate (whole samples, rounded down); the
    // value stops where it is.
    void reset (double sampleRate, double rampSeconds) noexcept { reset ((int) std::floor (rampSeconds * sampleRate)); }
    void reset (int steps) noexcept
    {
        stepsToTarget = steps;
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (float value) noexcept
    {
        target = current = value;
        countdown = 0;
    }

    // Starts a new ramp from the current value; the same target changes nothing,
    // and without a ramp length the value jumps.
    void setTargetValue (float value) noexcept
    {
        if (value == target)
            return;
        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (value);
            return;
        }
        target = value;
        countdown = stepsToTarget;
        step = (target - current) / (float) countdown;
    }

    float getNextValue() noexcept
    {
        if (! isSmoothing())
            return target;
        --countdown;
        if (isSmoothing())
            current += step;
        else
            current = target;
        return current;
    }

    // The same as n calls of getNextValue; returns the value reached.
    float skip (int n) noexcept
    {
        if (n >= countdown)
        {
            setCurrentAndTargetValue (target);
            return target;
        }
        current += step * (float) n;
        countdown -= n;
        return current;
    }

    bool isSmoothing() const noexcept { return countdown > 0; }
    float getCurrentValue() const noexcept { return current; }
    float getTargetValue() const noexcept { return target; }

private:
    float current = 0.0f;
    float target = 0.0f;
    int countdown = 0;
    float step = 0.0f;
    int stepsToTarget = 0;
};
} // namespace vorlen
