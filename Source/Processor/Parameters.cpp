/*
 * Converts parameter values to the text a host shows and back. Speed has two readings, a sync
 * division's name or a rate in Hz, chosen by the Sync value at each call.
 */
#include "Processor/Parameters.h"

#include <cmath>

namespace vorlen
{
const juce::StringArray& modelNames()
{
    // Built once, on the first call, so the returned reference stays valid.
    static const juce::StringArray names = [] {
        juce::StringArray list;
        for (const auto& m : modelTable)
            list.add (m.name);
        return list;
    }();
    return names;
}

float defaultSpeedValue() noexcept
{
    return parameterTable[parameterIndex (ParamID::speed)].defaultValue;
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
        // Division i sits at i / 16, so the ninth name gives 0.5, which is also the answer for an
        // unknown name.
        for (size_t i = 0; i < syncDivisions.size(); ++i)
            if (wanted.equalsIgnoreCase (syncDivisions[i].name))
                return (float) i * 0.0625f;
        return 0.5f;
    }

    const auto x = text.getDoubleValue();
    // Inverts rate = 0.02 * 1000^v: 0.1 Hz gives log(5) / log(1000), about 0.233. The floor keeps
    // zero, negative or unreadable input out of the logarithm and ends at 0.
    const auto v = std::log (std::max (x, 1e-6) / 0.02) / std::log (1000.0);
    return (float) juce::jlimit (0.0, 1.0, v);
}
} // namespace vorlen
