#include "Editor/VorlenEditor.h"

#include "Processor/VorlenProcessor.h"

namespace vorlen
{
VorlenEditor::VorlenEditor (VorlenProcessor& p, juce::AudioProcessorValueTreeState& params)
    : juce::AudioProcessorEditor (p), processorRef (p), parametersRef (params)
{
    setSize (processorRef.editorWidth.load(), processorRef.editorHeight.load());
}

void VorlenEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1c1c1e));
}
} // namespace vorlen
