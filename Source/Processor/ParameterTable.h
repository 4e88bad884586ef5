#pragma once

// The plug-in's parameters, one row each, in host order. Everything that names
// a parameter reads it here: the processor's layout and the engine's inputs, the
// LV2 ports and turtle, the CLAP presets, the render tool's options, and the
// factory presets' columns (tools/presets.py, checked in PresetColumns.h). A
// new knob is one row here plus the code that uses its value.
//
// Plain C++: the formats and tools that cannot start the framework read it too.

#include "Engine/Models/ModelList.h"
#include "Engine/PhaserEngine.h"

#include <atomic>
#include <cstddef>
#include <iterator>

namespace vorlen
{
// The IDs the code addresses a parameter by (the host sees the same text).
namespace ParamID
{
inline constexpr const char* on = "On";
inline constexpr const char* model = "Model";
inline constexpr const char* colour = "Color";
inline constexpr const char* spread = "Spread";
inline constexpr const char* depth = "Depth";
inline constexpr const char* speed = "Speed";
inline constexpr const char* sync = "Sync";
} // namespace ParamID

enum class ParameterKind
{
    toggle, // off 0, on 1
    choice, // whole numbers from 0; for Model, the model list's positions
    number  // any value in the range
};

// How a value becomes text and back; the processor maps each to its functions.
enum class ParameterText
{
    onOff,     // the framework's switch texts
    modelName, // the model list's names
    percent,   // 0..1 as a whole percentage
    speed      // a free rate in Hz, or a sync division's name while Sync is on
};

struct ParameterInfo
{
    const char* id;   // host-visible ID and saved-state key: never changes
    int versionHint;  // the version the parameter first appeared in
    const char* name; // host-visible name
    ParameterKind kind;
    float minimum, maximum, defaultValue, step; // plain values; step 0 is continuous
    ParameterText text;
    const char* lv2Symbol;     // its LV2 control port's symbol (the port index is its row's)
    const char* renderFlag;    // the render tool's option
    const char* presetColumn;  // its column in presets/factory.tsv
    std::atomic<float>* EngineParameters::*engineInput; // what it feeds
};

// log(5) / log(1000) as a float: Speed's default, a free rate of 0.1 Hz (the
// same value the logarithms give, which a test checks).
inline constexpr float defaultSpeed = 0.23299000144533966f;

inline constexpr float lastModel = (float) (modelTable.size() - 1);

namespace parameterRows
{
using K = ParameterKind;
using T = ParameterText;
using E = EngineParameters;

inline constexpr ParameterInfo rows[] {
    // id             hint  name      kind       min   max        default       step  text          LV2       render      preset    engine
    { ParamID::on,     1, "ON",     K::toggle, 0.0f, 1.0f,      1.0f,         1.0f, T::onOff,     "on",     "--on",     "on",     &E::on },
    { ParamID::model,  1, "MODEL",  K::choice, 0.0f, lastModel, 0.0f,         1.0f, T::modelName, "model",  "--model",  "model",  &E::model },
    { ParamID::colour, 1, "COLOR",  K::number, 0.0f, 1.0f,      0.8f,         0.0f, T::percent,   "color",  "--color",  "color",  &E::colour },
    { ParamID::spread, 1, "SPREAD", K::number, 0.0f, 1.0f,      0.1f,         0.0f, T::percent,   "spread", "--spread", "spread", &E::spread },
    { ParamID::depth,  1, "DEPTH",  K::number, 0.0f, 1.0f,      0.5f,         0.0f, T::percent,   "depth",  "--depth",  "depth",  &E::depth },
    { ParamID::speed,  1, "SPEED",  K::number, 0.0f, 1.0f,      defaultSpeed, 0.0f, T::speed,     "speed",  "--speed",  "speed",  &E::speed },
    { ParamID::sync,   1, "SYNC",   K::toggle, 0.0f, 1.0f,      0.0f,         1.0f, T::onOff,     "sync",   "--sync",   "sync",   &E::sync },
};
} // namespace parameterRows

inline constexpr const auto& parameterTable = parameterRows::rows;

inline constexpr std::size_t numParameters = std::size (parameterTable);

// The parameters with positions (switches and choices): a host can hand them a
// value between two, which the processor reports back as the position it runs.
constexpr std::size_t countWithPositions() noexcept
{
    std::size_t n = 0;
    for (const auto& p : parameterTable)
        n += p.kind != ParameterKind::number ? 1 : 0;
    return n;
}
inline constexpr std::size_t numWithPositions = countWithPositions();

constexpr bool sameText (const char* a, const char* b) noexcept
{
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// A parameter's row by its ID; numParameters for none.
constexpr std::size_t parameterIndex (const char* id) noexcept
{
    for (std::size_t i = 0; i < numParameters; ++i)
        if (sameText (parameterTable[i].id, id))
            return i;
    return numParameters;
}

// The engine's inputs pointed at one value per row (values[i] for row i).
inline EngineParameters engineParametersOf (std::atomic<float>* const* values) noexcept
{
    EngineParameters p;
    for (std::size_t i = 0; i < numParameters; ++i)
        p.*parameterTable[i].engineInput = values[i];
    return p;
}

// Every input fed by exactly one row, every row's IDs its own.
constexpr bool tableIsWhole() noexcept
{
    for (std::size_t i = 0; i < numParameters; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (parameterTable[i].engineInput == parameterTable[j].engineInput
                || sameText (parameterTable[i].id, parameterTable[j].id)
                || sameText (parameterTable[i].lv2Symbol, parameterTable[j].lv2Symbol)
                || sameText (parameterTable[i].renderFlag, parameterTable[j].renderFlag)
                || sameText (parameterTable[i].presetColumn, parameterTable[j].presetColumn))
                return false;
    return sizeof (EngineParameters) == numParameters * sizeof (std::atomic<float>*);
}
static_assert (tableIsWhole(), "each parameter feeds its own engine input and has its own names");
} // namespace vorlen
