#pragma once

#include "Editor/ScreenRenderer.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorlen
{
class VorlenProcessor;

// The round animated display in the middle of the panel: the running model's
// photo-cells behind the glass, lit by the input level and the moving light.
// It repaints itself alone over the window's snapshot, so it is opaque.
class PhaseScreen : public juce::Component,
                    public juce::Timer
{
public:
    explicit PhaseScreen (VorlenProcessor& processor);
    ~PhaseScreen() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    // The area each tick repaints: the glass circle's square plus a pixel each side.
    juce::Rectangle<int> glassRepaintArea() const;

    VorlenProcessor& audioProcessor;
    // The window's painting under this component, at physical resolution; set by the window.
    juce::Image background;
    ScreenRenderer renderer;

    static constexpr int timerIntervalMs = 33;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PhaseScreen)
};

// Input level for the screen: 20 log10 of the peak, at least -100 dB.
float screenLevelDb (float peak) noexcept;
} // namespace vorlen
