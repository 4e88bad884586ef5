#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorlen
{
class VorlenProcessor;

// Stand-in for the animated display: it keeps the window's snapshot of the
// background under it and draws nothing, so the window behind it shows through.
class PhaseScreen : public juce::Component,
                    public juce::Timer
{
public:
    explicit PhaseScreen (VorlenProcessor& processor);
    ~PhaseScreen() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    VorlenProcessor& audioProcessor;
    // The window's painting under this component at physical resolution; written by the window only.
    juce::Image background;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PhaseScreen)
};
} // namespace vorlen
