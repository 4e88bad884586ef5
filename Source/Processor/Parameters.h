#pragma once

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

struct SyncDivision
{
    const char* name;
    double beats; // one LFO cycle, in quarter notes
};

inline constexpr int numSyncDivisions = 17;
extern const std::array<SyncDivision, numSyncDivisions> syncDivisions;

// Free-rate mapping: 0.02 Hz .. 20 Hz.
double freeRateHz (double speedValue) noexcept;
// Division row selected by a Speed value: roundToInt (v * 16) limited to 0..16.
int divisionIndex (double speedValue) noexcept;
// Default of "Speed": the value whose free rate is 0.1 Hz.
float defaultSpeedValue() noexcept;

juce::String percentText (float value);
float percentValue (const juce::String& text);

// Speed texts; synced is read from syncValue at the moment of the call.
juce::String speedText (float value, const std::atomic<float>* syncValue);
float speedValue (const juce::String& text, const std::atomic<float>* syncValue);
} // namespace vorlen
