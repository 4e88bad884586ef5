#include <gtest/gtest.h>

#include "Engine/Models/Mf12/Mf12Unit.h"
#include "ModelProbe.h"

#include <cmath>

using namespace vorlen;

namespace
{
constexpr int irLength = 1 << 15;
constexpr double tiny = 1.0e-6; // keeps the saturator in its linear range

// The stage network's response H, recovered from the unit's output at colour 0:
// out = (H + 1) / 2 times the input while the saturator is linear.
struct NetworkProbe
{
    std::vector<double> h;
    double sampleRate;

    std::complex<double> network (double hz) const
    {
        return 2.0 * probe::responseAt (h, hz, sampleRate) / tiny - 1.0;
    }
};

NetworkProbe measureNetwork (double sampleRate, double phase, double octaves)
{
    Mf12Unit unit;
    unit.prepare (sampleRate);
    unit.setPhase (phase);
    // Rate 0 holds the LFO where it was put.
    auto h = probe::impulseResponse ([&] (double x) { return (double) unit.step (x, 0.0, octaves, 0.0); },
                                     irLength, tiny);
    return { std::move (h), sampleRate };
}

struct StageCase
{
    double sampleRate, phase, octaves, expectedHz;
};

class Mf12StageFrequency : public ::testing::TestWithParam<StageCase>
{
};
} // namespace

// Twelve identical first-order stages turn the phase by 12 x 90 degrees at
// their common corner: half of the network's full 12 x 180 degrees.
TEST_P (Mf12StageFrequency, NetworkPhaseHalfwayAtTheStageFrequency)
{
    const auto c = GetParam();
    const auto probe = measureNetwork (c.sampleRate, c.phase, c.octaves);
    auto response = [&] (double hz) { return probe.network (hz); };

    const double atCorner = std::abs (probe::unwrappedPhase (response, c.expectedHz));
    EXPECT_NEAR (atCorner, 6.0 * probe::pi, 2.0 * probe::pi / 180.0);
    // One percent either side is clearly off the corner (about 7 degrees).
    EXPECT_LT (std::abs (probe::unwrappedPhase (response, c.expectedHz * 0.99)), 6.0 * probe::pi - 0.05);
    EXPECT_GT (std::abs (probe::unwrappedPhase (response, c.expectedHz * 1.01)), 6.0 * probe::pi + 0.05);
}

INSTANTIATE_TEST_SUITE_P (Sweep, Mf12StageFrequency,
                          ::testing::Values (
                              // depth 0: all stages at the centre, wherever the LFO is
                              StageCase { 48000.0, 0.0, Mf12Unit::sweepRangeFor (0.0f), 420.0 },
                              StageCase { 48000.0, 0.3, Mf12Unit::sweepRangeFor (0.0f), 420.0 },
                              // depth 1: three octaves either side
                              StageCase { 48000.0, 0.0, Mf12Unit::sweepRangeFor (1.0f), 52.5 },
                              StageCase { 48000.0, 0.5, Mf12Unit::sweepRangeFor (1.0f), 3360.0 },
                              StageCase { 96000.0, 0.5, Mf12Unit::sweepRangeFor (1.0f), 3360.0 },
                              // depth 0.75: two and a half octaves
                              StageCase { 48000.0, 0.5, Mf12Unit::sweepRangeFor (0.75f), 420.0 * std::exp2 (2.5) },
                              // a sweep far past the top stops at 0.45 x the rate
                              StageCase { 44100.0, 0.5, 10.0, 19845.0 }));

TEST (Mf12Unit, ControlMappingEndPoints)
{
    EXPECT_DOUBLE_EQ (Mf12Unit::sweepRangeFor (0.0f), 0.0);
    EXPECT_DOUBLE_EQ (Mf12Unit::sweepRangeFor (0.75f), 2.5);
    EXPECT_DOUBLE_EQ (Mf12Unit::sweepRangeFor (1.0f), 3.0);
    EXPECT_NEAR (Mf12Unit::feedbackFor (1.0f), 0.8, 1e-12);
    EXPECT_EQ (Mf12Unit::feedbackFor (0.0f), 0.0);
}

// Before any feedback has come round, the first output sample shows the
// output level alone: 9 dB per unit of feedback, 7.2 dB at full colour.
TEST (Mf12Unit, FullColourIsSevenPointTwoDecibelsDown)
{
    auto firstSample = [] (double feedback) {
        Mf12Unit unit;
        unit.prepare (48000.0);
        return (double) unit.step (0.25, 1.0, 3.0, feedback);
    };
    const double ratioDb = 20.0 * std::log10 (firstSample (Mf12Unit::feedbackFor (1.0f)) / firstSample (0.0));
    EXPECT_NEAR (ratioDb, -7.2, 1e-5);
}

TEST (Mf12Unit, PositiveFeedbackLiftsTheStageFrequency)
{
    // The network is back in phase (1080 degrees) at the stage frequency, so
    // positive feedback builds a resonance there; negative would notch it.
    auto gainAt420 = [] (double feedback) {
        Mf12Unit unit;
        unit.prepare (48000.0);
        const auto h = probe::impulseResponse (
            [&] (double x) { return (double) unit.step (x, 0.0, 0.0, feedback); }, irLength, tiny);
        return std::abs (probe::responseAt (h, 420.0, 48000.0)) / tiny;
    };
    const double level = std::pow (10.0, -7.2 / 20.0);
    EXPECT_NEAR (gainAt420 (0.0), 1.0, 1e-3);
    EXPECT_GT (gainAt420 (0.8) / level, 3.0);
}

// A large input is squeezed to 1/0.6 before the stages, so ten times more
// input gives the very same response.
TEST (Mf12Unit, SaturatorLimitsLargeInput)
{
    auto response = [] (double size) {
        Mf12Unit unit;
        unit.prepare (48000.0);
        return probe::impulseResponse ([&] (double x) { return (double) unit.step (x, 2.0, 3.0, 0.8); }, 4096, size);
    };
    const auto loud = response (50.0);
    const auto louder = response (500.0);
    for (std::size_t n = 0; n < loud.size(); ++n)
        ASSERT_NEAR (loud[n], louder[n], 1e-6) << "sample " << n;

    // Small signals pass at unit slope.
    const auto quiet = response (1.0e-4);
    EXPECT_GT (std::abs (loud[0]), 1.0e3 * std::abs (quiet[0]));
    EXPECT_LT (std::abs (loud[0]), 1.0 / 0.6);
}

TEST (Mf12Unit, PhaseWrapsAndAdvancesAtTheRate)
{
    Mf12Unit unit;
    unit.prepare (44100.0);
    unit.setPhase (2.25);
    EXPECT_DOUBLE_EQ (unit.getPhase(), 0.25);
    for (int i = 0; i < 44100; ++i)
        unit.step (0.0, 3.0, 3.0, 0.0);
    // Three whole cycles later it is back where it started.
    EXPECT_NEAR (unit.getPhase(), 0.25, 1e-9);
}
