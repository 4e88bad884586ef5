#pragma once

// DPLUS: twelve all-pass stages whose coefficient is the LFO signal itself (a
// sine whose amplitude and offset follow the rate through measured tables),
// two voices that cross-feed each other with opposite signs, and a subsonic
// pre-filter designed at 48 kHz whose roots are re-mapped to the running rate.

#include "Engine/AllpassRuns.h"
#include "Engine/DspCommon.h"

namespace vorlen
{
class DplusUnit
{
public:
    // Rate-table position 0..99 of a rate in Hz (logarithmic between entries).
    static double positionFor (double hz) noexcept;
    // The LFO rate in Hz the unit runs at for a rate-table position.
    static double rateAt (double position) noexcept;
    // Cross-feedback amount for a colour position 0..99.
    static double feedbackAt (double colourPosition) noexcept;

    // What the unit reads from the rate tables for one rate.
    struct RateValues
    {
        double rate = 0.0;         // LFO rate in Hz
        double amp = 0.0, offset = 0.0, startPhase = 0.0;
    };
    // The plain reading at a table position: the reference for RateTracker.
    static RateValues rateValuesAt (double position) noexcept;

    // The same values straight from a rate in Hz, for a rate that moves a
    // little at a time: the table entry is found by stepping from the last one,
    // and the position comes from one logarithm with no division. It agrees
    // with rateValuesAt (positionFor (hz)) to about 1e-13 (relative).
    class RateTracker
    {
    public:
        RateValues valuesFor (double hz) noexcept { return valuesFor (hz, std::log (hz)); }
        // The same with ln hz given by the caller (the free rate knows it
        // without a log call); it only has to agree with hz to about 1e-13.
        RateValues valuesFor (double hz, double logHz) noexcept;

    private:
        int entry = 0;
    };

    struct Output
    {
        float first = 0.0f, second = 0.0f;
    };

    DplusUnit() noexcept;

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;

    // One sample. Voice 1 takes x1 (the unit's own channel), voice 2 takes x2.
    // depthArg is depth x 99, colourArg colour x 85.
    Output step (double x1, double x2, double ratePosition, double depthArg, double colourArg) noexcept;
    // The same with the table values already read (the engine shares them between units).
    Output step (double x1, double x2, const RateValues& rateValues, double depthArg, double colourArg) noexcept;

    // Writes are ignored until the first step after a reset has placed the LFO.
    double getPhase() const noexcept { return phase; }
    void setPhase (double x) noexcept;
    bool hasStarted() const noexcept { return started; }
    double getLfo() const noexcept { return lfo; }
    const BiquadSection& getPreFilter() const noexcept { return preFilter; }

private:
    struct Voice
    {
        BiquadSection pre;
        double x1 = 0.0;
        double tap = 0.0;
    };

    // The voices' stage chains share the coefficient and step side by side:
    // lane 0 is voice 1, lane 1 voice 2. The voices feed each other through
    // the chains' outputs, so the chains run in two runs of six (AllpassRuns.h).
    AllpassStages<DoublePair, 12, 6> stages;

    Voice voices[2];
    BiquadSection preFilter; // coefficients only; each voice keeps its own states
    double sampleRate = 48000.0;
    double smoothCoef = 0.0;
    double lfo = 0.0;
    double phase = 0.0;
    bool started = false;

    // The phase increment for the last rate (a division saved per sample).
    double stepRate = -1.0, phaseStep = 0.0;

    // Table reads for the last rate position; it changes only with the rate.
    double cachedPosition = -1.0;
    RateValues cachedValues;
};
} // namespace vorlen
