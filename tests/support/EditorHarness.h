#pragma once

// Opens the plug-in window on a processor the way a host does, and drives it
// with mouse events through its window peer (needs a display: xvfb-run -a).

#include <gtest/gtest.h>

#include "Editor/VorlenEditor.h"
#include "HeadlessDisplay.h"
#include "Processor/VorlenProcessor.h"

#include <memory>

namespace vorlen
{
// Reaches the window's controls for the tests.
struct VorlenEditorInspector
{
    VorlenEditor& e;

    Look& look() { return e.look; }
    juce::Label& versionLabel() { return e.versionLabel; }
    juce::ImageButton& onButton() { return e.onButton; }
    juce::TextButton& modelButton (int i) { return e.modelButtons[(size_t) i]; }
    juce::Slider& speedSlider() { return e.speedSlider; }
    juce::Slider& depthSlider() { return e.depthSlider; }
    juce::Slider& colourSlider() { return e.colourSlider; }
    juce::Slider& spreadSlider() { return e.spreadSlider; }
    juce::Label& speedLabel() { return e.speedLabel; }
    juce::Label& depthLabel() { return e.depthLabel; }
    juce::Label& colourLabel() { return e.colourLabel; }
    juce::Label& spreadLabel() { return e.spreadLabel; }
    juce::Component& screenArea() { return e.screenArea; }
    PhaseScreen& phaseScreen() { return e.phaseScreen; }
    juce::Rectangle<int> panelBounds() const { return e.panelBounds; }
    int panelPad() const { return e.panelPad; }
    const juce::Image& screenSnapshot() const { return e.screenSnapshot; }
    bool syncShown() const { return e.syncShown; }
    void tick() { e.timerCallback(); }
};

namespace testing
{
inline void setPlain (VorlenProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline float raw (VorlenProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// The value box of a knob: the slider's only label child.
inline juce::Label* valueBoxOf (juce::Slider& slider)
{
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

// Sends one mouse event to the window that holds the component, at a point in the component.
inline void sendMouse (juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods, juce::int64 time)
{
    auto* top = target.getTopLevelComponent();
    auto* peer = top->getPeer();
    ASSERT_NE (peer, nullptr) << "the window must be on the desktop";
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                            top->getLocalPoint (&target, position), mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, time);
}

// Event times for the simulated mouse: always increasing, and every new gesture
// starts well after the last one so that separate clicks never count as one double-click.
inline juce::int64 eventTime (int advanceMs)
{
    static juce::int64 t = 0;
    t = juce::jmax (t + advanceMs, juce::Time::currentTimeMillis());
    return t;
}

inline void hover (juce::Component& target, juce::Point<float> position)
{
    sendMouse (target, position, {}, eventTime (1000));
}

inline void clicks (juce::Component& target, juce::Point<float> position, int count)
{
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    hover (target, position);
    for (int i = 0; i < count; ++i)
    {
        sendMouse (target, position, left, eventTime (20));
        sendMouse (target, position, {}, eventTime (20));
    }
}

// A processor with its window opened by the framework, as a host opens it.
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORLEN_NEEDS_DISPLAY();
        ignoreXErrors();
    }

    void TearDown() override { close(); }

    VorlenEditor& open (bool onDesktop = false)
    {
        close();
        editor.reset (dynamic_cast<VorlenEditor*> (processor.createEditorIfNeeded()));
        EXPECT_NE (editor, nullptr);
        if (onDesktop)
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
        }
        return *editor;
    }

    void close()
    {
        if (editor != nullptr)
        {
            processor.editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    VorlenEditorInspector inspect() { return { *editor }; }

    VorlenProcessor processor;
    std::unique_ptr<VorlenEditor> editor;
};
} // namespace testing
} // namespace vorlen
