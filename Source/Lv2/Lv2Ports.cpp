/*
 * Turns the parameter table's rows into LV2 control port descriptions, in row order, and limits
 * values a host sends to the range each description carries.
 */
#include "Lv2/Lv2Ports.h"

#include <cmath>

namespace vorlen::lv2
{
std::vector<ControlPortInfo> describeControlPorts()
{
    std::vector<ControlPortInfo> ports;
    for (const auto& row : parameterTable)
    {
        ControlPortInfo info;
        info.symbol = row.lv2Symbol;
        info.name = row.name;
        info.minimum = row.minimum;
        info.maximum = row.maximum;
        info.defaultValue = row.defaultValue;

        if (row.kind == ParameterKind::toggle)
        {
            // The turtle writer tests this flag before the integer one, so a toggle is declared as
            // toggled only.
            info.toggled = true;
            info.integer = true;
        }
        else if (row.kind == ParameterKind::choice)
        {
            // The model list's names; a model's position is its scale point.
            jassert (row.text == ParameterText::modelName);
            info.integer = true;
            info.enumeration = true;
            for (size_t i = 0; i < modelTable.size(); ++i)
                info.scalePoints.push_back ({ (float) i, modelTable[i].name });
        }
        ports.push_back (std::move (info));
    }
    return ports;
}

float sanitisePortValue (const ControlPortInfo& port, float value, float fallback) noexcept
{
    // Tested before the limit, whose comparisons are all false for NaN and would let it through.
    if (std::isnan (value))
        return fallback;
    return juce::jlimit (port.minimum, port.maximum, value);
}
} // namespace vorlen::lv2
