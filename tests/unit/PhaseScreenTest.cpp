/*
 * Steps PhaseScreen by hand: tests that tick stop its timer first and call timerCallback
 * themselves, so each tick is one exact step. Data runs from the audio side through atomics in the
 * engine (inputPeak, displayModel), and from the parameters, into the screen's renderer, whose
 * glow and levels are compared with values worked out here. While a screen exists it holds
 * screenActive on, which makes the engine measure its input. The last test counts repaint requests
 * to show when the screen asks for a redraw.
 */
#include <gtest/gtest.h>

#include "Editor/PhaseScreen.h"
#include "Processor/VorlenProcessor.h"

#include <cmath>

using namespace vorlen;

namespace
{
void setParameter (VorlenProcessor& p, const char* id, float plainValue)
{
    auto* prm = p.parameters.getParameter (id);
    prm->setValueNotifyingHost (prm->convertTo0to1 (plainValue));
}

// A screen whose ticks the test drives by hand.
struct ScreenFixture : ::testing::Test
{
    VorlenProcessor processor;
    // Declared after processor and so destroyed before it, because the end of the screen still
    // switches off the processor's screenActive.
    std::unique_ptr<PhaseScreen> screen = std::make_unique<PhaseScreen> (processor);

    void SetUp() override
    {
        screen->stopTimer();
        screen->setSize (179, 179);
    }

    // Puts a peak where the engine would leave one, then runs one tick on it, so no audio has to
    // be processed.
    void tickWithPeak (float peak)
    {
        processor.engine.inputPeak.store (peak);
        screen->timerCallback();
    }
};

// Sits where the framework keeps a component's cached image, so it sees every repaint request.
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    // Answering false ends the request here, so it is not passed on to a parent or window. Only
    // invalidate adds to areas: a request for the whole component would raise the count but leave
    // areas empty, and the comparison with the glass square would then fail.
    bool invalidateAll() override { ++requests; return false; }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        ++requests;
        areas = areas.getUnion (area);
        return false;
    }
    void releaseResources() override {}

    int requests = 0;
    juce::Rectangle<int> areas;
};
} // namespace

TEST (PhaseScreenLife, ScreenSwitchesInputMeasuringOnForItsLifetime)
{
    VorlenProcessor processor;
    EXPECT_FALSE (processor.screenActive.load());
    {
        PhaseScreen screen (processor);
        EXPECT_TRUE (processor.screenActive.load());
        EXPECT_TRUE (screen.isOpaque());
        EXPECT_TRUE (screen.isTimerRunning());
        EXPECT_EQ (screen.getTimerInterval(), 33);
        // Both start true, so a false below must have been written by getInterceptsMouseClicks.
        bool self = true, children = true;
        screen.getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self);
        EXPECT_FALSE (children);
    }
    EXPECT_FALSE (processor.screenActive.load());
}

namespace
{
// A stereo block whose largest magnitude, 0.9, is on the left channel.
void processLoudBlock (VorlenProcessor& processor)
{
    // Filled anew on each call because processBlock works in place. The peak is a negative sample:
    // a measure without absolute values would miss 0.9, and one that read only the right channel
    // would find 0.7.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 256; ++i)
    {
        buffer.setSample (0, i, i == 100 ? -0.9f : 0.5f * std::sin (0.05f * (float) i));
        buffer.setSample (1, i, -0.7f);
    }
    processor.processBlock (buffer, midi);
}
} // namespace

TEST (PhaseScreenEngine, EngineMeasuresTheInputOnlyWhileAScreenExists)
{
    VorlenProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    processLoudBlock (processor);
    EXPECT_EQ (processor.engine.inputPeak.load(), 0.0f);

    {
        PhaseScreen screen (processor);
        screen.stopTimer();
        processLoudBlock (processor);
        EXPECT_EQ (processor.engine.inputPeak.load(), 0.9f);

        // The tick leaves 0 in inputPeak, so a fresh 0.9 after the screen is gone would show that
        // measuring had stayed on. The glow covers 0.6 of the way from 0 to its target in this one
        // tick.
        screen.timerCallback();
        EXPECT_EQ (processor.engine.inputPeak.load(), 0.0f);
        EXPECT_NEAR (screen.renderer.glow, 0.6f * ScreenRenderer::glowTarget (screenLevelDb (0.9f), 1.0f), 1.0e-6f);
    }

    processLoudBlock (processor);
    EXPECT_EQ (processor.engine.inputPeak.load(), 0.0f);
}

TEST (PhaseScreenEngine, ShowsANewModelOnlyOnceTheEngineRunsIt)
{
    VorlenProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    PhaseScreen screen (processor);
    screen.stopTimer();
    // Lets the engine run model 0 first, so the change below has something to fade out.
    processLoudBlock (processor);

    setParameter (processor, ParamID::model, 3.0f);
    processLoudBlock (processor); // the old model is still fading out
    screen.timerCallback();
    EXPECT_EQ (screen.renderer.screenModel, 0);

    for (int i = 0; i < 20; ++i) // about 0.1 s: faded out, switched, faded in
        processLoudBlock (processor);
    screen.timerCallback();
    EXPECT_EQ (screen.renderer.screenModel, 3);
}

#if VORLEN_HAS_ASSETS
TEST (PhaseScreenLife, TakesTheTwelveEmbeddedPicturesFromTheImageCache)
{
    VorlenProcessor processor;
    PhaseScreen screen (processor);
    for (int m = 0; m < vorlen::modelCount; ++m)
        for (int l = 0; l < ScreenRenderer::numLevels; ++l)
        {
            const auto& image = screen.renderer.sourceImages[(size_t) m][(size_t) l];
            ASSERT_TRUE (image.isValid()) << m << ", " << l;
            EXPECT_EQ (image.getWidth(), 300);
            EXPECT_EQ (image.getHeight(), 300);
        }

    // A second screen shares the decoded pictures.
    PhaseScreen other (processor);
    // Equal pixel pointers mean one shared image; two decoded copies would hold the same content
    // at different addresses.
    EXPECT_EQ (other.renderer.sourceImages[3][2].getPixelData(), screen.renderer.sourceImages[3][2].getPixelData());
}
#endif

struct LevelCase
{
    float peak;
    float levelDb;
};

class InputLevel : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P (InputLevel, PeakBecomesDecibelsWithAFloor)
{
    const auto c = GetParam();
    EXPECT_NEAR (screenLevelDb (c.peak), c.levelDb, 1.0e-3f);
}

// The level is 20 * log10 (peak): 0.1412538 gives -17, and 2 gives 6.0206, so the top is not cut
// at 0 dB. 1e-7 would be -140 and is held at -100, as are zero and negative peaks, for which the
// logarithm has no finite value.
INSTANTIATE_TEST_SUITE_P (Peaks, InputLevel,
                          ::testing::Values (LevelCase { 0.0f, -100.0f }, LevelCase { -1.0f, -100.0f },
                                             LevelCase { 1.0e-7f, -100.0f }, LevelCase { 0.1412538f, -17.0f },
                                             LevelCase { 1.0f, 0.0f }, LevelCase { 2.0f, 6.0206f }));

TEST_F (ScreenFixture, TickTakesThePeakAndLightsUp)
{
    tickWithPeak (1.0f);
    EXPECT_EQ (processor.engine.inputPeak.load(), 0.0f); // taken, so the next block starts afresh
    EXPECT_NEAR (screen->renderer.glow, 0.6f, 1.0e-6f);

    // Rise and fall differ: upwards the glow moves 0.6 of the gap, downwards it is multiplied by
    // 0.92, here from 0.6 to 0.552.
    tickWithPeak (0.1412538f); // -17 dB: target 0.5, below the glow, so it decays
    EXPECT_NEAR (screen->renderer.glow, 0.6f * 0.92f, 1.0e-6f);
}

TEST_F (ScreenFixture, ReadsTheSmoothedControlsFromTheParameters)
{
    setParameter (processor, ParamID::depth, 0.2f);
    setParameter (processor, ParamID::colour, 1.0f);
    tickWithPeak (0.0f);
    // Each tick covers 0.15 of the gap to the parameter, starting from 0.75: depth goes to 0.6675
    // and colour to 0.7875.
    EXPECT_NEAR (screen->renderer.depthLevel, 0.75f + (0.2f - 0.75f) * 0.15f, 1.0e-6f);
    EXPECT_NEAR (screen->renderer.colourLevel, 0.75f + (1.0f - 0.75f) * 0.15f, 1.0e-6f);

    setParameter (processor, ParamID::on, 0.0f);
    tickWithPeak (0.0f);
    // The on level was still 1 after the first tick, so this one gives 1 - 0.15 = 0.85.
    EXPECT_NEAR (screen->renderer.onLevel, 0.85f, 1.0e-6f);
}

TEST_F (ScreenFixture, FollowsTheModelTheEngineRunsNotTheParameter)
{
    setParameter (processor, ParamID::model, 3.0f);
    tickWithPeak (0.0f);
    EXPECT_EQ (screen->renderer.screenModel, 0); // the engine still runs STONE

    processor.engine.displayModel.store (2);
    tickWithPeak (0.0f);
    EXPECT_EQ (screen->renderer.screenModel, 2);
}

TEST_F (ScreenFixture, RepaintAreaIsTheGlassSquare)
{
    // The square is centred: 7 + 165 + 7 = 179 and 16 + 326 + 16 = 358. Twice the size does not
    // give twice the margin, so expected rectangles cannot be scaled from one size to another.
    EXPECT_EQ (screen->glassRepaintArea(), juce::Rectangle<int> (7, 7, 165, 165));
    screen->setSize (358, 358);
    EXPECT_EQ (screen->glassRepaintArea(), juce::Rectangle<int> (16, 16, 326, 326));
}

TEST (PhaseScreenPaint, RepaintsOnlyTheGlassAndStopsOnceDark)
{
    VorlenProcessor processor;
    PhaseScreen screen (processor);
    screen.stopTimer();
    screen.setSize (179, 179);
    // A hidden component drops repaint requests before they reach the cached image, so the counts
    // need it visible.
    screen.setVisible (true);
    auto* recorder = new RepaintRecorder();
    screen.setCachedComponentImage (recorder); // owned by the screen from here

    auto tick = [&] (float peak)
    {
        recorder->requests = 0;
        recorder->areas = {};
        processor.engine.inputPeak.store (peak);
        screen.timerCallback();
        return recorder->requests;
    };

    EXPECT_EQ (tick (0.0f), 1); // the first tick shows the starting picture
    EXPECT_EQ (tick (0.0f), 0); // dark and unchanged: nothing to do

    EXPECT_EQ (tick (1.0f), 1);
    EXPECT_EQ (recorder->areas, screen.glassRepaintArea());

    setParameter (processor, ParamID::on, 0.0f);
    int ticks = 0;
    // With On at 0 even full input has to fade out. A glow that got stuck would end the loop with
    // ticks at 201 and fail the check below.
    while (screen.renderer.glow > ScreenRenderer::litThreshold && ticks++ < 200)
        ASSERT_EQ (tick (1.0f), 1);
    EXPECT_LE (ticks, 70);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (tick (1.0f), 0);

    // A model change after a frame has been shown wakes the screen for the whole cross-fade.
    screen.renderer.hasRendered = true;
    // The flag above is set by hand because nothing is painted in this test.
    processor.engine.displayModel.store (1);
    for (int i = 0; i < ScreenRenderer::crossfadeTicks; ++i)
        EXPECT_EQ (tick (0.0f), 1) << i;
}
