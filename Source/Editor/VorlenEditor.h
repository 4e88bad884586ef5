#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Editor/PhaseScreen.h"
#include "Look/Look.h"

#include <array>
#include <memory>

namespace vorlen
{
class VorlenProcessor;

// The plug-in window: a rounded control panel with the phase screen between
// the DEPTH and SPEED knobs, COLOR and SPREAD in its corners, the model
// buttons along its top, the logo and the on/off switch above it.
class VorlenEditor : public juce::AudioProcessorEditor,
                     public juce::Timer
{
public:
    VorlenEditor (VorlenProcessor& processor, juce::AudioProcessorValueTreeState& parameters);
    ~VorlenEditor() override;

    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    friend struct VorlenEditorInspector;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    void updateSpeedForSync();
    void setupSlider (juce::Slider&, const juce::String& suffix);
    void setupLabel (juce::Label&, const juce::String& text, juce::Component& knob);

    VorlenProcessor& audioProcessor;
    Look look;
    juce::Image logoImage;
    juce::Image textureImage;
    juce::Image screenBackdrop;
    juce::Rectangle<int> logoBounds;
    juce::ColourGradient backgroundGradient;
    juce::ColourGradient panelGradient;
    int panelPad = 9;
    juce::Rectangle<int> panelBounds;
    juce::Label versionLabel;
    juce::ImageButton onButton;
    std::unique_ptr<ButtonAttachment> onAttachment;
    std::array<juce::TextButton, modelCount> modelButtons;
    bool syncShown = false;
    juce::Image screenSnapshot;
    juce::Slider speedSlider, depthSlider, colourSlider, spreadSlider;
    juce::Label speedLabel, depthLabel, colourLabel, spreadLabel;
    std::unique_ptr<SliderAttachment> speedAttachment, depthAttachment, colourAttachment, spreadAttachment;
    juce::Component screenArea;
    PhaseScreen phaseScreen;
    int shownModel = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorlenEditor)
};
} // namespace vorlen
