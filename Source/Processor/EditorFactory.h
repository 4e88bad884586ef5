#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorlen
{
class VorlenProcessor;

// The processor's window, made by the window's side (Source/Editor): the
// processor names no window of its own, so it builds and runs without one.
juce::AudioProcessorEditor* createProcessorEditor (VorlenProcessor& processor);
} // namespace vorlen
