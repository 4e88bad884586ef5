#pragma once

// A minimal VST3 host for the build's tools and tests: loads a module, makes
// one component and its controller, connects them, and speaks only through
// the SDK's interfaces, as a host does.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include "Processor/ParameterTable.h"

#include <array>
#include <cstddef>
#include <string>

namespace vorlen::vst3host
{
// The plug-in's parameters, in the host's order (the parameter table's).
constexpr int numParams = (int) numParameters;

class Module
{
public:
    explicit Module (const std::string& path);
    ~Module();
    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    bool ok() const { return factory != nullptr; }
    const std::string& error() const { return why; }
    Steinberg::IPluginFactory* getFactory() const { return factory; }

private:
    void* handle = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    std::string why;
};

class Instance
{
public:
    explicit Instance (Module& module);
    ~Instance();
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool ok() const { return component != nullptr && controller != nullptr; }

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::TUID componentClass {};
    std::array<Steinberg::Vst::ParamID, numParams> ids {};

    // Normalised values through the controller, in host order.
    void set (const std::array<double, numParams>& normalised);
    std::array<double, numParams> read() const;

private:
    Steinberg::FUnknownPtr<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;
};

// The normalised value of a raw one for the parameter in row `index`: its place
// in the row's range (the Model parameter's range follows the model table).
inline double normalised (int index, float raw)
{
    const auto& row = parameterTable[(std::size_t) index];
    return ((double) raw - row.minimum) / ((double) row.maximum - row.minimum);
}
} // namespace vorlen::vst3host
