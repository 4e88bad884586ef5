/*
 * Feeds known signals through the whole processor and compares the output and the engine's state
 * with values worked out by hand. A test usually sets parameters, prepares, runs a warm-up block,
 * changes one thing and then looks at samples, gains or phases. Where no closed result exists, a
 * second processor running the same audio in another form serves as the reference, and the outputs
 * must agree exactly. Most timings rest on the 48 kHz rate and on the prepared block size, because
 * the engine cuts longer host blocks into sub-blocks and its per-sample gains can be read by
 * index.
 */
#include <gtest/gtest.h>

#include "unit/EngineTestSupport.h"

using namespace vorlen;
using namespace vorlen::testing;

namespace
{
constexpr double rate = 48000.0;

struct EngineFixture : ::testing::Test
{
    VorlenProcessor p;
    // Bound to the engine inside p, so p has to be declared first. It is const: tests steer the
    // engine through the processor and only read from it.
    const PhaserEngine& e = p.engine;
    juce::MidiBuffer midi;

    void prepare (int block = 512, double sr = rate) { p.prepareToPlay (sr, block); }

    // Hands over the whole buffer as one host block, whatever size was prepared.
    void process (juce::AudioBuffer<float>& b) { p.processBlock (b, midi); }
};

// Exact comparison over from..to-1, so a fade that merely comes close to dry does not count. Both
// buffers need at least as many channels and samples as are read.
bool isDry (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& in, int from, int to)
{
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            if (out.getSample (c, i) != in.getSample (c, i))
                return false;
    return true;
}
} // namespace

//==============================================================================
TEST_F (EngineFixture, LongHostBlockIsCutIntoPreparedSizedSubBlocks)
{
    TestPlayHead head;
    head.bpm = 120.0;
    int queries = 0;
    head.onQuery = [&] { ++queries; };
    p.setPlayHead (&head);
    setParam (p, ParamID::sync, 1.0f);
    // 1000 samples at a prepared size of 256 give sub-blocks of 256, 256, 256 and 232, starting at
    // 0, 256, 512 and 768.
    prepare (256);

    auto in = testSignal (2, 1000, rate);
    auto whole = in;
    process (whole);
    // The transport is read once, for the host block's first sample; the last
    // of the four sub-blocks starts at 768.
    EXPECT_EQ (queries, 1);
    // The query count has to be checked before the second processor runs, since it uses the same
    // play head and would raise the count.
    EXPECT_EQ (e.subBlockOffset(), 768);

    // The same audio in host blocks of the prepared size gives the same result.
    VorlenProcessor q;
    q.setPlayHead (&head);
    setParam (q, ParamID::sync, 1.0f);
    q.prepareToPlay (rate, 256);
    auto pieces = in;
    processInBlocks (q, pieces, 256);
    EXPECT_TRUE (sameSamples (whole, pieces));
    EXPECT_FALSE (sameSamples (whole, in)); // the effect is audible
}

TEST_F (EngineFixture, NothingHappensBeforePreparationOrOnEmptyBuffers)
{
    auto in = testSignal (2, 300, rate);
    auto b = in;
    // Without a prepare call the input must come out unchanged.
    process (b);
    EXPECT_TRUE (sameSamples (b, in));

    prepare();
    juce::AudioBuffer<float> empty (2, 0);
    process (empty);
    // Preparing alone starts no model. It is picked with the first block that has samples, so an
    // empty block leaves -1.
    EXPECT_EQ (e.runningModel(), -1);
}

TEST_F (EngineFixture, MonoBufferGetsTheLeftOutputOfTheModel)
{
    prepare();
    auto mono = testSignal (1, 4000, rate);
    // The reference carries the mono signal in both channels, so its left output is what a mono
    // host must get, sample for sample.
    juce::AudioBuffer<float> stereo (2, 4000);
    stereo.copyFrom (0, 0, mono, 0, 0, 4000);
    stereo.copyFrom (1, 0, mono, 0, 0, 4000);

    VorlenProcessor q;
    q.prepareToPlay (rate, 512);
    processInBlocks (p, mono, 512);
    processInBlocks (q, stereo, 512);

    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ (mono.getSample (0, i), stereo.getSample (0, i)) << i;
}

//==============================================================================
// The switch and the host bypass fade to the exact dry signal while the model runs on.
struct SwitchCase
{
    const char* name;
    // Turns the effect off through its parameter, whereas hostBypass calls the processor's bypass
    // entry point instead.
    bool switchOff;
    bool hostBypass;
};

struct EngineSwitch : EngineFixture, ::testing::WithParamInterface<SwitchCase>
{
};

TEST_P (EngineSwitch, FadesToExactDryAfterTheRampAndBack)
{
    prepare();
    // Runs the effect at full level first, so that the fade starts from 1.
    auto warm = testSignal (2, 2048, rate);
    process (warm);

    if (GetParam().switchOff)
        setParam (p, ParamID::on, 0.0f);

    auto in = testSignal (2, 2048, rate);
    auto out = in;
    const float phaseBefore = e.model<StoneModel>().left().getPhase();
    if (GetParam().hostBypass)
        p.processBlockBypassed (out, midi);
    else
        process (out);
    // The bypass lasts only for the call itself; afterwards the flag is down again, which is why a
    // plain process call further on brings the effect back.
    EXPECT_FALSE (e.isHostBypassed());

    // 10 ms ramp at 48 kHz: 480 samples, then exactly dry.
    EXPECT_FALSE (isDry (out, in, 470, 480));
    // 0.010 s * 48000 is 480 samples. The last ten must still hold a difference and sample 480
    // must hold none, which pins the ramp's length from both sides.
    EXPECT_TRUE (isDry (out, in, 480, 2048));
    EXPECT_FLOAT_EQ (e.switchLevel(), 0.0f);
    EXPECT_NE (e.model<StoneModel>().left().getPhase(), phaseBefore); // the model keeps running

    // Back on: the effect returns over the same ramp.
    setParam (p, ParamID::on, 1.0f);
    // For the bypass case the parameter was on already, so the return comes from the ordinary
    // process call alone.
    auto again = in;
    process (again);
    EXPECT_FLOAT_EQ (e.switchLevel(), 1.0f);
    EXPECT_FALSE (isDry (again, in, 480, 2048));
}

INSTANTIATE_TEST_SUITE_P (Engine, EngineSwitch,
                          ::testing::Values (SwitchCase { "SwitchOff", true, false }, SwitchCase { "HostBypass", false, true }),
                          [] (const auto& row) { return std::string (row.param.name); });

TEST_F (EngineFixture, PreparingWithTheSwitchOffStartsDryWithoutARamp)
{
    setParam (p, ParamID::on, 0.0f);
    prepare();
    EXPECT_EQ (e.switchLevel(), 0.0f);
    // Read before any audio has run: preparation itself must fill the per-sample gains for a whole
    // block with 0, or the first block would start with a burst of effect.
    for (int i = 0; i < e.preparedBlockSize(); ++i)
        ASSERT_EQ (e.switchGainAt (i), 0.0f);

    auto in = testSignal (2, 512, rate);
    auto out = in;
    process (out);
    EXPECT_TRUE (sameSamples (out, in));
}

//==============================================================================
TEST_F (EngineFixture, ModelChangeFadesOutHoldsDryAndFadesIn)
{
    // The whole change takes 3073 samples, so a prepared size of 4096 keeps it in one sub-block
    // and its gains can be read by sample index.
    prepare (4096);
    auto warm = testSignal (2, 4096, rate);
    process (warm);
    ASSERT_EQ (e.runningModel(), stoneModel);
    EXPECT_EQ (e.colourTrimGain(), 1.0f);

    setParam (p, ParamID::model, 3.0f);
    auto in = testSignal (2, 4096, rate);
    auto out = in;
    process (out);

    // The 577th sample (index 576) is the first at or below 0: the single-precision
    // step of 1/576 leaves a remainder after 576 steps.
    EXPECT_GT (e.modelGainAt (575), 0.0f);
    EXPECT_EQ (e.modelAt (575), stoneModel);
    EXPECT_EQ (e.modelGainAt (576), 0.0f);
    // The model is swapped on the very sample where the gain reaches 0, so the jump between models
    // is not heard.
    EXPECT_EQ (e.modelAt (576), mf12Model);

    // Dry at the switching sample and for 1920 samples (40 ms) more.
    EXPECT_FALSE (isDry (out, in, 500, 501));
    // The range is 576 to 2496: the switching sample plus the 1920 held ones. The rise starts at
    // 2497.
    EXPECT_TRUE (isDry (out, in, 576, 576 + 1 + 1920));
    EXPECT_GT (e.modelGainAt (576 + 1921), 0.0f);

    // Back to full effect: rising by the same step, capped at 1, the fade
    // reaches 1 at its 576th step.
    const int rise = 576 + 1921;
    EXPECT_LT (e.modelGainAt (rise + 574), 1.0f);
    // 2497 + 575 = 3072, the 576th rising step. The cap hides the rounding remainder that cost the
    // fade-out one extra sample.
    EXPECT_EQ (e.modelGainAt (rise + 575), 1.0f);

    // MF12's colour trim at colour 0.8: +1.5 dB, recomputed although colour did not move.
    EXPECT_FLOAT_EQ (e.colourTrimGain(), std::pow (10.0f, 1.5f * 0.05f));
    EXPECT_EQ (e.displayModel.load(), mf12Model);
}

TEST_F (EngineFixture, ModelChangeReversedBeforeSilenceReturnsWithoutReset)
{
    prepare (4096);
    auto warm = testSignal (2, 4096, rate);
    process (warm);

    setParam (p, ParamID::model, 3.0f);
    // 200 of 576 steps bring the level down to about 0.65, well short of the point where the model
    // is swapped.
    auto a = testSignal (2, 200, rate);
    process (a);
    const float fadeLow = e.modelLevel();
    EXPECT_LT (fadeLow, 1.0f);
    const float phase = e.model<StoneModel>().left().getPhase();

    setParam (p, ParamID::model, 0.0f);
    auto b = testSignal (2, 400, rate);
    process (b);
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ (e.modelAt (i), stoneModel);
    // Rising takes as many steps as falling did, so 400 samples are enough to be back at exactly
    // 1.
    EXPECT_EQ (e.modelLevel(), 1.0f);
    EXPECT_EQ (e.runningModel(), stoneModel);
    // At the default 0.1 Hz these few thousand samples cover about a hundredth of a cycle, so the
    // phase cannot wrap and a plain comparison is enough.
    EXPECT_GT (e.model<StoneModel>().left().getPhase(), phase); // not reset
}

struct ModelValueCase
{
    float raw;
    int model;
    // Found by GoogleTest through argument-dependent lookup, so a failure names the value instead
    // of dumping bytes.
    friend void PrintTo (const ModelValueCase& c, std::ostream* os) { *os << "raw " << c.raw << " -> model " << c.model; }
};

struct EngineModelValue : EngineFixture, ::testing::WithParamInterface<ModelValueCase>
{
};

TEST_P (EngineModelValue, RawModelValueIsTruncatedAndLimited)
{
    // Stored past the parameter's own range, since values such as 9 or NaN must meet the engine's
    // limits.
    p.parameters.getRawParameterValue (ParamID::model)->store (GetParam().raw);
    prepare();
    auto b = testSignal (2, 64, rate);
    process (b);
    EXPECT_EQ (e.runningModel(), GetParam().model);
}

// Truncation goes towards zero, so 2.99 gives 2 and -0.5 gives 0. Values beyond the list end at 3
// or 0. NaN must be caught before the conversion, because converting it to int is undefined in
// C++.
INSTANTIATE_TEST_SUITE_P (Engine, EngineModelValue,
                          ::testing::Values (ModelValueCase { 3.7f, 3 }, ModelValueCase { 2.99f, 2 }, ModelValueCase { 1.0f, 1 },
                                             ModelValueCase { 9.0f, 3 }, ModelValueCase { -0.5f, 0 }, ModelValueCase { -7.0f, 0 },
                                             ModelValueCase { std::numeric_limits<float>::quiet_NaN(), 0 }));

//==============================================================================
TEST_F (EngineFixture, NonFiniteInputNeverReachesTheModel)
{
    prepare();
    // The peak is measured only while a screen exists; without this the two peak checks at the end
    // would pass on an untouched 0.
    p.screenActive = true;
    auto clean = testSignal (2, 2048, rate);
    auto dirty = clean;
    const int bad[] = { 0, 17, 600, 1500 };
    const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::signaling_NaN() };
    for (int j = 0; j < 4; ++j)
    {
        // The channel alternates with j, and the positions fall into the first three blocks of
        // 512, including the very first sample.
        dirty.setSample (j % 2, bad[j], values[j]);
        // The reference has 0 in the same places, so equal outputs prove that a bad sample counts
        // as silence and disturbs no neighbour.
        clean.setSample (j % 2, bad[j], 0.0f);
    }

    VorlenProcessor q;
    q.prepareToPlay (rate, 512);
    processInBlocks (p, dirty, 512);
    processInBlocks (q, clean, 512);
    EXPECT_TRUE (sameSamples (dirty, clean));
    EXPECT_TRUE (std::isfinite (e.inputPeak.load()));
    EXPECT_LT (e.inputPeak.load(), 1.0f);
}

TEST_F (EngineFixture, InputPeakIsMeasuredOnlyWhileAScreenExists)
{
    prepare();
    auto b = testSignal (2, 512, rate);
    // Taken before processing, which overwrites the buffer.
    const float peak = std::max (b.getMagnitude (0, 0, 512), b.getMagnitude (1, 0, 512));
    process (b);
    EXPECT_EQ (e.inputPeak.load(), 0.0f);

    p.screenActive = true;
    // The same arguments have to yield the same samples as before, since the peak of the first
    // signal is used as the expected value.
    auto c = testSignal (2, 512, rate);
    process (c);
    EXPECT_EQ (e.inputPeak.load(), peak);
}

TEST_F (EngineFixture, NonFiniteModelOutputResetsTheModel)
{
    // Colour 0 gives the STONE voice +2.3 dB; a jump across the whole float
    // range through the DC blocker then overflows the model's output.
    setParam (p, ParamID::colour, 0.0f);
    prepare (4096);
    juce::AudioBuffer<float> b (2, 48000);
    // The jump of 6e38 exceeds the largest float, about 3.4e38, although both levels are finite
    // and so pass the input check.
    for (int i = 0; i < 48000; ++i)
        b.setSample (0, i, i < 47990 ? -3.0e38f : 3.0e38f), b.setSample (1, i, 0.0f);

    const float before = e.model<StoneModel>().left().getPhase();
    processInBlocks (p, b, 4096);
    EXPECT_EQ (before, 0.0f);
    EXPECT_EQ (b.getSample (0, 47990), 0.0f); // wet counted as 0 at full effect
    // Ten samples at 0.1 Hz advance the phase by about 0.00002. Without the restart it would stand
    // near 0.1 after this one second.
    EXPECT_LT (e.model<StoneModel>().left().getPhase(), 1.0e-4f);      // restarted at the jump, ran 10 samples
    // The restart has to set both units, with the right one ahead by the spread offset again.
    EXPECT_NEAR (e.model<StoneModel>().right().getPhase(), e.model<StoneModel>().left().getPhase() + e.spreadPhase(), 1e-6);
}

TEST_F (EngineFixture, SeveralHostResetsResetTheRunningModelOnce)
{
    prepare();
    auto warm = testSignal (2, 48000, rate);
    processInBlocks (p, warm, 512);
    // One second at 0.1 Hz gives 0.1 cycles, enough to tell a reset from a phase that runs on.
    ASSERT_GT (e.model<StoneModel>().left().getPhase(), 0.05f);

    p.reset();
    p.reset();
    auto one = testSignal (2, 512, rate);
    process (one);
    const float afterReset = e.model<StoneModel>().left().getPhase();
    // One block of 512 samples from zero is about 0.001 cycles.
    EXPECT_LT (afterReset, 0.01f);

    auto two = testSignal (2, 512, rate);
    process (two);
    EXPECT_GT (e.model<StoneModel>().left().getPhase(), afterReset);
    // Two blocks from the reset make twice the phase. If the second reset were still pending, it
    // would act here and leave the phase at the value of one block.
    EXPECT_NEAR (e.model<StoneModel>().left().getPhase(), 2.0f * afterReset, 1e-5f);
}

//==============================================================================
struct SyncCase
{
    const char* name;
    // Empty means that the play head is there but reports no tempo. With playHead false none is
    // attached, and the tempo given here is never seen.
    std::optional<double> bpm;
    bool playHead;
    float speed;
    double expectedHz;
    friend void PrintTo (const SyncCase& c, std::ostream* os) { *os << c.name; }
};

struct EngineSyncRate : EngineFixture, ::testing::WithParamInterface<SyncCase>
{
};

TEST_P (EngineSyncRate, SyncedRateFollowsTempoAndDivision)
{
    const auto& c = GetParam();
    TestPlayHead head;
    head.bpm = c.bpm;
    if (c.playHead)
        p.setPlayHead (&head);
    setParam (p, ParamID::sync, 1.0f);
    setParam (p, ParamID::speed, c.speed);
    prepare();
    auto b = testSignal (2, 512, rate);
    process (b);
    // The engine's rate is compared in double precision; the display and the model get it rounded
    // to float.
    EXPECT_DOUBLE_EQ (e.rateHz(), c.expectedHz);
    EXPECT_FLOAT_EQ (e.displayRateHz.load(), (float) c.expectedHz);
    EXPECT_FLOAT_EQ (e.model<StoneModel>().left().getRate(), (float) c.expectedHz);
}

// The rate is tempo / 60 divided by the beats per cycle: 60 bpm at 8/1, 32 beats, gives 1/32 Hz.
// The tempo is held within 20..999 and counts as 120 if there is none. Exact halves go to the even
// step: 8.5 to step 8, 2 Hz, and 9.5 to step 10, 3 Hz.
INSTANTIATE_TEST_SUITE_P (
    Engine, EngineSyncRate,
    ::testing::Values (SyncCase { "Quarter120", 120.0, true, 0.5f, 2.0 },
                       SyncCase { "EightBars60", 60.0, true, 0.0f, 1.0 / 32.0 },
                       SyncCase { "TempoBelowRange", 10.0, true, 0.5f, 20.0 / 60.0 },
                       SyncCase { "TempoAboveRange", 2000.0, true, 0.5f, 999.0 / 60.0 },
                       SyncCase { "NoTempo", std::nullopt, true, 0.5f, 2.0 },
                       SyncCase { "NoPlayHead", 90.0, false, 0.5f, 2.0 },
                       SyncCase { "HalfRoundsToEvenDown", 120.0, true, 8.5f / 16.0f, 2.0 },
                       SyncCase { "HalfRoundsToEvenUp", 120.0, true, 9.5f / 16.0f, 3.0 }),
    [] (const auto& row) { return std::string (row.param.name); });

TEST_F (EngineFixture, FreeRateIsPublishedFromTheSmoothedSpeed)
{
    prepare();
    auto b = testSignal (2, 512, rate);
    process (b);
    // Free mode at the default speed, 0.02 * 1000^0.233, which is 0.1 Hz.
    EXPECT_NEAR (e.displayRateHz.load(), 0.1f, 1e-6f);
}

TEST_F (EngineFixture, PhaseIsDrawnToTheHostBeatWhilePlayingAndFreeWhileStopped)
{
    TestPlayHead head (120.0, 10.3);
    p.setPlayHead (&head);
    setParam (p, ParamID::sync, 1.0f);
    setParam (p, ParamID::speed, 0.5f); // "1/4": one cycle per beat
    prepare();

    // 24000 samples are half a second, one beat at 120 bpm and so one whole cycle. A phase running
    // free from 0 would end near 0, while the host's beat asks for 0.3.
    juce::AudioBuffer<float> b (2, 24000);
    b.clear();
    processInBlocks (p, b, 512, &head);
    // Single-precision phase steps leave a small steady error against the beat.
    EXPECT_NEAR (nearestPhaseDifference (e.model<StoneModel>().left().getPhase() - wrapPhase (*head.ppq)), 0.0, 5e-4);
    EXPECT_NEAR (nearestPhaseDifference (e.model<StoneModel>().right().getPhase() - e.model<StoneModel>().left().getPhase() - e.spreadPhase()), 0.0, 1e-5);

    // Stopped: the phase runs free at 2 Hz from wherever it is.
    head.playing = false;
    // A position far from the current phase, so that following it while stopped would be plain to
    // see.
    head.ppq = 0.77;
    const double start = e.model<StoneModel>().left().getPhase();
    b.clear();
    processInBlocks (p, b, 512, &head);
    // Half a second at 2 Hz is one full cycle, so the phase comes back to where it started.
    EXPECT_NEAR (nearestPhaseDifference (e.model<StoneModel>().left().getPhase() - (start + 24000 * 2.0 / rate)), 0.0, 1e-3);
    EXPECT_GT (std::abs (nearestPhaseDifference (e.model<StoneModel>().left().getPhase() - 0.77)), 0.05);
}

//==============================================================================
TEST_F (EngineFixture, SpreadSlewsAtOneCyclePerSecond)
{
    setParam (p, ParamID::spread, 0.0f);
    // Preparing with spread 0 makes the offset start at 0, so the slew can be measured from there.
    prepare();
    auto warm = testSignal (2, 512, rate);
    process (warm);
    ASSERT_EQ (e.spreadPhase(), 0.0);

    setParam (p, ParamID::spread, 1.0f);
    juce::AudioBuffer<float> b (2, 512);
    for (int block = 1; block <= 50; ++block)
    {
        b.clear();
        process (b);
        // Each block adds 512 / 48000, about 0.0107 cycles, so the offset reaches its end of 0.5
        // in block 47 and must stay there for the rest.
        const double expected = std::min (0.5, block * 512 / rate);
        ASSERT_NEAR (e.spreadPhase(), expected, 1e-9) << block;
        // The right phase is single precision; it follows the offset to within float steps.
        ASSERT_NEAR (nearestPhaseDifference (e.model<StoneModel>().right().getPhase() - e.model<StoneModel>().left().getPhase() - e.spreadPhase()), 0.0, 1e-4) << block;
    }
    // Exact, because the last step has to land on the target and not stop just short of it or
    // beyond.
    EXPECT_EQ (e.spreadPhase(), 0.5);
}

struct SpreadCase
{
    float spread;
    // Half the knob value, in cycles: full spread puts the right unit in antiphase.
    double offset;
    friend void PrintTo (const SpreadCase& c, std::ostream* os) { *os << "spread " << c.spread; }
};

struct EngineSpread : EngineFixture, ::testing::WithParamInterface<SpreadCase>
{
};

TEST_P (EngineSpread, RightUnitSettlesAtLeftPlusOffset)
{
    setParam (p, ParamID::spread, GetParam().spread);
    prepare();
    auto b = testSignal (2, 48000, rate);
    processInBlocks (p, b, 480);
    EXPECT_EQ (e.spreadPhase(), GetParam().offset);
    EXPECT_NEAR (nearestPhaseDifference (e.model<StoneModel>().right().getPhase() - e.model<StoneModel>().left().getPhase() - GetParam().offset), 0.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P (Engine, EngineSpread,
                          ::testing::Values (SpreadCase { 0.0f, 0.0 }, SpreadCase { 0.25f, 0.125 }, SpreadCase { 1.0f, 0.5 }));

TEST_F (EngineFixture, NewModelStartsWithItsRightUnitAtLeftPlusSpread)
{
    setParam (p, ParamID::spread, 0.5f);
    prepare (4096);
    auto b = testSignal (2, 48000, rate);
    processInBlocks (p, b, 4096);

    setParam (p, ParamID::model, 1.0f);
    // 600 samples are just past the switch at index 576, so the new model has begun while its
    // output is still held dry.
    auto c = testSignal (2, 600, rate);
    process (c);
    EXPECT_EQ (e.runningModel(), dplusModel);
    // These phases are read in double precision, hence a much tighter tolerance than for the
    // models' own float phases. Spread 0.5 gives the offset 0.25.
    EXPECT_NEAR (nearestPhaseDifference (e.rightPhase (dplusModel) - e.leftPhase (dplusModel) - 0.25), 0.0, 1e-12);
}

// A host can hand a knob any float, NaN and infinities included (a VST3 host's
// normalised value passes the framework's range unchanged when it is NaN).
// Whatever the knob holds, every model's output stays finite.
TEST_F (EngineFixture, NonFiniteKnobValuesNeverReachTheOutput)
{
    const char* knobs[] = { ParamID::speed, ParamID::depth, ParamID::colour, ParamID::spread };
    const float values[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() };
    for (int model = 0; model < 4; ++model)
        for (const auto* knob : knobs)
            for (const float v : values)
            {
                // Prepares anew for each of the 48 combinations, so state spoilt by one value is
                // not carried on. The loop puts no knob back, so later combinations run with
                // earlier knobs still non-finite.
                prepare();
                setParam (p, ParamID::model, (float) model);
                auto a = testSignal (2, 512, rate);
                process (a);
                // NaN as a host hands it over (the parameter's range passes it
                // through); infinities, which the range limits, straight to the
                // value the engine reads.
                if (std::isnan (v))
                    p.parameters.getParameter (knob)->setValueNotifyingHost (v);
                else
                    p.parameters.getRawParameterValue (knob)->store (v);
                // Guards the test itself: if the value were cleaned on the way in, the output
                // check would pass without having tested anything.
                ASSERT_FALSE (std::isfinite (p.parameters.getRawParameterValue (knob)->load()));
                auto b = testSignal (2, 4096, rate);
                process (b);
                // Gathered into one flag, so a failure gives one message per combination instead
                // of one for each of thousands of samples.
                bool finite = true;
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < b.getNumSamples(); ++i)
                        finite = finite && std::isfinite (b.getSample (c, i));
                EXPECT_TRUE (finite) << "model " << model << ", " << knob << " = " << v;
            }
}
