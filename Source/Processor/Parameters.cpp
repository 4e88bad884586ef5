#include "Processor/Parameters.h"

#include <cmath>

namespace vorlen
{
const juce::StringArray& modelNames()
{
    static const juce::StringArray names { "STONE", "DPLUS", "BIPHA", "MF12" };
    return names;
}

const std::array<SyncDivision, numSyncDivisions> syncDivisions { {
    { "8/1", 32.0 },
    { "4/1", 16.0 },
    { "2/1", 8.0 },
    { "1/1", 4.0 },
    { "1/2D", 3.0 },
    { "1/2", 2.0 },
    { "1/4D", 1.5 },
    { "1/2T", 4.0 / 3.0 },
    { "1/4", 1.0 },
    { "1/8D", 0.75 },
    { "1/4T", 2.0 / 3.0 },
    { "1/8", 0.5 },
    { "1/16D", 0.375 },
    { "1/8T", 1.0 / 3.0 },
    { "1/16", 0.25 },
    { "1/16T", 1.0 / 6.0 },
    { "1/32", 0.125 },
} };

double freeRateHz (double v) noexcept
{
    return 0.02 * std::pow (1000.0, juce::jlimit (0.0, 1.0, v));
}

int divisionIndex (double v) noexcept
{
    // roundToInt rounds an exact half to the even neighbour (FPU default mode).
    return juce::jlimit (0, numSyncDivisions - 1, juce::roundToInt (v * 16.0));
}

float defaultSpeedValue() noexcept
{
    return (float) juce::jlimit (0.0, 1.0, std::log (5.0) / std::log (1000.0));
}

juce::String percentText (float value)
{
    return juce::String (juce::roundToInt (value * 100.0f));
}

float percentValue (const juce::String& text)
{
    return (float) text.getDoubleValue() * 0.01f;
}

static bool isSynced (const std::atomic<float>* syncValue) noexcept
{
    return syncValue != nullptr && syncValue->load() > 0.5f;
}

juce::String speedText (float value, const std::atomic<float>* syncValue)
{
    if (isSynced (syncValue))
        return syncDivisions[(size_t) divisionIndex (value)].name;

    const auto rate = freeRateHz (value);
    const int decimals = rate < 0.1 ? 3 : (rate < 10.0 ? 2 : 1);
    return juce::String (rate, decimals);
}

float speedValue (const juce::String& text, const std::atomic<float>* syncValue)
{
    if (isSynced (syncValue))
    {
        const auto wanted = text.trim();
        for (size_t i = 0; i < syncDivisions.size(); ++i)
            if (wanted.equalsIgnoreCase (syncDivisions[i].name))
                return (float) i * 0.0625f;
        return 0.5f;
    }

    const auto x = text.getDoubleValue();
    const auto v = std::log (std::max (x, 1e-6) / 0.02) / std::log (1000.0);
    return (float) juce::jlimit (0.0, 1.0, v);
}
} // namespace vorlen
