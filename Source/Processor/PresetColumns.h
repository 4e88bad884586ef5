#pragma once

// The factory presets' values by parameter row. tools/presets.py writes every
// format's presets from its own list of the parameters (column, LV2 symbol,
// kind) and of the models; the build stops here when those lists and the
// parameter table or the model list disagree.

#include "Processor/ParameterTable.h"

#include <FactoryPresets.h>

#include <cstddef>

namespace vorlen::presets
{
constexpr const char* kindName (ParameterKind kind) noexcept
{
    return kind == ParameterKind::toggle ? "toggle" : (kind == ParameterKind::choice ? "choice" : "number");
}

constexpr bool columnsAgree() noexcept
{
    if (columns.size() != numParameters)
        return false;
    for (std::size_t i = 0; i < numParameters; ++i)
        if (! sameText (columns[i].name, parameterTable[i].presetColumn)
            || ! sameText (columns[i].lv2Symbol, parameterTable[i].lv2Symbol)
            || ! sameText (columns[i].kind, kindName (parameterTable[i].kind)))
            return false;
    return true;
}

constexpr bool modelsAgree() noexcept
{
    if (models.size() != modelTable.size())
        return false;
    for (std::size_t i = 0; i < models.size(); ++i)
        if (! sameText (models[i], modelTable[i].name))
            return false;
    return true;
}

static_assert (columnsAgree(), "tools/presets.py's PARAMETERS differ from the parameter table");
static_assert (modelsAgree(), "tools/presets.py's MODELS differ from the model list");

// A preset's value for the parameter in row `row`.
inline float valueOf (const FactoryPreset& preset, std::size_t row) noexcept
{
    return preset.*columns[row].value;
}
} // namespace vorlen::presets
