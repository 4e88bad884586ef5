#include <gtest/gtest.h>

#include "Engine/Models/Dplus/DplusTables.h"
#include "Engine/Models/Dplus/DplusUnit.h"
#include "ModelProbe.h"

#include <cmath>

using namespace vorlen;

namespace
{
struct TableRow
{
    int index;
    double rate, amp, offset, startPhase, feedback;
};

// The measured rows the tables must pass through.
const TableRow measuredRows[] = {
    { 0, 0.00361242880594, 0.478249349409, 0.017640966028, 0.006862094, 0.0 },
    { 1, 0.00716235158721, 0.479725266536, 0.0216306178656, 0.002515419, 0.010019988 },
    { 11, 0.0518680665165, 0.496810057558, 0.00445000004107, 0.0, 0.110195848 },
    { 22, 0.149330320111, 0.499700480281, 0.00156000001921, 0.0, 0.220375002 },
    { 33, 0.339675374102, 0.500552489258, 0.000692000045688, 0.0, 0.330601088 },
    { 44, 0.691208127097, 0.500870313895, 0.00034000000689, 0.0, 0.440817543 },
    { 55, 1.32322885277, 0.50087512259, 0.000135381729364, -4.27695971668e-05, 0.551038368 },
    { 66, 2.43608451934, 0.500388897623, 3.16152842883e-05, -6.80621582048e-05, 0.661267327 },
    { 77, 4.36764127146, 0.498518235202, 1.36417344256e-05, -8.6040851012e-05, 0.771505334 },
    { 88, 7.67155399557, 0.492890916251, 1.17550620975e-05, 9.01712256385e-05, 0.881749391 },
    { 99, 13.26381658, 0.4775001377, 2.9e-05, 0.0, 0.991997801 },
};

// Complex frequency response of a section's coefficients.
double sectionGainDb (const BiquadSection& s, double hz, double sampleRate)
{
    const auto z = std::polar (1.0, -2.0 * probe::pi * hz / sampleRate);
    const auto h = (s.b0 + s.b1 * z + s.b2 * z * z) / (1.0 + s.a1 * z + s.a2 * z * z);
    return 20.0 * std::log10 (std::abs (h));
}

DplusUnit preparedUnit (double sampleRate)
{
    DplusUnit unit;
    unit.prepare (sampleRate);
    return unit;
}
} // namespace

TEST (DplusTables, PassThroughTheMeasuredRows)
{
    for (const auto& row : measuredRows)
    {
        const auto i = (std::size_t) row.index;
        EXPECT_EQ (dplusRate[i], row.rate) << "row " << row.index;
        EXPECT_EQ (dplusAmp[i], row.amp) << "row " << row.index;
        EXPECT_EQ (dplusOffset[i], row.offset) << "row " << row.index;
        EXPECT_EQ (dplusStartPhase[i], row.startPhase) << "row " << row.index;
        EXPECT_EQ (dplusFeedback[i], row.feedback) << "row " << row.index;
    }
}

TEST (DplusTables, FilledRowsKeepTheirShape)
{
    for (int i = 0; i < dplusTableSize; ++i)
    {
        const auto n = (std::size_t) i;
        if (i > 0)
        {
            EXPECT_GT (dplusRate[n], dplusRate[n - 1]) << "rate must rise strictly at " << i;
            // Roughly exponential: no step more than doubles or barely moves.
            EXPECT_LT (dplusRate[n] / dplusRate[n - 1], 2.0) << i;
            EXPECT_GT (dplusRate[n] / dplusRate[n - 1], 1.03) << i;
        }
        EXPECT_GE (dplusAmp[n], 0.46) << i;
        EXPECT_LE (dplusAmp[n], 0.501) << i;
        EXPECT_GT (dplusOffset[n], 0.0) << i;
        EXPECT_LT (dplusOffset[n], 0.03) << i;
        // The offset falls with the rate between the measured rows that fall.
        if (i > 1 && i <= 88)
        {
            EXPECT_LE (dplusOffset[n], dplusOffset[n - 1]) << i;
        }
        EXPECT_LE (std::abs (dplusStartPhase[n]), 0.01) << i;
        EXPECT_NEAR (dplusFeedback[n], 0.0100202 * i, 7.3e-5) << i;
    }
}

TEST (DplusRate, PositionForRoundTripsThroughTheTable)
{
    for (double hz = 0.004; hz < 13.2; hz *= 1.0173)
    {
        const double position = DplusUnit::positionFor (hz);
        ASSERT_GE (position, 0.0);
        ASSERT_LE (position, 99.0);
        EXPECT_NEAR (DplusUnit::rateAt (position) / hz, 1.0, 1e-12) << hz << " Hz";
    }
    // Table rows map to their own index; the ends stop at 0 and 99.
    EXPECT_NEAR (DplusUnit::positionFor (dplusRate[37]), 37.0, 1e-9);
    EXPECT_EQ (DplusUnit::positionFor (0.001), 0.0);
    EXPECT_EQ (DplusUnit::positionFor (20.0), 99.0);
}

class DplusTableEnd : public ::testing::TestWithParam<double>
{
};

// Positions of 99 or more read the last entries: the LFO runs at R[99].
TEST_P (DplusTableEnd, LfoRunsAtTheLastRate)
{
    auto unit = preparedUnit (48000.0);
    unit.step (0.0, 0.0, GetParam(), 99.0, 0.0);
    double travelled = 0.0, previous = unit.getPhase();
    for (int i = 0; i < 48000; ++i)
    {
        unit.step (0.0, 0.0, GetParam(), 99.0, 0.0);
        travelled += wrapPhase (unit.getPhase() - previous);
        previous = unit.getPhase();
    }
    EXPECT_NEAR (travelled, 13.26381658, 1e-7);
}

INSTANTIATE_TEST_SUITE_P (Positions, DplusTableEnd, ::testing::Values (99.0, 120.0, 1.0e6));

// At depth 0 every stage is a one-sample delay and, at colour 0, nothing is
// fed across: a fixed comb of the pre-filtered input and its 12-sample echo.
TEST (DplusUnit, DepthZeroColourZeroIsAFixedComb)
{
    auto unit = preparedUnit (44100.0);
    auto reference = unit.getPreFilter();
    probe::Noise noise;
    std::vector<double> filtered;
    double previousInput = 0.0;
    for (int n = 0; n < 4000; ++n)
    {
        const double x = noise.next();
        const auto out = unit.step (x, 0.0, 40.0, 0.0, 0.0);
        filtered.push_back (reference.process (previousInput)); // one sample late
        previousInput = x;
        const double echo = n >= 12 ? filtered[(std::size_t) n - 12] : 0.0;
        ASSERT_NEAR (out.first, 0.70713 * echo + 0.70715 * filtered.back(), 1e-6) << "sample " << n;
        ASSERT_EQ (out.second, 0.0f);
    }
}

// An impulse into voice 1 reaches voice 2 only through the cross-feed: its
// tap, scaled by -w, runs through voice 2's twelve delays.
TEST (DplusUnit, CrossFeedbackFollowsTheColour)
{
    auto crossGain = [] (double colour) {
        auto unit = preparedUnit (48000.0);
        std::vector<DplusUnit::Output> out;
        for (int n = 0; n < 20; ++n)
            out.push_back (unit.step (n == 0 ? 1.0 : 0.0, 0.0, 40.0, 0.0, colour * 85.0));
        // Voice 1 shows the pre-filtered impulse at sample 1; voice 2 its
        // cross-fed copy twelve stages and one feedback sample later.
        return -(double) out[14].second / (double) out[1].first * (0.70715 / 0.70713);
    };
    EXPECT_NEAR (crossGain (0.0), 0.0, 1e-12);
    EXPECT_NEAR (crossGain (1.0), dplusFeedback[85], 1e-6);
    EXPECT_NEAR (crossGain (1.0), 0.852, 1e-3);
    EXPECT_NEAR (crossGain (0.5), DplusUnit::feedbackAt (42.5), 1e-6);
}

TEST (DplusPreFilter, DesignRootsUnchangedAt48k)
{
    const auto f = preparedUnit (48000.0).getPreFilter();
    const double zeroRe = 1.999915368951555 / 1.999670294271344;
    const double zeroAbs2 = (1.999915368951555 * 1.999915368951555 + 1.6041557682200391e-07)
                            / (1.999670294271344 * 1.999670294271344);
    const double poleRe = 1.99949979995141 / 2.0;
    const double poleAbs2 = (1.99949979995141 * 1.99949979995141 + 2.7650833978043465e-07) / 4.0;

    EXPECT_NEAR (f.b1 / f.b0, -2.0 * zeroRe, 1e-13);
    EXPECT_NEAR (f.b2 / f.b0, zeroAbs2, 1e-13);
    EXPECT_NEAR (f.a1, -2.0 * poleRe, 1e-13);
    EXPECT_NEAR (f.a2, poleAbs2, 1e-13);
    EXPECT_NEAR ((f.b0 - f.b1 + f.b2) / (1.0 - f.a1 + f.a2), 1.0002078173311695, 1e-12);
}

class DplusPreFilterRate : public ::testing::TestWithParam<double>
{
};

// Re-mapped roots keep the response where it was in hertz: about 8 dB off
// around 1 Hz, flat within 0.03 dB from 20 Hz up.
TEST_P (DplusPreFilterRate, SubsonicCutStaysPut)
{
    const double sampleRate = GetParam();
    const auto f = preparedUnit (sampleRate).getPreFilter();
    const auto ref = preparedUnit (48000.0).getPreFilter();
    for (double hz : { 0.5, 1.0, 1.5, 2.0, 3.0, 5.0, 10.0 })
        EXPECT_NEAR (sectionGainDb (f, hz, sampleRate), sectionGainDb (ref, hz, 48000.0), 0.01) << hz << " Hz";

    EXPECT_NEAR (sectionGainDb (f, 1.0, sampleRate), -8.5, 0.5);
    for (double hz : { 20.0, 100.0, 1000.0, 10000.0, 20000.0 })
        EXPECT_NEAR (sectionGainDb (f, hz, sampleRate), 0.0, 0.03) << hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P (Rates, DplusPreFilterRate, ::testing::Values (44100.0, 48000.0, 96000.0));

TEST (DplusPhase, PlacedByTheFirstStepWithoutGlide)
{
    auto unit = preparedUnit (48000.0);
    unit.setPhase (0.8); // ignored before the LFO has started
    const double position = DplusUnit::positionFor (2.0);
    unit.step (0.0, 0.0, position, 99.0, 0.0);
    ASSERT_TRUE (unit.hasStarted());

    // The first step starts the smoothed LFO at its target, not from 0.
    const double start = unit.getPhase() - 2.0 / 48000.0;
    const auto i = (std::size_t) position;
    const double f = position - (double) i;
    const double amp = (dplusAmp[i] + (dplusAmp[i + 1] - dplusAmp[i]) * f) * 99.0 / 50.0;
    const double off = (dplusOffset[i] + (dplusOffset[i + 1] - dplusOffset[i]) * f) * 99.0 / 50.0;
    EXPECT_NEAR (unit.getLfo(), std::sin (2.0 * probe::pi * start) * amp + off, 1e-9);
    // It starts near the top of the sine, a quarter cycle in.
    EXPECT_NEAR (start, 0.25, 0.01);

    unit.setPhase (2.1);
    EXPECT_NEAR (unit.getPhase(), 0.1, 1e-12);
    unit.reset();
    unit.setPhase (0.6);
    EXPECT_FALSE (unit.hasStarted());
    EXPECT_NEAR (unit.getPhase(), 0.1, 1e-12);
}
