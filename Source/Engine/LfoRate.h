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
// Division row selected by a Speed value: roundToInt (v * 16) with v limited to
// 0..1 (a NaN counts as 0).
int divisionIndex (double speedValue) noexcept;

// The free rate of a smoothed Speed value, sample after sample. While the value
// ramps, its float steps repeat, so the rate follows by one multiplication per
// sample; it is worked out afresh every few dozen samples and whenever the step
// changes, so it stays within about 1e-13 (relative) of freeRateHz.
class FreeRateRamp
{
public:
    double at (float speedValue) noexcept { return advance (state, speedValue); }
    void reset() noexcept { state.left = 0; }

    // at() for each of a run of Speed values that differs from the one before
    // it (lastSpeed, updated), the rate held in between (rate, updated):
    // rates[i] is the rate after speeds[i]. The same values as that loop, with
    // the state carried in locals: through the object, each sample's rate
    // waited on the stores of the one before.
    void follow (const float* speeds, int n, float& lastSpeed, double& rate, double* rates) noexcept;

private:
    static constexpr int refreshInterval = 64;
    struct State
    {
        float last = 0.0f;
        double step = 0.0, factor = 1.0, rate = 0.0;
        int left = 0;
    };
    State state;

    static double advance (State& s, float speedValue) noexcept;
};

// Inline: it runs once a sample while Speed moves.
inline double FreeRateRamp::advance (State& st, float v) noexcept
{
    const double s = (double) v - (double) st.last;
    st.last = v;
    // Inside [0, 1] the mapping is a pure exponential, so equal steps multiply
    // the rate by equal factors; at the limits it is flat.
    const bool inside = v >= 0.0f && v <= 1.0f;
    if (st.left > 0 && s == st.step && inside)
    {
        --st.left;
        st.rate *= st.factor;
        return st.rate;
    }
    st.rate = freeRateHz (v);
    if (inside && s != st.step)
    {
        st.step = s;
        st.factor = std::pow (1000.0, s);
    }
    st.left = inside ? refreshInterval : 0;
    return st.rate;
}

inline void FreeRateRamp::follow (const float* speeds, int n, float& lastSpeed, double& rate, double* rates) noexcept
{
    State st = state;
    float last = lastSpeed;
    double r = rate;
    for (int i = 0; i < n; ++i)
    {
        if (speeds[i] != last)
        {
            last = speeds[i];
            r = advance (st, last);
        }
        rates[i] = r;
    }
    state = st;
    lastSpeed = last;
    rate = r;
}
} // namespace vorlen
