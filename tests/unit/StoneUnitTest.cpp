/*
 * Checks a voice built from four swept all-pass stages with feedback, wet/dry mix, trim and a DC
 * blocker. The mapping from depth and colour to control values is tested directly through static
 * functions, the sound by calling step sample by sample. Most tests start from a left-mode unit
 * whose LFO rate is 0, so the response to a sine has a closed form, and set a rate themselves
 * where the sweep must move. A unit keeps filter state and phase between steps, so runs that must
 * not influence each other need a reset or a fresh unit.
 */
#include <gtest/gtest.h>

#include "Engine/Models/Stone/StoneUnit.h"

#include <juce_core/juce_core.h>

#include <cmath>

using namespace vorlen;

namespace
{
// One colour setting with the values it must produce. Only rateFactor depends on synced: colour 1
// gives 0.6 free-running but 1.0 when synced, with the same feedback and trim.
struct ColourCase
{
    float colour;
    bool synced;
    float feedback;
    float rateFactor;
    float gainDb;
    friend void PrintTo (const ColourCase& c, std::ostream* os) { *os << "colour " << c.colour << (c.synced ? " synced" : ""); }
};

class StoneColour : public ::testing::TestWithParam<ColourCase>
{
};

// Steady-state peak of a left-mode unit's output for a sine, after the DC blocker settled.
float sinePeak (StoneUnit& u, float freq, float amplitude, float depth, float colour, double sr = 48000.0)
{
    float peak = 0.0f;
    const int n = (int) sr;
    for (int i = 0; i < n; ++i)
    {
        const float x = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / sr);
        float o1, o2;
        u.step (x, x, depth, colour, o1, o2);
        // One second is rendered and only its second half measured, so the start-up transient does
        // not count towards the peak.
        if (i > n / 2)
            peak = std::max (peak, std::abs (o1));
    }
    return peak;
}

StoneUnit preparedUnit (double sr = 48000.0)
{
    StoneUnit u;
    u.prepare (sr, StoneUnit::Mode::leftVoice);
    u.setRate (0.0f);
    return u;
}
} // namespace

TEST_P (StoneColour, ColourSetsFeedbackRateAndTrim)
{
    const auto& c = GetParam();
    const auto w = StoneUnit::controlsFor (0.5f, c.colour);
    EXPECT_NEAR (w.feedback, c.feedback, 1e-6f);
    EXPECT_NEAR (StoneUnit::rateFactorFor (c.colour, c.synced), c.rateFactor, 1e-6f);
    EXPECT_NEAR (w.gainDb, c.gainDb, 1e-5f);

    // The rate factor reaches the LFO.
    auto u = preparedUnit();
    u.setRate (1.0f);
    u.setSynced (c.synced);
    float o1, o2;
    // 4800 samples at 48 kHz are 0.1 s, so a 1 Hz LFO covers 0.1 of a cycle times the factor: 0.08
    // at colour 0.25.
    for (int i = 0; i < 4800; ++i)
        u.step (0.0f, 0.0f, 0.5f, c.colour, o1, o2);
    EXPECT_NEAR (u.getPhase(), 0.1f * c.rateFactor, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P (Stone, StoneColour,
                          ::testing::Values (ColourCase { 0.0f, false, 0.0f, 1.0f, 2.3f },
                                             ColourCase { 0.25f, false, 0.275f, 0.8f, 1.7f },
                                             ColourCase { 0.5f, false, 0.55f, 0.6f, 0.7f },
                                             ColourCase { 0.75f, false, 0.735f, 0.6f, -0.3f },
                                             ColourCase { 1.0f, false, 0.92f, 0.6f, -1.5f },
                                             ColourCase { 1.0f, true, 0.92f, 1.0f, -1.5f }));

TEST (Stone, DepthSetsSweepRangeAndMix)
{
    const StoneUnit u = preparedUnit();

    // Depth 0: fixed at the geometric mean of 290 Hz and 2670 Hz.
    auto w = StoneUnit::controlsFor (0.0f, 0.5f);
    // With no sweep depth both LFO extremes must land on the same frequency, sqrt (290 * 2670) =
    // 879.94.
    EXPECT_NEAR (u.stageFrequency (-1.0f, w.sweepDepth), 879.94f, 0.05f);
    EXPECT_NEAR (u.stageFrequency (1.0f, w.sweepDepth), 879.94f, 0.05f);
    EXPECT_FLOAT_EQ (w.wet, 0.526f);
    EXPECT_FLOAT_EQ (w.dry, 0.474f);

    w = StoneUnit::controlsFor (0.5f, 0.5f);
    EXPECT_NEAR (u.stageFrequency (-1.0f, w.sweepDepth), 290.0f, 0.01f);
    EXPECT_NEAR (u.stageFrequency (1.0f, w.sweepDepth), 2670.0f, 0.1f);

    w = StoneUnit::controlsFor (0.6f, 0.5f);
    EXPECT_FLOAT_EQ (w.wet, 0.526f);

    // Past half depth the range widens around the same centre: 95.6 * 8100 is again about 879.94
    // squared. The mix, still 0.526 at depth 0.6, has risen to 0.9 wet.
    w = StoneUnit::controlsFor (1.0f, 0.5f);
    EXPECT_NEAR (u.stageFrequency (-1.0f, w.sweepDepth), 95.6f, 0.1f);
    EXPECT_NEAR (u.stageFrequency (1.0f, w.sweepDepth), 8100.0f, 10.0f);
    EXPECT_FLOAT_EQ (w.wet, 0.9f);
    EXPECT_NEAR (w.dry, 0.1f, 1e-6f);
}

TEST (Stone, FourStagesAtDepthZeroCancelAtTheirNotchAndPassInPhase)
{
    // Four first-order all-passes at 880 Hz: 180 degrees at 880 * tan (22.5 deg)
    // (the network output opposes the dry path), 360 degrees at 880 Hz.
    const float notch = 879.94f * std::tan (juce::MathConstants<float>::pi / 8.0f);
    auto u = preparedUnit();
    const float atNotch = sinePeak (u, notch, 0.05f, 0.0f, 0.0f);
    // Clears what the first sine left in the filters, so the second measurement starts from
    // silence.
    u.reset();
    const float inPhase = sinePeak (u, 879.94f, 0.05f, 0.0f, 0.0f);

    const float trim = std::pow (10.0f, 2.3f / 20.0f);
    EXPECT_NEAR (inPhase, 0.05f * trim, 0.002f);
    // Wet and dry subtract here and add up to 1 in phase. With the trim of about 1.303 that leaves
    // a peak near 0.0034, against 0.065 at 880 Hz.
    EXPECT_NEAR (atNotch, 0.05f * (0.526f - 0.474f) * trim, 0.002f);
}

TEST (Stone, FeedbackIsSolvedWithoutDelay)
{
    // At 880 Hz the network is in phase with its input, so the delay-free loop
    // gives y = x / (1 - k) and the voice x * (wet / (1 - k) + dry) times its trim.
    for (const float colour : { 0.5f, 1.0f })
    {
        auto u = preparedUnit();
        const auto w = StoneUnit::controlsFor (0.0f, colour);
        // For k = 0.92 the loop gain is 1 / 0.08 = 12.5. One sample of delay in the loop would
        // turn the phase by about 6.6 degrees at 880 Hz and cut that to roughly 7.3, far outside
        // the 3% tolerance. The formula is linear, hence the tiny 0.002 input.
        const float expected = 0.002f * (w.wet / (1.0f - w.feedback) + w.dry) * std::pow (10.0f, w.gainDb / 20.0f);
        EXPECT_NEAR (sinePeak (u, 879.94f, 0.002f, 0.0f, colour), expected, expected * 0.03f) << colour;
    }
}

TEST (Stone, ConstantInputIsRemovedByTheDcBlocker)
{
    auto u = preparedUnit();
    u.setRate (0.5f);
    // Starting at 1 makes the test fail if step never writes o1.
    float o1 = 1.0f, o2;
    for (int i = 0; i < 96000; ++i)
        u.step (0.5f, 0.5f, 1.0f, 1.0f, o1, o2);
    EXPECT_LT (std::abs (o1), 1e-4f);
    EXPECT_EQ (o2, 0.0f); // left mode runs only the left voice
}

TEST (Stone, StageFrequencyIsLimitedBelowNyquist)
{
    auto u = preparedUnit (44100.0);
    u.setPhase (0.5f); // top of the triangle: lfo = +1
    float o1, o2;
    // Depth 5 lies far above the 0 to 1 used elsewhere, to push the stage frequency into its
    // ceiling.
    u.step (0.1f, 0.1f, 5.0f, 0.5f, o1, o2);
    // 19845 Hz is 0.45 * 44100. The expected coefficient is g / (g + 1), here about 6.31 / 7.31 =
    // 0.863.
    const float g = std::tan (19845.0f * juce::MathConstants<float>::pi / 44100.0f);
    EXPECT_FLOAT_EQ (u.voice (0).G[0], g / (g + 1.0f));
    EXPECT_TRUE (std::isfinite (o1));
}

TEST (Stone, LoudInputStaysBoundedThroughTheSaturators)
{
    auto u = preparedUnit();
    u.setRate (3.0f);
    float worst = 0.0f, o1, o2;
    for (int i = 0; i < 48000; ++i)
    {
        const float x = 20.0f * (float) std::sin (i * 0.05);
        u.step (x, x, 1.0f, 1.0f, o1, o2);
        // Stops at the first bad sample. The bound on worst would not reveal a NaN, because
        // std::max keeps its first argument when the second is NaN.
        ASSERT_TRUE (std::isfinite (o1));
        for (int s = 0; s < StoneUnit::stages; ++s)
            worst = std::max (worst, std::abs (u.voice (0).s[s]));
    }
    EXPECT_LT (worst, 4.0f);
}

TEST (Stone, ResetRestoresTheConstructedVoiceState)
{
    auto u = preparedUnit();
    u.setRate (2.0f);
    float o1, o2;
    for (int i = 0; i < 1000; ++i)
        u.step (0.3f, -0.3f, 0.7f, 0.7f, o1, o2);
    u.reset();
    EXPECT_EQ (u.getPhase(), 0.0f);
    for (const auto& v : { u.voice (0), u.voice (1) })
    {
        EXPECT_EQ (v.lastOut, 0.0f);
        EXPECT_EQ (v.prevMix, 0.0f);
        EXPECT_EQ (v.prevOut, 0.0f);
        for (int s = 0; s < StoneVoice::stages; ++s)
        {
            EXPECT_EQ (v.s[s], 0.0f);
            // The coefficient returns to 0.5, not 0: g / (g + 1) for g = 1.
            EXPECT_EQ (v.G[s], 0.5f);
        }
    }
}

TEST (Stone, PairedStepMatchesTwoSeparateUnitsExactly)
{
    StoneUnit a, b;
    a.prepare (48000.0, StoneUnit::Mode::leftVoice);
    b.prepare (48000.0, StoneUnit::Mode::rightVoice);
    b.setPhase (0.3f);
    // The copies must be taken after setPhase, or b2 would start at a different phase from b.
    StoneUnit a2 = a, b2 = b;
    for (auto* u : { &a, &b, &a2, &b2 })
        u->setRate (1.7f);

    juce::Random rng (7);
    for (int i = 0; i < 20000; ++i)
    {
        const float xL = rng.nextFloat() * 2.0f - 1.0f, xR = rng.nextFloat() - 0.5f;
        // Depth repeats every 1000 samples and colour every 777. These periods share no factor, so
        // no pair of settings recurs within the 20000 steps.
        const float depth = (float) (i % 1000) / 999.0f, colour = (float) (i % 777) / 776.0f;
        float l, r, l2, r2, unused;
        StoneUnit::stepPair (a, b, xL, xR, depth, colour, l, r);
        a2.step (xL, xR, depth, colour, l2, unused);
        b2.step (xL, xR, depth, colour, unused, r2);
        ASSERT_EQ (l, l2) << i;
        ASSERT_EQ (r, r2) << i;
    }
    // Equal phases show that the paired path also advances each LFO exactly as step does.
    EXPECT_EQ (a.getPhase(), a2.getPhase());
    EXPECT_EQ (b.getPhase(), b2.getPhase());
}
