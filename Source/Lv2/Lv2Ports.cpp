#include "Lv2/Lv2Ports.h"

#include <cmath>

namespace vorlen::lv2
{
std::vector<ControlPortInfo> describeControlPorts (juce::AudioProcessor& processor)
{
    std::vector<ControlPortInfo> ports;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        jassert (ranged != nullptr);
        if (ranged == nullptr)
            continue;

        ControlPortInfo info;
        info.symbol = ranged->paramID.toLowerCase();
        info.name = ranged->getName (1024);
        const auto& range = ranged->getNormalisableRange();
        info.minimum = range.start;
        info.maximum = range.end;
        info.defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());

        if (ranged->isBoolean())
        {
            info.toggled = true;
            info.integer = true;
        }
        else if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged))
        {
            info.integer = true;
            info.enumeration = true;
            for (int i = 0; i < choice->choices.size(); ++i)
                info.scalePoints.push_back ({ (float) i, choice->choices[i] });
        }
        ports.push_back (std::move (info));
    }
    return ports;
}

float sanitisePortValue (const ControlPortInfo& port, float value, float fallback) noexcept
{
    if (std::isnan (value))
        return fallback;
    return juce::jlimit (port.minimum, port.maximum, value);
}
} // namespace vorlen::lv2
