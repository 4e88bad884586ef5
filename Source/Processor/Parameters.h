#pragma once

#include "Engine/LfoRate.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace vorlen
{
// Parameter IDs in host order; the host names are the same words in capitals.
namespace ParamID
{
inline constexpr const char* on = "On";
inline constexpr const char* model = "Model";
inline constexpr const char* color = "Color";
inline constexpr const char* spread = "Spread";
inline constexpr const char* depth = "Depth";
inline constexpr const char* speed = "Speed";
inline constexpr const char* sync = "Sync";
} // namespace ParamID

inline constexpr int numModels = 4;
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
