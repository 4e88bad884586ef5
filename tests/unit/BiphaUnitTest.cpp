/*
 * Pins down BiphaUnit's control mapping, rate curve, sweep and filters by running the unit sample
 * by sample and comparing it with known numbers. Most tests go through Driven, which maps depth
 * and colour once and then feeds the result to every step. Rates in hertz are first converted to a
 * knob position, since that is what the unit's step takes. The LFO is only placed by the first
 * step after prepare or reset, so tests that measure its travel take one step before reading the
 * starting phase.
 */
#include <gtest/gtest.h>

#include "Engine/Models/Bipha/BiphaUnit.h"
#include "ModelProbe.h"

#include <cmath>

using namespace vorlen;

namespace
{
// Steps a unit with the engine's control mapping for one depth and colour.
struct Driven
{
    BiphaUnit unit;
    BiphaUnit::Controls controls;

    Driven (double sampleRate, float depth, float colour) : controls (BiphaUnit::controlsFor (depth, colour))
    {
        unit.prepare (sampleRate);
    }

    double step (double x, double knob)
    {
        // The sweep extensions are members of the unit, whereas depth and colour are arguments of
        // step; both halves of the mapping must reach the unit for a full-depth test to be valid.
        unit.sweepUp = controls.sweepUp;
        unit.sweepDown = controls.sweepDown;
        // The same sample goes to both inputs and only the first output is returned. The mapped
        // outputGain is not applied, so levels here are without the trim.
        return unit.step (x, x, knob, controls.depth, controls.colour, BiphaUnit::Voices::first).first;
    }
};

// The curve counts cycles per 48000 samples. For 1 Hz at 96 kHz it must yield 0.5, because 48000
// samples are then only half a second.
double knobForHz (double hz, double sampleRate)
{
    return BiphaUnit::knobFor (hz * 48000.0 / sampleRate);
}

struct ControlCase
{
    float depth, colour;
    // Expected results; feedback and trimDb are derived from the mapped colour and output gain
    // before they are compared.
    double sweepUp, sweepDown, depthArg, feedback, trimDb;
};

class BiphaControls : public ::testing::TestWithParam<ControlCase>
{
};
} // namespace

TEST_P (BiphaControls, MapDepthAndColour)
{
    const auto c = GetParam();
    const auto got = BiphaUnit::controlsFor (c.depth, c.colour);
    EXPECT_NEAR (got.sweepUp, c.sweepUp, 1e-7);
    EXPECT_NEAR (got.sweepDown, c.sweepDown, 1e-7);
    EXPECT_NEAR (got.depth, c.depthArg, 1e-6);
    // The mapped colour is on the unit's own scale, so it is compared through the feedback it
    // produces.
    EXPECT_NEAR (BiphaUnit::feedbackFor (got.colour), c.feedback, 1e-6);
    EXPECT_NEAR (20.0 * std::log10 (got.outputGain), c.trimDb, 1e-5);
}

// The cases show where the mapping changes: the depth argument is already 10 at 0.75, and the
// extra sweep and the -3 dB trim are still zero there but present at 1.
INSTANTIATE_TEST_SUITE_P (Mapping, BiphaControls,
                          ::testing::Values (ControlCase { 0.0f, 0.0f, 0.0, 0.0, 0.0, 0.0, 0.0 },
                                             ControlCase { 0.5f, 0.5f, 0.0, 0.0, 20.0 / 3.0, -0.6, 0.0 },
                                             ControlCase { 0.75f, 0.75f, 0.0, 0.0, 10.0, -0.9, 0.0 },
                                             ControlCase { 1.0f, 1.0f, 0.15, 0.06, 10.0, -0.9702, -3.0 }));

TEST (BiphaKnob, CurveMeetsItselfAndSpansTheTravel)
{
    EXPECT_NEAR (BiphaUnit::knobCurve (1.0), 0.0109, 1e-4);
    // Knob 4 is where the curve's two parts join; sampling just below it and exactly on it would
    // expose a jump.
    EXPECT_NEAR (BiphaUnit::knobCurve (4.0 - 1e-12), 0.8043215819775702, 1e-9);
    EXPECT_NEAR (BiphaUnit::knobCurve (4.0), 0.8043215819775702, 1e-9);
    EXPECT_NEAR (BiphaUnit::knobCurve (10.0), 21.43, 0.01);
}

TEST (BiphaKnob, KnobForInvertsTheCurveAndStopsAtItsEnds)
{
    for (double knob = 1.0; knob <= 10.0; knob += 0.137)
    {
        const double rate = BiphaUnit::knobCurve (knob);
        EXPECT_NEAR (BiphaUnit::knobFor (rate), knob, 1e-10) << "knob " << knob;
        // A relative error, because rates span from about 0.011 to 21.43 and one absolute limit
        // would be far looser at the slow end.
        EXPECT_NEAR (BiphaUnit::knobCurve (BiphaUnit::knobFor (rate)) / rate, 1.0, 1e-10);
    }
    // The floor: anything slower than the knob's bottom runs at knob 1.
    EXPECT_EQ (BiphaUnit::knobFor (BiphaUnit::knobCurve (1.0) * 0.5), 1.0);
    // Exact equality matters at the ends: forty halvings alone would stop at the last midpoint,
    // about 4e-12 above 1.
    EXPECT_EQ (BiphaUnit::knobFor (0.0), 1.0);
    EXPECT_EQ (BiphaUnit::knobFor (1.0e6), 10.0);
}

TEST (BiphaKnob, KnobForIsPlainFortyStepBisection)
{
    // Reference for the inverse: halves the interval from 1 to 10 forty times and returns the
    // final midpoint. On equality it keeps the lower half.
    auto plain = [] (double x) {
        double low = 1.0, high = 10.0;
        for (int i = 0; i < 40; ++i)
        {
            const double mid = (high + low) * 0.5;
            if (x <= BiphaUnit::knobCurve (mid))
                high = mid;
            else
                low = mid;
        }
        return (high + low) * 0.5;
    };
    // Compared bit for bit, so any quicker search in the unit must land on the very same double.
    // The range stays inside the curve's ends, away from the clamping.
    for (double x = 0.011; x < 21.4; x *= 1.0137)
        ASSERT_EQ (BiphaUnit::knobFor (x), plain (x)) << x;
}

TEST (BiphaKnob, RateBelowTheFloorRunsAtKnobOne)
{
    // 0.005 Hz at 48 kHz is below K(1): the LFO runs at K(1) cycles per 48000 samples.
    Driven d (48000.0, 1.0f, 0.0f);
    const double knob = knobForHz (0.005, 48000.0);
    d.step (0.0, knob);
    const double start = d.unit.getPhase();
    for (int i = 0; i < 48000; ++i)
        d.step (0.0, knob);
    // A plain difference is enough, as the phase moves only about 0.011 of a cycle and does not
    // wrap.
    EXPECT_NEAR (d.unit.getPhase() - start, BiphaUnit::knobCurve (1.0), 1e-9);
}

TEST (BiphaControlCurve, SplineThroughTheTableContinuedBelowZero)
{
    // Passes through the table at the grid points (spot checks at both ends and inside).
    EXPECT_NEAR (BiphaUnit::controlCurve (0.0), -0.9693624954, 1e-12);
    EXPECT_NEAR (BiphaUnit::controlCurve (0.37), -0.754629581, 1e-12);
    EXPECT_NEAR (BiphaUnit::controlCurve (0.5), -0.6085629429, 1e-12);
    EXPECT_NEAR (BiphaUnit::controlCurve (1.0), 0.0256382774, 1e-12);
    // Inputs above 1 hold the value reached at 1.
    EXPECT_NEAR (BiphaUnit::controlCurve (1.3), 0.0256382774, 1e-12);

    // Continuous across 0, rising everywhere, and held below -0.5.
    EXPECT_NEAR (BiphaUnit::controlCurve (-1e-9), BiphaUnit::controlCurve (0.0), 1e-8);
    // Walks from -0.5 to 1 in steps of 0.001, demanding a strict rise at each, so a flat stretch
    // fails too.
    double previous = BiphaUnit::controlCurve (-0.5);
    for (int i = -499; i <= 1000; ++i)
    {
        const double now = BiphaUnit::controlCurve (i * 0.001);
        ASSERT_GT (now, previous) << "at " << i * 0.001;
        previous = now;
    }
    EXPECT_EQ (BiphaUnit::controlCurve (-0.7), BiphaUnit::controlCurve (-0.5));

    // The spline is smooth: no kinks between grid points.
    for (double o = 0.005; o < 1.0; o += 0.01)
    {
        // Near zero for a smooth curve. A kink at the centre adds its change of slope times 0.004,
        // so a slope jump of 0.05 would give 2e-4 and fail.
        const double secondDifference = BiphaUnit::controlCurve (o - 0.004) - 2.0 * BiphaUnit::controlCurve (o)
                                        + BiphaUnit::controlCurve (o + 0.004);
        ASSERT_LT (std::abs (secondDifference), 1e-4) << "at " << o;
    }
}

TEST (BiphaSweep, FullDepthReachesTheExtraRange)
{
    // A slow LFO lets the 14 ms smoothing follow the triangle into its corners.
    Driven d (48000.0, 1.0f, 0.0f);
    // At 0.05 Hz one cycle lasts 20 seconds, exactly the length of the loop, so both corners are
    // visited once.
    const double knob = knobForHz (0.05, 48000.0);
    // Each starts beyond the opposite end of the sweep, so the first values read replace them.
    double low = 1.0, high = -1.0;
    for (int i = 0; i < 20 * 48000; ++i)
    {
        d.step (0.0, knob);
        low = std::min (low, d.unit.getSweep());
        high = std::max (high, d.unit.getSweep());
    }
    // At full depth sweepUp is 0.15 and sweepDown 0.06: the top is 0.5 + 0.15 and the bottom 0 -
    // 0.06.
    EXPECT_NEAR (high, 0.65, 1e-3);
    EXPECT_NEAR (low, -0.06, 1e-3);
}

TEST (BiphaSweep, DepthZeroHoldsTheNotchesStill)
{
    Driven d (48000.0, 0.0f, 0.5f);
    const double knob = knobForHz (5.0, 48000.0);
    // Both measurements use the same running unit, so its LFO keeps moving between them; only a
    // sweep that truly stands still gives equal responses.
    auto respond = [&] { return probe::impulseResponse ([&] (double x) { return d.step (x, knob); }, 4800, 1.0); };

    const auto early = respond();
    // At 5 Hz a cycle is 9600 samples, so this adds about 0.45 of a cycle.
    for (int i = 0; i < 4321; ++i)
        d.step (0.0, knob); // let the LFO move on and the response die away
    const auto late = respond();

    EXPECT_EQ (d.unit.getSweep(), 0.5);
    for (std::size_t n = 0; n < early.size(); ++n)
        ASSERT_NEAR (early[n], late[n], 1e-7) << "sample " << n;
}

// The filters are defined at 48 kHz and re-mapped: at 96 kHz every corner and
// the sweep sit at twice the frequency, which is the same impulse response.
TEST (BiphaRate, FiltersScaleWithTheRate)
{
    auto respond = [] (double sampleRate) {
        // Depth 0 keeps the sweep fixed, so the LFO cannot add a difference of its own between the
        // two rates.
        Driven d (sampleRate, 0.0f, 0.6f);
        return probe::impulseResponse ([&] (double x) { return d.step (x, 1.0); }, 4800, 1.0);
    };
    const auto at48 = respond (48000.0);
    const auto at96 = respond (96000.0);
    for (std::size_t n = 0; n < at48.size(); ++n)
        ASSERT_NEAR (at48[n], at96[n], 1e-6) << "sample " << n;

    // The band edges: low-cut near 21.9 Hz and high-cut near 19.6 kHz at 48 kHz.
    const double passband = std::abs (probe::responseAt (at48, 1000.0, 48000.0));
    EXPECT_LT (std::abs (probe::responseAt (at48, 5.0, 48000.0)), 0.2 * passband);
    // At 96 kHz the low-cut sits at about 43.8 Hz, twice its 48 kHz place, which still leaves 100
    // Hz in the passband.
    EXPECT_GT (std::abs (probe::responseAt (at96, 100.0, 96000.0)), 0.5 * passband);
}

class BiphaLfoRate : public ::testing::TestWithParam<double>
{
};

TEST_P (BiphaLfoRate, OneHertzIsOneCyclePerSecond)
{
    const double sampleRate = GetParam();
    Driven d (sampleRate, 1.0f, 0.0f);
    const double knob = knobForHz (1.0, sampleRate);
    d.step (0.0, knob);
    const double start = d.unit.getPhase();
    double travelled = 0.0, previous = start;
    for (int i = 0; i < (int) sampleRate; ++i)
    {
        d.step (0.0, knob);
        // After a full cycle the phase is back where it began, so end minus start would be near 0.
        // Summing wrapped steps counts the cycle: the drop from almost 1 to 0 becomes a small
        // forward step again.
        travelled += wrapPhase (d.unit.getPhase() - previous);
        previous = d.unit.getPhase();
    }
    EXPECT_NEAR (travelled, 1.0, 1e-8);
}

INSTANTIATE_TEST_SUITE_P (Rates, BiphaLfoRate, ::testing::Values (44100.0, 48000.0, 96000.0));

TEST (BiphaPhase, UnsetUntilTheFirstStep)
{
    BiphaUnit unit;
    unit.prepare (48000.0);
    EXPECT_FALSE (unit.hasStarted());
    EXPECT_EQ (unit.getPhase(), 0.0);
    unit.setPhase (0.3); // ignored: the first step places the LFO
    unit.step (0.0, 0.0, 1.0, 10.0, 0.0);
    EXPECT_TRUE (unit.hasStarted());
    // Close to 0 and not 0.3, which shows that the earlier setPhase had no effect.
    EXPECT_LT (unit.getPhase(), 1e-3);

    // Once started, the phase can be set, and whole cycles are dropped: 1.3 becomes 0.3.
    unit.setPhase (1.3);
    EXPECT_NEAR (unit.getPhase(), 0.3, 1e-12);
}

TEST (BiphaPhase, ResetUnitStartsOnItsSweepWithoutGlide)
{
    Driven d (48000.0, 1.0f, 1.0f);
    probe::Noise noise;
    // Noise at full depth and colour leaves the filters and the smoothed sweep well away from
    // their initial state, so the reset has something to clear.
    for (int i = 0; i < 30000; ++i)
        d.step (noise.next(), knobForHz (3.0, 48000.0));
    d.unit.reset();
    // -1 lies outside the sweep's range, whose lowest point is -0.06, and marks a sweep not yet
    // placed.
    EXPECT_EQ (d.unit.getSweep(), -1.0);

    // At the LFO's start the triangle is at its bottom: 0.5 - 0.5 - 0.06.
    d.step (0.0, 1.0);
    // One step must already be on target; smoothing up from -1 would still be far below after a
    // single sample.
    EXPECT_NEAR (d.unit.getSweep(), -0.06, 1e-4);
}
