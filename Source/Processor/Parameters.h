#pragma once

#include "Engine/LfoRate.h"
#include "Processor/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace vorlen
{
// The model list's names (the Model parameter's choices), for the
// code outside the engine.
const juce::StringArray& modelNames();

// The rate mappings (freeRateHz, syncDivisions, divisionIndex) live with the engine.
// Default of "Speed": the value whose free rate is 0.1 Hz.
float defaultSpeedValue() noexcept;

juce::String percentText (float value);
float percentValue (const juce::String& text);

// Speed texts; synced is read from syncValue at the moment of the call.
juce::String speedText (float value, const std::atomic<float>* syncValue);
float speedValue (const juce::String& text, const std::atomic<float>* syncValue);
} // namespace vorlen
