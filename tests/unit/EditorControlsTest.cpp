/*
 * Drives the plug-in's editor as a user or host would and checks that controls and parameters
 * agree. The tests open an editor on the fixture's processor, reach its controls through
 * inspect(), and act by mouse clicks, slider calls or parameter changes. Two update paths matter
 * for the order of calls: the model buttons and the sync look are expected only after a tick when
 * the host changes them, while the on button, the value boxes and a double-click on the speed knob
 * must be right at once. HostLog records the order of gestures and values where the host's view
 * counts. The last test opens and closes editors while a second thread processes audio.
 */
#include "support/EditorHarness.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace vorlen;
using namespace vorlen::testing;

namespace
{
using EditorControls = EditorFixture;

// Records what the host would see of a parameter: gestures and value changes, in order.
struct HostLog : juce::AudioProcessorParameter::Listener
{
    // Listens from construction to destruction, so the parameter must outlive the log. In the
    // tests the log is a local, and the parameter belongs to the fixture's processor.
    explicit HostLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostLog() override { parameter.removeListener (this); }

    // The value arrives normalised to 0..1, not in plain units. Each "set" in events has its value
    // at the matching place in values, while gestures add nothing there.
    void parameterValueChanged (int, float newValue) override
    {
        events.push_back ("set");
        values.push_back (newValue);
    }

    // Begin and end go into the same list as the value changes, so one comparison proves that a
    // change lay inside its gesture.
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }

    juce::AudioProcessorParameter& parameter;
    std::vector<std::string> events;
    std::vector<float> values;
};

//==============================================================================
TEST_F (EditorControls, ModelButtonsFollowTheModelParameterWithinOneTick)
{
    open();
    auto ui = inspect();
    EXPECT_TRUE (editor->isTimerRunning());
    // The timer interval in milliseconds is the longest a host change may wait before the model
    // buttons show it.
    EXPECT_EQ (editor->getTimerInterval(), 50);

    for (int i = 0; i < modelCount; ++i)
    {
        EXPECT_EQ (ui.modelButton (i).getButtonText(), modelNames()[i]);
        EXPECT_EQ (ui.modelButton (i).getToggleState(), i == 0) << "shown at once on opening";
        // A click must not flip the button by itself. Its state comes from the parameter,
        // otherwise a button could light up for a model that is not selected.
        EXPECT_FALSE (ui.modelButton (i).getClickingTogglesState());
    }

    setPlain (processor, ParamID::model, 3.0f);
    ui.tick();
    for (int i = 0; i < modelCount; ++i)
        EXPECT_EQ (ui.modelButton (i).getToggleState(), i == 3);

    // A raw value between two choices shows the lower one.
    processor.parameters.getRawParameterValue (ParamID::model)->store (2.7f);
    // The value was stored straight into the raw parameter, past any rounding the parameter itself
    // might do. Truncation turns 2.7 into 2; rounding would light button 3.
    ui.tick();
    for (int i = 0; i < modelCount; ++i)
        EXPECT_EQ (ui.modelButton (i).getToggleState(), i == 2);
}

class ModelButtonClick : public EditorFixture, public ::testing::WithParamInterface<int>
{
};

TEST_P (ModelButtonClick, SendsOneGestureWithTheModelIndex)
{
    const int index = GetParam();
    // The editor has to be open before the log is attached, so that anything opening does to the
    // parameter stays out of the record.
    open (true);
    auto ui = inspect();
    auto* model = processor.parameters.getParameter (ParamID::model);
    HostLog log (*model);

    auto& button = ui.modelButton (index);
    clicks (button, button.getLocalBounds().toFloat().getCentre(), 1);

    // Comparing the whole list rejects a second value, a change outside the gesture and a gesture
    // left open.
    EXPECT_EQ (log.events, (std::vector<std::string> { "begin", "set", "end" }));
    ASSERT_EQ (log.values.size(), 1u);
    // The listener sees the normalised value and the raw parameter the plain index, so the same
    // click is checked in both units.
    EXPECT_FLOAT_EQ (log.values[0], model->convertTo0to1 ((float) index));
    EXPECT_FLOAT_EQ (raw (processor, ParamID::model), (float) index);

    // The buttons change only with the next tick, from the parameter.
    ui.tick();
    for (int i = 0; i < modelCount; ++i)
        EXPECT_EQ (ui.modelButton (i).getToggleState(), i == index);
}

// Index 0 is the selected model already: clicking it sends the same value again.
INSTANTIATE_TEST_SUITE_P (EachButton, ModelButtonClick, ::testing::Values (0, 1, 2, 3));

TEST_F (EditorControls, OnButtonShowsAndSwitchesTheEffect)
{
    open (true);
    auto ui = inspect();
    auto& on = ui.onButton();
    EXPECT_TRUE (on.getToggleState());
    // Unlike the model buttons, this one toggles itself, which is why its new state is checked
    // right after the click without a tick.
    EXPECT_TRUE (on.getClickingTogglesState());

    clicks (on, on.getLocalBounds().toFloat().getCentre(), 1);
    EXPECT_FALSE (on.getToggleState());
    EXPECT_LT (raw (processor, ParamID::on), 0.5f);

    // No tick follows here either: the button has to follow a host change within this call.
    setPlain (processor, ParamID::on, 1.0f);
    EXPECT_TRUE (on.getToggleState());
}

TEST_F (EditorControls, VersionTextLetsClicksThroughToTheWindow)
{
    open (true);
    auto ui = inspect();
    auto& version = ui.versionLabel();
    // The label follows the VERSION file, the one place the version is kept.
    EXPECT_EQ (version.getText(), juce::File (VORLEN_SOURCE_DIR "/VERSION").loadFileAsString().trim());
    EXPECT_EQ (version.findColour (juce::Label::textColourId), juce::Colour (0xFF969798));

    // Both start as true, so a false afterwards shows that the label really reported it.
    bool self = true, children = true;
    version.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    // A hit test at the middle of the text must find the editor itself. The label's bounds are
    // used as editor coordinates, which holds as long as the label is a direct child of the
    // editor.
    EXPECT_EQ (editor->getComponentAt (version.getBounds().getCentre()), editor.get());
}

TEST_F (EditorControls, ValueBoxesAreReadOnlyAndShowPercent)
{
    open();
    auto ui = inspect();

    for (auto* knob : { &ui.speedSlider(), &ui.depthSlider(), &ui.colourSlider(), &ui.spreadSlider() })
    {
        EXPECT_FALSE (knob->isTextBoxEditable());
        auto* box = valueBoxOf (*knob);
        ASSERT_NE (box, nullptr);
        EXPECT_FALSE (box->isEditable());
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    }

    // These texts pin the opening values 0.8, 0.5 and 0.1, so a changed parameter default shows up
    // here as well.
    EXPECT_EQ (valueBoxOf (ui.colourSlider())->getText(), "80 %");
    EXPECT_EQ (valueBoxOf (ui.depthSlider())->getText(), "50 %");
    EXPECT_EQ (valueBoxOf (ui.spreadSlider())->getText(), "10 %");

    for (auto* knob : { &ui.depthSlider(), &ui.colourSlider(), &ui.spreadSlider() })
    {
        // 0.126 is 12.6 percent and rounds up to 13. 0.125 is exactly representable, so 12.5 is a
        // true tie, and rounding halves to even gives 12 where rounding them up would give 13.
        EXPECT_EQ (knob->getTextFromValue (0.126), "13 %") << "rounded to whole percent";
        EXPECT_EQ (knob->getTextFromValue (0.125), "12 %") << "an exact half goes to the even neighbour";
        EXPECT_DOUBLE_EQ (knob->getValueFromText ("80 %"), 0.8);
        // Text conversion divides by 100 and leaves the range alone, so 150 becomes 1.5, above the
        // knob's end.
        EXPECT_DOUBLE_EQ (knob->getValueFromText ("150"), 1.5) << "not limited";
    }

    // A host change shows in the box.
    setPlain (processor, ParamID::colour, 0.37f);
    EXPECT_EQ (valueBoxOf (ui.colourSlider())->getText(), "37 %");
}

//==============================================================================
const double defaultSpeed = (double) defaultSpeedValue();

struct SpeedTextCase
{
    bool synced;
    // Knob position from 0 to 1, in both modes.
    double value;
    const char* text;
};

class SpeedKnobText : public EditorFixture, public ::testing::WithParamInterface<SpeedTextCase>
{
};

TEST_P (SpeedKnobText, ValueToText)
{
    const auto c = GetParam();
    // Sync is set before the editor opens, so the knob starts in the mode under test and no tick
    // is needed.
    setPlain (processor, ParamID::sync, c.synced ? 1.0f : 0.0f);
    open();
    EXPECT_EQ (inspect().speedSlider().getTextFromValue (c.value), c.text);
}

// Free positions map to 0.02 * 1000^v Hz: 0.5 gives 0.632, shown as 0.63. The decimals shrink as
// the rate grows, from 0.080 through 5.00 to 20.0. Synced positions are sixteenths rounded to a
// division: 0.47 * 16 = 7.52 goes to step 8, "1/4", and 0.8125 * 16 is step 13, "1/8T".
INSTANTIATE_TEST_SUITE_P (
    BothModes, SpeedKnobText,
    ::testing::Values (SpeedTextCase { false, 0.0, "0.020 Hz" }, SpeedTextCase { false, 0.5, "0.63 Hz" },
                       SpeedTextCase { false, 1.0, "20.0 Hz" }, SpeedTextCase { false, defaultSpeed, "0.100 Hz" },
                       SpeedTextCase { false, 0.7993, "5.00 Hz" }, SpeedTextCase { false, 0.2, "0.080 Hz" },
                       SpeedTextCase { true, 0.0, "8/1" }, SpeedTextCase { true, 1.0, "1/32" },
                       SpeedTextCase { true, 0.5, "1/4" }, SpeedTextCase { true, 0.47, "1/4" },
                       SpeedTextCase { true, defaultSpeed, "1/2D" }, SpeedTextCase { true, 0.8125, "1/8T" }));

struct SpeedValueCase
{
    bool synced;
    const char* text;
    double value;
};

class SpeedKnobValue : public EditorFixture, public ::testing::WithParamInterface<SpeedValueCase>
{
};

TEST_P (SpeedKnobValue, TextToValue)
{
    const auto c = GetParam();
    setPlain (processor, ParamID::sync, c.synced ? 1.0f : 0.0f);
    open();
    EXPECT_NEAR (inspect().speedSlider().getValueFromText (c.text), c.value, 1e-12);
}

// Synced text ignores case and outer spaces, and an unknown division such as 2/3 falls back to
// 0.5, the place of 1/4. Free text is the inverse of the rate curve: 5 Hz is 250 times 0.02, hence
// log 250 / log 1000, with or without the unit. Rates outside 0.02..20 Hz end at 0 or 1, and text
// without a number at 0.
INSTANTIATE_TEST_SUITE_P (
    BothModes, SpeedKnobValue,
    ::testing::Values (SpeedValueCase { true, "1/8t", 0.8125 }, SpeedValueCase { true, " 1/16 ", 0.875 },
                       SpeedValueCase { true, "8/1", 0.0 }, SpeedValueCase { true, "2/3", 0.5 },
                       SpeedValueCase { false, "5", std::log (250.0) / std::log (1000.0) },
                       SpeedValueCase { false, "5 Hz", std::log (250.0) / std::log (1000.0) },
                       SpeedValueCase { false, "100", 1.0 }, SpeedValueCase { false, "0.001", 0.0 },
                       SpeedValueCase { false, "fast", 0.0 }));

TEST_F (EditorControls, SpeedKnobRangeAndCaptionFollowSync)
{
    open();
    auto ui = inspect();
    auto& knob = ui.speedSlider();

    EXPECT_FALSE (ui.syncShown());
    EXPECT_EQ (ui.speedLabel().getText(), "SPEED");
    EXPECT_EQ (ui.speedLabel().findColour (juce::Label::textColourId), juce::Colour (0xFFD2D3D3));
    EXPECT_EQ (knob.getTextValueSuffix(), " Hz");
    // Without a notification only the knob moves. An interval of 0 and a skew of 1 mean that it
    // keeps 0.47 as it is.
    knob.setValue (0.47, juce::dontSendNotification);
    EXPECT_DOUBLE_EQ (knob.getValue(), 0.47) << "free mode moves continuously";
    EXPECT_DOUBLE_EQ (knob.getInterval(), 0.0);
    EXPECT_DOUBLE_EQ (knob.getSkewFactor(), 1.0);

    // The host switches sync on: the next tick snaps the knob without touching "Speed".
    setPlain (processor, ParamID::speed, 0.47f);
    // Read back from the parameter, so the later comparisons use the single-precision value it
    // really holds.
    const float speedBefore = raw (processor, ParamID::speed);
    setPlain (processor, ParamID::sync, 1.0f);
    ui.tick();

    EXPECT_TRUE (ui.syncShown());
    EXPECT_EQ (ui.speedLabel().getText(), "SYNC SPEED");
    EXPECT_EQ (ui.speedLabel().findColour (juce::Label::textColourId), juce::Colour (0xFFFAE670));
    EXPECT_TRUE (knob.getTextValueSuffix().isEmpty());
    // 0.47 * 16 = 7.52 rounds to step 8, and 8 / 16 is 0.5. The parameter keeps 0.47: if the snap
    // were written back, switching sync on would change the user's free rate.
    EXPECT_DOUBLE_EQ (knob.getValue(), 0.5);
    EXPECT_EQ (valueBoxOf (knob)->getText(), "1/4");
    EXPECT_DOUBLE_EQ (knob.proportionOfLengthToValue (0.3), 0.3) << "the knob and Speed share one value";
    EXPECT_FLOAT_EQ (raw (processor, ParamID::speed), speedBefore);

    setPlain (processor, ParamID::sync, 0.0f);
    ui.tick();
    EXPECT_EQ (ui.speedLabel().getText(), "SPEED");
    EXPECT_EQ (ui.speedLabel().findColour (juce::Label::textColourId), juce::Colour (0xFFD2D3D3));
    // Back in free mode the box shows the untouched parameter again, not the snapped 0.5.
    EXPECT_EQ (valueBoxOf (knob)->getText(), knob.getTextFromValue (speedBefore));
}

TEST_F (EditorControls, MovingTheSyncedKnobSelectsExactlyTheDivisionShown)
{
    setPlain (processor, ParamID::sync, 1.0f);
    open();
    auto& knob = inspect().speedSlider();

    // The synchronous notification brings the change to the parameter before the next line reads
    // it. 0.68 * 16 = 10.88 rounds to step 11, and 11 / 16 is 0.6875. Here, unlike on a mere mode
    // change, the snapped value is written.
    knob.setValue (0.68, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (raw (processor, ParamID::speed), 0.6875f);
    EXPECT_EQ (valueBoxOf (knob)->getText(), "1/8");
}

//==============================================================================
TEST_F (EditorControls, DoubleClickOnTheSpeedKnobTogglesSync)
{
    open (true);
    auto ui = inspect();
    auto& knob = ui.speedSlider();
    auto* sync = processor.parameters.getParameter (ParamID::sync);
    HostLog log (*sync);
    // Starts well away from the default, so the return to it can be seen.
    setPlain (processor, ParamID::speed, 0.8f);

    // A point 30 percent down the knob lies on the dial; the value box sits below it and must not
    // react to a double-click.
    clicks (knob, { 0.5f * (float) knob.getWidth(), 0.3f * (float) knob.getHeight() }, 2);

    // The knob first returns to its default, then sync toggles at once, inside one gesture.
    EXPECT_GT (raw (processor, ParamID::sync), 0.5f);
    EXPECT_EQ (log.events, (std::vector<std::string> { "begin", "set", "end" }));
    // The parameter holds the default, about 0.233, not the snapped 0.25. The knob rounds 0.233 *
    // 16 = 3.73 to step 4, which is the "1/2D" expected below. No tick comes between the click and
    // these checks.
    EXPECT_NEAR (raw (processor, ParamID::speed), defaultSpeedValue(), 1e-6);
    EXPECT_EQ (ui.speedLabel().getText(), "SYNC SPEED");
    EXPECT_EQ (valueBoxOf (knob)->getText(), "1/2D");

    clicks (knob, { 0.5f * (float) knob.getWidth(), 0.3f * (float) knob.getHeight() }, 2);
    EXPECT_LT (raw (processor, ParamID::sync), 0.5f);
    EXPECT_EQ (ui.speedLabel().getText(), "SPEED");
}

// Sync starts off and is checked after each double-click, so a stray toggle is blamed on the
// control that caused it, not hidden by a second one.
TEST_F (EditorControls, DoubleClickElsewhereLeavesSyncAlone)
{
    open (true);
    auto ui = inspect();
    auto& speed = ui.speedSlider();
    auto* speedBox = valueBoxOf (speed);
    ASSERT_NE (speedBox, nullptr);

    clicks (*speedBox, speedBox->getLocalBounds().toFloat().getCentre(), 2);
    EXPECT_LT (raw (processor, ParamID::sync), 0.5f) << "speed value box";

    for (auto* other : { &ui.depthSlider(), &ui.colourSlider(), &ui.spreadSlider() })
    {
        clicks (*other, { 0.5f * (float) other->getWidth(), 0.3f * (float) other->getHeight() }, 2);
        EXPECT_LT (raw (processor, ParamID::sync), 0.5f) << other->getName();
    }

    clicks (*editor, { 5.0f, 5.0f }, 2);
    EXPECT_LT (raw (processor, ParamID::sync), 0.5f) << "window background";
}

//==============================================================================
TEST_F (EditorControls, OpeningAndClosingWhileAudioRunsLeavesNothingBehind)
{
    // Preparation has to finish before the audio thread starts, since that thread calls
    // processBlock at once.
    processor.prepareToPlay (48000.0, 256);
    std::atomic<bool> running { true };
    std::thread audio ([this, &running]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (running.load())
        {
            // processBlock overwrites the buffer, so the sine is written anew for each block
            // rather than fed back through the effect.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, 0.5f * std::sin (0.05f * (float) i));
            processor.processBlock (buffer, midi);
        }
    });

    for (int round = 0; round < 12; ++round)
    {
        // Widths run from 450 to 1770 in steps of 120, within the editor's limits, and reach the
        // editor through the saved size.
        processor.editorWidth = 450 + round * 120;
        auto& window = open (round % 2 == 0);
        auto ui = inspect();
        if (window.isOnDesktop())
        {
            hover (ui.depthSlider(), ui.depthSlider().getLocalBounds().toFloat().getCentre());
            // Taking a snapshot makes the whole window paint while the audio thread is running.
            window.createComponentSnapshot (window.getLocalBounds());
            clicks (ui.modelButton (round % 4), { 10.0f, 10.0f }, 1);
        }
        // Lets pending messages and timers run before the editor goes away.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (15);
        close();
        // Keep checks in this loop non-fatal: an ASSERT would return past the join below, and
        // destroying a joinable std::thread ends the program.
        EXPECT_EQ (processor.getActiveEditor(), nullptr);
    }

    running = false;
    audio.join();
}
} // namespace
