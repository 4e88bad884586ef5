#include <gtest/gtest.h>

// Every shortcut in the engine's per-sample path against the plain computation
// it stands in for, over the inputs the engine gives it: values that ramp the
// way the parameter smoothers ramp them, up and down, across the limits.

#include "Engine/BiphaUnit.h"
#include "Engine/DplusTables.h"
#include "Engine/DplusUnit.h"
#include "Engine/LfoRate.h"
#include "Engine/PhaserEngine.h"
#include "Engine/StoneUnit.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <vector>

using namespace vorlen;

namespace
{
// Smoothed Speed values as the engine sees them: linear ramps of 50 ms at
// 48 kHz between the given targets, retargeted before a ramp ends too.
std::vector<float> smoothedRamps (std::initializer_list<float> targets, int samplesPerTarget)
{
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> s;
    s.reset (48000.0, 0.05);
    s.setCurrentAndTargetValue (*targets.begin());
    std::vector<float> values;
    for (float t : targets)
    {
        s.setTargetValue (t);
        for (int i = 0; i < samplesPerTarget; ++i)
            values.push_back (s.getNextValue());
    }
    return values;
}

double relative (double a, double b) { return std::abs (a - b) / std::abs (b); }
} // namespace

TEST (FastPaths, FreeRateRampFollowsThePowerItReplaces)
{
    // Full ramps, ramps cut short, the limits, and a sudden jump back.
    for (int length : { 3000, 700, 37 })
    {
        FreeRateRamp ramp;
        double worst = 0.0;
        float last = -1.0f;
        for (float v : smoothedRamps ({ 0.5f, 0.0f, 1.0f, 0.31f, 0.3101f, 0.97f, 0.02f }, length))
        {
            if (v == last) // the engine asks only when the value moves
                continue;
            last = v;
            worst = std::max (worst, relative (ramp.at (v), freeRateHz (v)));
        }
        EXPECT_LT (worst, 1e-12) << "ramps of " << length;
    }

    FreeRateRamp ramp;
    EXPECT_EQ (ramp.at (0.25f), freeRateHz (0.25f));
    EXPECT_EQ (ramp.at (1.5f), 20.0);   // out of range: the mapping's limit
    EXPECT_EQ (ramp.at (-0.5f), 0.02);
    EXPECT_EQ (ramp.at (0.25f), freeRateHz (0.25f));
}

TEST (FastPaths, DplusRateTrackerReadsWhatThePositionWouldRead)
{
    // Every free rate from 0.02 Hz to 20 Hz and back, past both ends of the table.
    DplusUnit::RateTracker tracker;
    double worstRate = 0.0, worstValue = 0.0;
    for (float v : smoothedRamps ({ 0.0f, 1.0f, 0.0f, 0.6f, 0.58f }, 5000))
    {
        const double hz = freeRateHz (v);
        const auto fast = tracker.valuesFor (hz);
        const auto plain = DplusUnit::rateValuesAt (DplusUnit::positionFor (hz));
        worstRate = std::max (worstRate, relative (fast.rate, plain.rate));
        worstValue = std::max ({ worstValue, std::abs (fast.amp - plain.amp), std::abs (fast.offset - plain.offset),
                                 std::abs (fast.startPhase - plain.startPhase) });
    }
    EXPECT_LT (worstRate, 1e-13);
    EXPECT_LT (worstValue, 1e-13);

    // As the engine calls it for a free rate: the ramp's rate with the
    // logarithm of the mapping, through smoothed ramps of Speed.
    FreeRateRamp ramp;
    DplusUnit::RateTracker engineTracker;
    double worstFree = 0.0;
    for (float v : smoothedRamps ({ 0.0f, 1.0f, 0.0f, 0.6f, 0.58f, 1.3f, -0.2f, 0.4f }, 3000))
    {
        const double hz = ramp.at (v);
        const auto fast = engineTracker.valuesFor (hz, freeRateLog (v));
        const auto plain = DplusUnit::rateValuesAt (DplusUnit::positionFor (hz));
        worstFree = std::max ({ worstFree, std::abs (fast.amp - plain.amp), std::abs (fast.offset - plain.offset),
                                std::abs (fast.startPhase - plain.startPhase) });
    }
    EXPECT_LT (worstFree, 1e-11);
    EXPECT_NEAR (freeRateLog (0.37), std::log (freeRateHz (0.37)), 1e-14);

    // Exactly on entries, and a jump across the whole table.
    for (int j : { 0, 1, 50, 98, 99, 3 })
    {
        const auto fast = tracker.valuesFor (dplusRate[j]);
        const auto plain = DplusUnit::rateValuesAt (DplusUnit::positionFor (dplusRate[j]));
        EXPECT_NEAR (fast.amp, plain.amp, 1e-13) << j;
        EXPECT_NEAR (fast.rate / plain.rate, 1.0, 1e-13) << j;
    }
}

TEST (FastPaths, BiphaRateSkipsTheKnobSearchButNotItsResult)
{
    double worst = 0.0;
    for (double sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (float v : smoothedRamps ({ 0.0f, 1.0f, 0.4f }, 3000))
        {
            const double cycles = freeRateHz (v) * 48000.0 / sampleRate;
            worst = std::max (worst, relative (BiphaUnit::cyclesFor (cycles),
                                               BiphaUnit::knobCurve (BiphaUnit::knobFor (cycles))));
        }
    EXPECT_LT (worst, 1e-10);

    // Beyond the knob's travel both hold its ends exactly.
    EXPECT_EQ (BiphaUnit::cyclesFor (0.0), BiphaUnit::knobCurve (1.0));
    EXPECT_EQ (BiphaUnit::cyclesFor (1.0e6), BiphaUnit::knobCurve (10.0));
}

TEST (FastPaths, BiphaOutputGainMatchesThePower)
{
    // Every float colour past three quarters, as the engine forms colourHigh.
    int differing = 0;
    for (float c = 0.75f; c <= 1.0f; c = std::nextafter (c, 2.0f))
    {
        const double colourHigh = (double) ((c - 0.75f) * 4.0f);
        const float fast = BiphaUnit::outputGainFor (colourHigh);
        const float plain = BiphaUnit::outputGainReference (colourHigh);
        ASSERT_LE (std::abs (fast - plain), std::nextafter (plain, 2.0f) - plain) << c;
        differing += fast != plain ? 1 : 0;
    }
    // A one-ulp difference only where the double lands next to a rounding tie.
    EXPECT_LT (differing, 1000);
}

TEST (FastPaths, ColourGainSeriesMatchesThePower)
{
    // Colours on a fine grid and their float neighbours, for every model, and
    // values outside the knob's travel (which fall back to the power).
    for (int model : { stoneModel, dplusModel, biphaModel, mf12Model })
    {
        int differing = 0, total = 0;
        auto check = [&] (float c)
        {
            const float fast = PhaserEngine::colourGainFor (model, c);
            const float plain = PhaserEngine::colourGainReference (model, c);
            ASSERT_LE (std::abs (fast - plain), std::nextafter (plain, 2.0f) - plain) << model << " " << c;
            differing += fast != plain ? 1 : 0;
            ++total;
        };
        for (int i = 0; i <= 100000; ++i)
        {
            const float c = (float) i / 100000.0f;
            check (c);
            check (std::nextafter (c, 2.0f));
        }
        for (float c : { -1.0f, 1.5f, 40.0f })
            check (c);
        EXPECT_LT (differing, total / 100) << model;
    }
}

//==============================================================================
TEST (FastPaths, StoneStageCoefficientsFollowTheLibraryCalls)
{
    // Every sweep position the LFO reaches, at depths up to the widest sweep, and
    // rates where the stage frequency runs into its limit (8 and 22.05 kHz).
    for (double sr : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        StoneUnit u;
        u.prepare (sr, StoneUnit::Mode::leftVoice);
        std::vector<float> t, depth, fast;
        for (float d : { 0.0f, 0.25f, 0.5f, 0.6f, 0.75f, 1.0f })
            for (int i = 0; i <= 2000; ++i)
                t.push_back (-1.0f + (float) i / 1000.0f), depth.push_back (d);
        t.push_back (0.3f), depth.push_back (0.5f);   // a run that is not a multiple of four
        // The second unit gets the positions backwards, so each sees every one.
        const std::vector<float> backwards (t.rbegin(), t.rend());
        std::vector<float> fastB (t.size());
        fast.resize (t.size());
        StoneUnit::stageCoefficients (u, u, t.data(), backwards.data(), depth.data(), fast.data(), fastB.data(), (int) t.size());

        double worst = 0.0;
        for (size_t i = 0; i < t.size(); ++i)
            worst = std::max ({ worst, relative (fast[i], u.stageCoefficient (t[i], depth[i])),
                                relative (fastB[i], u.stageCoefficient (backwards[i], depth[i])) });
        // About a dozen float ulps: rounding in three short series against the
        // library calls; the output moves by well under 1e-6 from it.
        EXPECT_LT (worst, 1.5e-6) << sr << " Hz";
    }
}

TEST (FastPaths, StoneNetworkMatchesThePlainStep)
{
    // The engine's network against stepPair on the same coefficients: no feedback,
    // half and full feedback, input past the saturator's limit, and rates where G
    // passes 1/2 so every stage input has to be limited.
    struct Case
    {
        double sr;
        float colour, depth, amplitude;
    };
    for (const auto& c : { Case { 48000.0, 0.0f, 0.5f, 0.5f }, Case { 48000.0, 0.5f, 0.8f, 0.5f },
                           Case { 48000.0, 1.0f, 1.0f, 1.0f }, Case { 44100.0, 1.0f, 1.0f, 8.0f },
                           Case { 22050.0, 0.9f, 1.0f, 1.0f }, Case { 8000.0, 1.0f, 1.0f, 2.0f } })
    {
        StoneUnit plainA, plainB, fastA, fastB;
        for (auto* u : { &plainA, &fastA })
            u->prepare (c.sr, StoneUnit::Mode::leftVoice);
        for (auto* u : { &plainB, &fastB })
            u->prepare (c.sr, StoneUnit::Mode::rightVoice);
        for (auto* u : { &plainA, &plainB, &fastA, &fastB })
            u->rateHz = 3.0f;
        fastB.phase = plainB.phase = 0.25f;

        juce::Random noise (7);
        double worst = 0.0;
        for (int i = 0; i < 20000; ++i)
        {
            const float xL = c.amplitude * (2.0f * noise.nextFloat() - 1.0f);
            const float xR = c.amplitude * (2.0f * noise.nextFloat() - 1.0f);
            float plainL, plainR, fastL, fastR;
            StoneUnit::stepPair (plainA, plainB, xL, xR, c.depth, c.colour, plainL, plainR);

            const float GL = fastA.stageCoefficient (fastA.advanceTriangle (c.colour), c.depth);
            const float GR = fastB.stageCoefficient (fastB.advanceTriangle (c.colour), c.depth);
            StoneUnit::runPairOn (fastA, fastB, xL, xR, GL, GR, StoneUnit::controlsFor (c.depth, c.colour), fastL, fastR);
            worst = std::max ({ worst, (double) std::abs (fastL - plainL), (double) std::abs (fastR - plainR) });
        }
        EXPECT_LT (worst, 2e-6 * std::max (1.0f, c.amplitude))
            << c.sr << " Hz, colour " << c.colour << ", amplitude " << c.amplitude;
    }
}

TEST (FastPaths, ShelfPairRoundsAsTwoSections)
{
    BiquadSection plainL, plainR, pairL, pairR;
    for (auto* s : { &plainL, &plainR, &pairL, &pairR })
        *s = BiquadSection { 0.9981, -1.9941, 0.9960, -1.9942, 0.9941 };
    juce::Random noise (3);
    for (int i = 0; i < 10000; ++i)
    {
        const double xl = noise.nextDouble() - 0.5, xr = 4.0 * noise.nextDouble() - 2.0;
        double yl, yr;
        processPair (pairL, pairR, xl, xr, yl, yr);
        ASSERT_EQ (yl, plainL.process (xl));
        ASSERT_EQ (yr, plainR.process (xr));
    }
}
