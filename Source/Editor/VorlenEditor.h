#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorlen
{
class VorlenProcessor;

class VorlenEditor : public juce::AudioProcessorEditor
{
public:
    VorlenEditor (VorlenProcessor& processor, juce::AudioProcessorValueTreeState& parameters);
    ~VorlenEditor() override = default;

    void paint (juce::Graphics&) override;

private:
    VorlenProcessor& processorRef;
    juce::AudioProcessorValueTreeState& parametersRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorlenEditor)
};
} // namespace vorlen
