#include <gtest/gtest.h>

// Every shortcut in the engine's per-sample path against the plain computation
// it stands in for, over the inputs the engine gives it: values that ramp the
// way the parameter smoothers ramp them, up and down, across the limits.

#include "Engine/AllpassRuns.h"
#include "Engine/Models/Bipha/BiphaUnit.h"
#include "Engine/Models/Dplus/DplusTables.h"
#include "Engine/Models/Dplus/DplusUnit.h"
#include "Engine/FastMath.h"
#include "Engine/LfoRate.h"
#include "Engine/Models/Mf12/Mf12Unit.h"
#include "Engine/PhaserEngine.h"
#include "Engine/Simd/Builds.h"
#include "Engine/Models/Stone/StoneUnit.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace vorlen;

namespace
{
// Smoothed Speed values as the engine sees them: linear ramps of 50 ms at
// 48 kHz between the given targets, retargeted before a ramp ends too.
std::vector<float> smoothedRamps (std::initializer_list<float> targets, int samplesPerTarget)
{
    LinearSmoother s;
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

// Runs check once for each build of STONE's fast paths (plain, and fused where
// the processor has the instructions), then puts back the one in use.
void forEachStoneBuild (const std::function<void (bool fused)>& check)
{
    const bool inUse = simd::wideChosen();
    EXPECT_EQ (inUse, simd::wideAvailable()) << "the engine takes the fused build where it can";
    for (const bool fused : { false, true })
    {
        if (simd::chooseWide (fused) != fused)
        {
            // Only where the processor lacks the instructions.
            EXPECT_FALSE (simd::wideAvailable());
            continue;
        }
        check (fused);
    }
    simd::chooseWide (inUse);
}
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

TEST (FastPaths, FreeRateRunGivesWhatTheRampGivesSampleBySample)
{
    // Ramps, held stretches, the limits and jumps, handed over in runs of
    // uneven length: every rate, and what the ramp goes on with, the same bits
    // as asking at() for each value that moved.
    auto speeds = smoothedRamps ({ 0.5f, 0.0f, 1.0f, 0.31f, 0.3101f, 0.97f, 0.02f }, 700);
    speeds.insert (speeds.begin() + 1000, 300, 0.4f);
    for (float v : { 1.5f, 1.5f, -0.5f, 0.25f, 0.25f, 0.75f })
        speeds.push_back (v);

    FreeRateRamp run, plain;
    float runLast = -1.0f, plainLast = -1.0f;
    double runRate = 0.4, plainRate = 0.4;
    const int lengths[] { 64, 3, 1, 64, 17 };
    std::vector<double> rates (64);
    for (size_t i = 0, k = 0; i < speeds.size(); ++k)
    {
        const int n = (int) std::min<size_t> ((size_t) lengths[k % 5], speeds.size() - i);
        run.follow (speeds.data() + i, n, runLast, runRate, rates.data());
        for (int j = 0; j < n; ++j, ++i)
        {
            if (speeds[i] != plainLast)
            {
                plainLast = speeds[i];
                plainRate = plain.at (speeds[i]);
            }
            ASSERT_EQ (rates[(size_t) j], plainRate) << "sample " << i;
        }
        ASSERT_EQ (runLast, plainLast);
        ASSERT_EQ (runRate, plainRate);
    }
    for (float v : smoothedRamps ({ 0.6f, 0.1f }, 200))
        ASSERT_EQ (run.at (v), plain.at (v));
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

TEST (FastPaths, StoneVoiceGainSeriesMatchesThePower)
{
    // Every trim the colour knob gives (a fine grid and its float neighbours) and
    // trims past the series' range: within one float ulp of the power.
    int differing = 0, total = 0;
    const auto check = [&] (float gainDb) {
        const float fast = StoneUnit::voiceGain (gainDb);
        const float plain = StoneUnit::voiceGainReference (gainDb);
        ASSERT_LE (std::abs (fast - plain), std::nextafter (plain, 100.0f) - plain) << gainDb;
        differing += fast != plain ? 1 : 0;
        ++total;
    };
    std::vector<StoneControls> controls;
    for (int i = 0; i <= 100000; ++i)
    {
        const float c = (float) i / 100000.0f;
        controls.push_back (StoneUnit::controlsFor (0.5f, c));
        controls.push_back (StoneUnit::controlsFor (0.5f, std::nextafter (c, 2.0f)));
    }
    for (float gainDb : { -40.0f, -3.01f, 3.01f, 12.0f })
        controls.push_back ({ 0.0f, 0.0f, 0.0f, 0.0f, gainDb });
    for (const auto& c : controls)
        check (c.gainDb);
    EXPECT_LT (differing, total / 100);

    // The run's gains, two at a time (and four at a time where the processor
    // has AVX; a count that does not divide leaves the last ones alone): the
    // same bits as voiceGain, also where one of a group is out of range.
    forEachStoneBuild ([&] (bool fused) {
        SCOPED_TRACE (fused ? "four at a time" : "two at a time");
        std::vector<float> gains (controls.size());
        StoneUnit::voiceGains (controls.data(), gains.data(), (int) controls.size());
        for (size_t i = 0; i < controls.size(); ++i)
            ASSERT_EQ (gains[i], StoneUnit::voiceGain (controls[i].gainDb)) << i;
        ASSERT_EQ (controls.size() % 4, 2u);
        for (int skip : { 1, 2, 3 })
        {
            StoneUnit::voiceGains (controls.data() + skip, gains.data(), (int) controls.size() - skip);
            for (size_t i = controls.size() - 8; i < controls.size(); ++i)
                ASSERT_EQ (gains[i - (size_t) skip], StoneUnit::voiceGain (controls[i].gainDb)) << skip << " " << i;
        }
    });
}

TEST (FastPaths, StoneControlsRunMatchesControlsFor)
{
    // Knob values across every branch and table cell of the mapping: the
    // corners of Depth (0.6) and Colour (the quarters, 0.5) with their float
    // neighbours, values past the knob range, and signed zeros; paired off in
    // runs of every length so each lands in the wide parts and the tail, eight
    // at a time where the processor has AVX2 and four at a time without.
    std::vector<float> values { -0.0f, 0.0f, 1.0f, -0.25f, 1.5f, 0.3f, 0.999f };
    for (float corner : { 0.0f, 0.25f, 0.5f, 0.6f, 0.75f, 1.0f })
        for (float v : { corner, std::nextafter (corner, -1.0f), std::nextafter (corner, 2.0f) })
            values.push_back (v);
    for (int i = 0; i <= 200; ++i)
        values.push_back ((float) i / 200.0f);

    std::vector<float> depth, colour;
    for (float d : values)
        for (float c : values)
            depth.push_back (d), colour.push_back (c);

    const auto same = [] (float a, float b) { return std::memcmp (&a, &b, sizeof a) == 0; };
    std::vector<StoneControls> run (depth.size());
    forEachStoneBuild ([&] (bool fused) {
        SCOPED_TRACE (fused ? "eight at a time" : "four at a time");
        for (int offset : { 0, 1, 2, 3 })
            for (int n : { (int) depth.size() - offset, 1, 2, 3, 5, 7, 8, 9, 13, 15 })
            {
                StoneUnit::controlsRun (depth.data() + offset, colour.data() + offset, run.data(), n);
                for (int i = 0; i < n; ++i)
                {
                    const auto k = (size_t) (i + offset);
                    const auto& a = run[(size_t) i];
                    const auto b = StoneUnit::controlsFor (depth[k], colour[k]);
                    ASSERT_TRUE (same (a.feedback, b.feedback) && same (a.wet, b.wet) && same (a.dry, b.dry)
                                 && same (a.sweepDepth, b.sweepDepth) && same (a.gainDb, b.gainDb))
                        << "depth " << depth[k] << " colour " << colour[k];
                }
            }
    });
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

        // The run's gains, two at a time: the same bits as one at a time, with
        // pairs that mix a gain of exactly 1 or one past the series' range, and
        // an odd count that leaves the last colour alone.
        std::vector<float> colours;
        for (int i = 0; i <= 20001; ++i)
            colours.push_back ((float) i / 20000.0f);
        for (float c : { 0.0f, 0.3f, 40.0f, 0.9f, -1.0f })
            colours.push_back (c);
        std::vector<float> gains (colours.size());
        PhaserEngine::colourGainsFor (model, colours.data(), gains.data(), (int) colours.size());
        for (size_t i = 0; i < colours.size(); ++i)
            ASSERT_EQ (gains[i], PhaserEngine::colourGainFor (model, colours[i])) << model << " " << colours[i];
    }
}

//==============================================================================
TEST (FastPaths, StoneStageCoefficientsFollowTheLibraryCalls)
{
    // Every sweep position the LFO reaches, at depths up to the widest sweep, and
    // rates where the stage frequency runs into its limit (8 and 22.05 kHz), for
    // both builds.
    forEachStoneBuild ([] (bool fused) {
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
            EXPECT_LT (worst, 1.5e-6) << (fused ? "fused, " : "plain, ") << sr << " Hz";
        }
    });
}

TEST (FastPaths, StonePhaseRunStepsAsOneSampleAtATime)
{
    // Held, ramping and jumping colour, with the rate held or ramping, free and
    // tempo-locked, at rates high enough to wrap many times, with and without a
    // tempo correction over part of the run (large enough to wrap both ways):
    // every triangle value and the phases left behind are the same bits as
    // sample-by-sample stepping.
    const auto ramp = smoothedRamps ({ 0.0f, 1.0f, 0.2f, 0.7f }, 3000);
    std::vector<float> jumps (4000);
    for (size_t i = 0; i < jumps.size(); ++i)
        jumps[i] = (i / 7) % 2 == 0 ? 0.25f : 0.9f;
    const std::vector<float> held (5000, 0.3f);

    const std::vector<float>* const colourRuns[] { &held, &ramp, &jumps };
    for (const auto* colours : colourRuns)
        for (const bool rateMoves : { false, true })
            for (const bool synced : { false, true })
            {
                const int corrected = synced ? (int) colours->size() / 2 : 0;
                std::vector<double> corrections ((size_t) corrected);
                for (size_t i = 0; i < corrections.size(); ++i)
                    corrections[i] = 0.03 * std::sin (0.37 * (double) i) * std::exp (-1.0e-3 * (double) i);
                if (corrected > 0)
                    corrections[5] = 2.5, corrections[9] = -1.75;   // past what the engine hands over

                std::vector<float> rates (colours->size(), 913.7f);
                if (rateMoves)
                    for (size_t i = 0; i < rates.size(); ++i)
                        rates[i] = 40.0f + 1000.0f * (float) (i % 1500) / 1500.0f;

                StoneUnit plainA, plainB, fastA, fastB;
                for (auto* u : { &plainA, &plainB, &fastA, &fastB })
                {
                    u->prepare (44100.0, StoneUnit::Mode::leftVoice);
                    u->setSynced (synced);
                }
                fastA.setPhase (0.61f);
                plainA.setPhase (0.61f);
                fastB.setPhase (-0.3f);
                plainB.setPhase (-0.3f);   // a phase below 0 takes the general fraction
                std::vector<float> trianglesA (colours->size()), trianglesB (colours->size());
                StoneUnit::advanceTriangles (fastA, fastB, colours->data(), rates.data(), trianglesA.data(),
                                             trianglesB.data(), (int) colours->size(), corrections.data(), corrected);
                for (size_t i = 0; i < colours->size(); ++i)
                {
                    if (i < corrections.size())
                        for (auto* u : { &plainA, &plainB })
                            u->setPhase ((float) wrapPhase ((double) u->getPhase() + corrections[i]));
                    plainA.setRate (rates[i]);
                    plainB.setRate (rates[i]);
                    ASSERT_EQ (trianglesA[i], plainA.advanceTriangle ((*colours)[i])) << "sample " << i;
                    ASSERT_EQ (trianglesB[i], plainB.advanceTriangle ((*colours)[i])) << "sample " << i;
                }
                EXPECT_EQ (fastA.getPhase(), plainA.getPhase());
                EXPECT_EQ (fastB.getPhase(), plainB.getPhase());
                EXPECT_EQ (fastA.getRate(), rates.back());
            }

    // Units that step differently (one tempo-locked, another sample rate) each keep their own step.
    StoneUnit plainA, plainB, fastA, fastB;
    for (auto* u : { &plainA, &fastA })
    {
        u->prepare (44100.0, StoneUnit::Mode::leftVoice);
        u->setSynced (true);
    }
    for (auto* u : { &plainB, &fastB })
        u->prepare (48000.0, StoneUnit::Mode::rightVoice);
    const std::vector<float> rates (ramp.size(), 313.0f);
    std::vector<float> trianglesA (ramp.size()), trianglesB (ramp.size());
    StoneUnit::advanceTriangles (fastA, fastB, ramp.data(), rates.data(), trianglesA.data(), trianglesB.data(),
                                 (int) ramp.size());
    for (size_t i = 0; i < ramp.size(); ++i)
    {
        plainA.setRate (rates[i]);
        plainB.setRate (rates[i]);
        ASSERT_EQ (trianglesA[i], plainA.advanceTriangle (ramp[i])) << "sample " << i;
        ASSERT_EQ (trianglesB[i], plainB.advanceTriangle (ramp[i])) << "sample " << i;
    }
}

namespace
{
struct NetworkCase
{
    double sr;
    float colour, depth, amplitude;
};

// The engine's network against stepPair on the same coefficients, over white
// noise (the hardest input for the feedback solve).
double worstNetworkDifference (const NetworkCase& c)
{
    StoneUnit plainA, plainB, fastA, fastB;
    for (auto* u : { &plainA, &fastA })
        u->prepare (c.sr, StoneUnit::Mode::leftVoice);
    for (auto* u : { &plainB, &fastB })
        u->prepare (c.sr, StoneUnit::Mode::rightVoice);
    for (auto* u : { &plainA, &plainB, &fastA, &fastB })
        u->setRate (3.0f);
    fastB.setPhase (0.25f);
    plainB.setPhase (0.25f);

    // Runs of the engine's chunk length and a short one, so a run's carried
    // values are checked as well as its first sample.
    juce::Random noise (7);
    double worst = 0.0;
    constexpr int run = StoneUnit::maxRun;
    BiquadSection passL, passR;   // as constructed: the output unchanged
    for (int i = 0; i < 20000;)
    {
        const int n = (i / run) % 5 == 4 ? 3 : run;
        float xL[run], xR[run], GL[run], GR[run], fastL[run], fastR[run];
        StoneControls controls[run];
        for (int j = 0; j < n; ++j)
        {
            xL[j] = c.amplitude * (2.0f * noise.nextFloat() - 1.0f);
            xR[j] = c.amplitude * (2.0f * noise.nextFloat() - 1.0f);
            GL[j] = fastA.stageCoefficient (fastA.advanceTriangle (c.colour), c.depth);
            GR[j] = fastB.stageCoefficient (fastB.advanceTriangle (c.colour), c.depth);
            controls[j] = StoneUnit::controlsFor (c.depth, c.colour);
        }
        StoneUnit::runPairOn (fastA, fastB, xL, xR, GL, GR, controls, passL, passR, fastL, fastR, n);
        for (int j = 0; j < n; ++j, ++i)
        {
            float plainL, plainR;
            StoneUnit::stepPair (plainA, plainB, xL[j], xR[j], c.depth, c.colour, plainL, plainR);
            worst = std::max ({ worst, (double) std::abs (fastL[j] - plainL), (double) std::abs (fastR[j] - plainR) });
        }
    }
    return worst;
}
} // namespace

TEST (FastPaths, StoneNetworkMatchesThePlainStep)
{
    // Both builds of the network: no feedback, half and full feedback, input
    // past the saturator's limit, and rates where G passes 1/2 so every stage
    // input has to be limited.
    forEachStoneBuild ([] (bool fused) {
        for (const auto& c : { NetworkCase { 48000.0, 0.0f, 0.5f, 0.5f }, NetworkCase { 48000.0, 0.5f, 0.8f, 0.5f },
                               NetworkCase { 48000.0, 1.0f, 1.0f, 1.0f }, NetworkCase { 44100.0, 1.0f, 1.0f, 8.0f },
                               NetworkCase { 22050.0, 0.9f, 1.0f, 1.0f }, NetworkCase { 8000.0, 1.0f, 1.0f, 2.0f } })
        {
            const double worst = worstNetworkDifference (c);
            if (std::getenv ("VORLEN_SHOW_NETWORK_DIFFS") != nullptr)
                std::printf ("%s %g Hz, colour %g, amplitude %g: %.3g\n", fused ? "fused" : "plain", c.sr, c.colour,
                             c.amplitude, worst);
            EXPECT_LT (worst, 2e-6 * std::max (1.0f, c.amplitude))
                << (fused ? "fused" : "plain") << ", " << c.sr << " Hz, colour " << c.colour << ", amplitude " << c.amplitude;
        }
    });
}

TEST (FastPaths, StoneRunShelvesRoundAsTwoSections)
{
    // The shelves run beside the networks: the same bits as two plain sections
    // on the unshelved outputs, in runs of several lengths, states carried over.
    StoneUnit plainA, plainB, fastA, fastB;
    for (auto* u : { &plainA, &fastA })
        u->prepare (48000.0, StoneUnit::Mode::leftVoice);
    for (auto* u : { &plainB, &fastB })
        u->prepare (48000.0, StoneUnit::Mode::rightVoice);
    BiquadSection plainL, plainR, shelfL, shelfR, passL, passR;   // pass: as constructed, the output unchanged
    for (auto* s : { &plainL, &plainR, &shelfL, &shelfR })
        *s = BiquadSection { 0.9981, -1.9941, 0.9960, -1.9942, 0.9941 };

    juce::Random noise (3);
    const StoneControls controls = StoneUnit::controlsFor (0.8f, 0.7f);
    for (int length : { 1, 64, 7, 33, 64 })
    {
        float xL[64], xR[64], GL[64], GR[64], plainOutL[64], plainOutR[64], fastOutL[64], fastOutR[64];
        StoneControls c[64];
        for (int i = 0; i < length; ++i)
        {
            xL[i] = (float) noise.nextDouble() - 0.5f, xR[i] = 2.0f * (float) noise.nextDouble() - 1.0f;
            GL[i] = 0.1f + 0.01f * (float) i, GR[i] = 0.3f - 0.002f * (float) i;
            c[i] = controls;
        }
        StoneUnit::runPairOn (plainA, plainB, xL, xR, GL, GR, c, passL, passR, plainOutL, plainOutR, length);
        StoneUnit::runPairOn (fastA, fastB, xL, xR, GL, GR, c, shelfL, shelfR, fastOutL, fastOutR, length);
        for (int i = 0; i < length; ++i)
        {
            ASSERT_EQ (fastOutL[i], (float) plainL.process ((double) plainOutL[i])) << length << " " << i;
            ASSERT_EQ (fastOutR[i], (float) plainR.process ((double) plainOutR[i])) << length << " " << i;
        }
    }
    EXPECT_EQ (shelfL.s1, plainL.s1);
    EXPECT_EQ (shelfR.s2, plainR.s2);
}

namespace
{
struct PolynomialCase
{
    const char* name;
    std::function<DoublePair (DoublePair)> fast;
    std::function<double (double)> plain;
    double from, to;
    bool relative;
    double bound;
};

// The worst difference of both lanes over an even grid and its float
// neighbours (the lanes hold different inputs, so a lane mix-up shows).
double worstPolynomialError (const PolynomialCase& c)
{
    constexpr int points = 200000;
    double worst = 0.0;
    for (int i = 0; i <= points; ++i)
    {
        const double x = c.from + (c.to - c.from) * i / points;
        const double y = std::nextafter (x, c.to + 1.0);
        const DoublePair out = c.fast (DoublePair { x, y });
        for (auto [in, fast] : { std::pair { x, out[0] }, std::pair { y, out[1] } })
        {
            const double plain = c.plain (in);
            const double error = std::abs (fast - plain) / (c.relative ? std::abs (plain) : 1.0);
            worst = std::max (worst, std::isnan (error) ? HUGE_VAL : error);
        }
    }
    return worst;
}
} // namespace

TEST (FastPaths, PolynomialsStayWithinTheirBoundsOfTheLibrary)
{
    const auto fastTanh = [] (DoublePair t) { return fastmath::tanh (t); };
    const PolynomialCase cases[] {
        // What MF12's sweep asks for, and the far ends its clamp allows.
        { "exp2 sweep", [] (DoublePair y) { return fastmath::exp2 (y); }, [] (double y) { return std::exp2 (y); }, -4.0, 4.0, true, 4.5e-16 },
        { "exp2 far", [] (DoublePair y) { return fastmath::exp2 (y); }, [] (double y) { return std::exp2 (y); }, -1000.0, 1000.0, true, 4.5e-16 },
        { "tan", [] (DoublePair z) { return fastmath::tanReduced (z); }, [] (double z) { return std::tan (z); }, -0.7853981633974483, 0.7853981633974483, false, 2.3e-16 },
        // The saturator: absolute error (a signal path), over all it meets and past saturation.
        { "tanh", fastTanh, [] (double t) { return std::tanh (t); }, -25.0, 25.0, false, 4.5e-16 },
        { "tanh small", fastTanh, [] (double t) { return std::tanh (t); }, -1e-3, 1e-3, false, 1.2e-16 },
        // DPLUS's LFO: std::sin (2 pi p) rounds 2 pi p first, which alone moves it by up to 4.4e-16.
        { "sin 2 pi p", [] (DoublePair p) { return fastmath::sinTwoPi (p); },
          [] (double p) { return std::sin (6.283185307179586476925 * p); }, 0.0, 1.0, false, 1e-15 },
        { "sin 2 pi p wrapped", [] (DoublePair p) { return fastmath::sinTwoPi (p); },
          [] (double p) { return std::sin (6.283185307179586476925 * (p - std::floor (p))); }, -3.0, 3.0, false, 1e-15 },
    };
    for (const auto& c : cases)
        EXPECT_LE (worstPolynomialError (c), c.bound) << c.name;

    // Exact where exactness is cheap: zero, whole powers, and saturation.
    EXPECT_EQ (fastmath::tanh (DoublePair { 0.0, -0.0 })[0], 0.0);
    EXPECT_EQ (fastmath::tanh (DoublePair { 40.0, -1e300 })[1], -1.0);
    EXPECT_EQ (fastmath::exp2 (DoublePair { 10.0, -3.0 })[0], 1024.0);
    EXPECT_EQ (fastmath::exp2 (DoublePair { 10.0, -3.0 })[1], 0.125);
}

TEST (FastPaths, Mf12CoefficientAndLevelMatchTheLibrary)
{
    // Output level: every feedback the colour gives, and past it.
    for (int i = 0; i <= 10000; ++i)
    {
        const double d = Mf12Unit::feedbackFor ((float) i / 8000.0f);
        ASSERT_LE (std::abs (Mf12Unit::halfLevelFor (d) / Mf12Unit::halfLevelReference (d) - 1.0), 4.5e-16) << d;
    }

    // Every sweep the knobs give (0 to 3 octaves) and beyond, at the usual rates and a low one
    // where the 0.45 x rate limit takes over.
    for (double sampleRate : { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (double octaves : { 0.0, 0.7, 2.5, 3.0, 12.0 })
        {
            double worst = 0.0;
            for (int i = 0; i < 20000; ++i)
            {
                const double phase = i / 20000.0, other = std::fmod (phase + 0.37, 1.0);
                const DoublePair fast = Mf12Unit::coefficientPair (phase, other, octaves, sampleRate);
                worst = std::max ({ worst, std::abs (fast[0] - Mf12Unit::coefficientReference (phase, octaves, sampleRate)),
                                    std::abs (fast[1] - Mf12Unit::coefficientReference (other, octaves, sampleRate)) });
            }
            EXPECT_LT (worst, 1e-15) << sampleRate << " Hz, " << octaves << " octaves";
        }
}

TEST (FastPaths, Mf12PairFollowsTwoPlainSteps)
{
    // Ramping knobs and rate, a quiet and a clipping input, full feedback: the
    // paired step against two plain steps from the same state, sample by sample.
    struct Case
    {
        double sampleRate, level;
    };
    for (const Case c : { Case { 48000.0, 0.3 }, Case { 44100.0, 4.0 }, Case { 192000.0, 1e-4 } })
    {
        Mf12Unit fastL, fastR, plainL, plainR;
        for (auto* u : { &fastL, &fastR, &plainL, &plainR })
            u->prepare (c.sampleRate);
        fastR.setPhase (0.3);
        plainR.setPhase (0.3);

        double worst = 0.0;
        for (int i = 0; i < 30000; ++i)
        {
            const double t = i / 30000.0;
            const double xL = c.level * std::sin (i * 0.031) + 0.1 * c.level * std::sin (i * 0.9);
            const double xR = c.level * std::sin (i * 0.017 + 1.0);
            const double rate = 0.02 + 15.0 * t * t;
            const double octaves = Mf12Unit::sweepRangeFor ((float) (0.5 + 0.5 * std::sin (t * 7.0)));
            const double feedback = Mf12Unit::feedbackFor ((float) (0.5 + 0.5 * std::cos (t * 5.0)));
            float outL, outR;
            Mf12Unit::stepPair (fastL, fastR, xL, xR, rate, octaves, feedback, outL, outR);
            const float refL = plainL.step (xL, rate, octaves, feedback);
            const float refR = plainR.step (xR, rate, octaves, feedback);
            worst = std::max ({ worst, std::abs (fastL.getNetworkOutput() - plainL.getNetworkOutput()),
                                std::abs (fastR.getNetworkOutput() - plainR.getNetworkOutput()) });
            ASSERT_LE (std::abs (outL - refL), 1e-6) << i;
            ASSERT_LE (std::abs (outR - refR), 1e-6) << i;
        }
        EXPECT_LT (worst, 1e-11 * std::max (1.0, c.level)) << c.sampleRate;
    }
}

TEST (FastPaths, BiphaControlCurveMatchesThePlainLookup)
{
    // The sweep's whole travel (it dips to -0.06 at full depth), the exponential
    // below 0 to its limit at -0.5, every knot and the flat part above 1.
    double worst = 0.0;
    auto check = [&] (double o) { worst = std::max (worst, std::abs (BiphaUnit::controlCurve (o) - BiphaUnit::controlCurveReference (o))); };
    for (int i = 0; i <= 400000; ++i)
        check (-0.6 + 1.8 * i / 400000.0);
    for (int k = 0; k <= 100; ++k)
        for (double o : { k * 0.01, std::nextafter (k * 0.01, -1.0), std::nextafter (k * 0.01, 2.0) })
            check (o);
    EXPECT_LT (worst, 4e-16);
    EXPECT_EQ (BiphaUnit::controlCurve (1.0), BiphaUnit::controlCurve (7.0));
}

TEST (FastPaths, AllpassRunsFollowThePlainChain)
{
    // Both lanes with their own inputs and coefficients, swept over the range
    // DPLUS gives its chain (about -1 to 1), fed back as DPLUS feeds it.
    AllpassStages<DoublePair, 12> plain;
    AllpassStages<DoublePair, 12, 6> runs;
    double worst = 0.0, largest = 0.0;
    DoublePair backPlain {}, backRuns {};
    for (int i = 0; i < 48000; ++i)
    {
        const double k = 0.99 * std::sin (i * 0.0007), x = std::sin (i * 0.05) + 0.3 * std::sin (i * 1.3);
        const DoublePair coefficient { k, 0.98 * std::cos (i * 0.0011) };
        const DoublePair in { x, -0.5 * x };
        const DoublePair a = plain.process (in + DoublePair { 0.8, -0.8 } * backPlain, coefficient);
        const DoublePair b = runs.process (in + DoublePair { 0.8, -0.8 } * backRuns, coefficient);
        backPlain = DoublePair { a[1], a[0] };
        backRuns = DoublePair { b[1], b[0] };
        worst = std::max ({ worst, std::abs (a[0] - b[0]), std::abs (a[1] - b[1]) });
        largest = std::max ({ largest, std::abs (a[0]), std::abs (a[1]) });
    }
    EXPECT_LT (worst, 1e-12 * largest);
    EXPECT_GT (largest, 1.0); // the feedback did build up

    // A run length that does not divide the chain, scalar lanes, against the
    // stage added up as written.
    AllpassStages<double, 7, 1, AllpassForm::sumAsWritten> chain;
    AllpassStages<double, 7, 3> scalarRuns;
    double worstScalar = 0.0;
    for (int i = 0; i < 5000; ++i)
    {
        const double k = -0.9 + 1.8 * i / 5000.0, x = std::sin (i * 0.3);
        worstScalar = std::max (worstScalar, std::abs (chain.process (x, k) - scalarRuns.process (x, k)));
    }
    EXPECT_LT (worstScalar, 1e-13);
}
