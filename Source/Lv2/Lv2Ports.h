#pragma once

// The LV2 plug-in's ports, read from the parameter table: the description the
// bundle's turtle is written from and the table run() reads the control ports
// through are the same, so neither can drift from the other.

#include "Processor/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <vector>

namespace vorlen::lv2
{
inline constexpr const char* pluginUri = "https://mervo.audio/plugins/vorlen";
// The 1.0 bundle's names, kept so its sessions restore and hosts keep the UI.
inline constexpr const char* stateUri = "https://mervo.audio/plugins/vorlen:StateString";
inline constexpr const char* uiUri = "https://mervo.audio/plugins/vorlen:UI";

// Port indices. The parameter ports follow the parameter table's order.
enum PortIndex : uint32_t
{
    audioInL = 0,
    audioInR,
    audioOutL,
    audioOutR,
    firstParameter,
    numParameterPorts = (uint32_t) numParameters,
    enabledPort = firstParameter + numParameterPorts,
    freeWheelPort,
    latencyPort,
    controlPort, // atom input: time:Position
    numPorts
};

struct ScalePoint
{
    float value;
    juce::String label;
};

struct ControlPortInfo
{
    juce::String symbol; // the table's LV2 symbol
    juce::String name;   // the parameter's host name
    float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
    bool integer = false, toggled = false, enumeration = false;
    std::vector<ScalePoint> scalePoints;
};

// One entry per parameter, in the table's order.
std::vector<ControlPortInfo> describeControlPorts();

// A host's port value as the plain value the parameter can hold: NaN keeps
// `fallback`, anything else is limited to the port's range.
float sanitisePortValue (const ControlPortInfo& port, float value, float fallback) noexcept;
} // namespace vorlen::lv2
