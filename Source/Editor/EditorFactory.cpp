/*
 * Makes a new VorlenEditor for the given processor and hands its ownership to the caller.
 */
#include "Processor/EditorFactory.h"

#include "Editor/VorlenEditor.h"
#include "Processor/VorlenProcessor.h"

namespace vorlen
{
juce::AudioProcessorEditor* createProcessorEditor (VorlenProcessor& processor)
{
    return new VorlenEditor (processor, processor.parameters);
}
} // namespace vorlen
