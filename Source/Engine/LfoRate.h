#pragma once

// How the Speed value becomes an LFO rate: a free rate in Hz, or a note
// division locked to the host tempo.

#include <array>
#include <cmath>

namespace vorlen
{
struct SyncDivision
{
    const char* name;
    double beats; // one LFO cycle, in quarter notes
};

inline constexpr int numSyncDivisions = 17;
extern const std::array<SyncDivision, numSyncDivisions> syncDivisions;

// Free-rate mapping: 0.02 Hz .. 20 Hz.
double freeRateHz (double speedValue) noexcept;
// Its natural logarithm, ln 0.02 + v ln 1000 with v limited to 0..1: no log
// call for a rate that is already known to come from the mapping.
double freeRateLog (double speedValue) noexcept;
// Division row selected by a Speed value: roundToInt (v * 16) limited to 0..16.
int divisionIndex (double speedValue) noexcept;

// The free rate of a smoothed Speed value, sample after sample. While the value
// ramps, its float steps repeat, so the rate follows by one multiplication per
// sample; it is worked out afresh every few dozen samples and whenever the step
// changes, so it stays within about 1e-13 (relative) of freeRateHz.
class FreeRateRamp
{
public:
    double at (float speedValue) noexcept;
    void reset() noexcept { left = 0; }

private:
    static constexpr int refreshInterval = 64;
    float last = 0.0f;
    double step = 0.0, factor = 1.0, rate = 0.0;
    int left = 0;
};

// Inline: it runs once a sample while Speed moves.
inline double FreeRateRamp::at (float v) noexcept
{
    const double s = (double) v - (double) last;
    last = v;
    // Inside [0, 1] the mapping is a pure exponential, so equal steps multiply
    // the rate by equal factors; at the limits it is flat.
    const bool inside = v >= 0.0f && v <= 1.0f;
    if (left > 0 && s == step && inside)
    {
        --left;
        rate *= factor;
        return rate;
    }
    rate = freeRateHz (v);
    if (inside && s != step)
    {
        step = s;
        factor = std::pow (1000.0, s);
    }
    left = inside ? refreshInterval : 0;
    return rate;
}
} // namespace vorlen
