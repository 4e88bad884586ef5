// A .vstpreset file as a host loads it into the VST3 module: the SDK's
// PresetFile reads the header and the chunk list, checks the class ID and
// hands the component state, then the same to the controller and its own
// state, to a component and controller connected as a host connects them.
// Presets are shared between users, so every byte is outside input. Whatever
// the load did, the controller's values stay in range and the component saves
// a state that reads back to the same bytes.

#include "hosting/Vst3PieceStream.h"

#include <Vst3Module.h>

#include <public.sdk/source/vst/vstpresetfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Steinberg;

namespace
{
struct Fixture
{
    vorlen::vst3host::Module module { VORLEN_VST3_BINARY };
    vorlen::vst3host::Instance instance { module };

    Fixture()
    {
        if (! instance.ok())
        {
            std::fprintf (stderr, "vst3 preset fuzz: no instance from %s (%s)\n", VORLEN_VST3_BINARY, module.error().c_str());
            std::abort();
        }
    }
};

Fixture& fixture()
{
    static auto* f = new Fixture(); // lives for the process, as a host's instance would
    return *f;
}

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "vst3 preset fuzz: %s\n", what);
    std::abort();
}

std::vector<char> saved (Vst::IComponent& component)
{
    vorlen::hosting::PieceStream out;
    if (component.getState (&out) != kResultOk || out.bytes.empty())
        fail ("getState fails after a preset load");
    return out.bytes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& instance = fixture().instance;
    vorlen::hosting::PieceStream file (std::vector<char> (data, data + size));
    Vst::PresetFile::loadPreset (&file, FUID::fromTUID (instance.componentClass), instance.component, instance.controller);

    for (int i = 0; i < instance.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        instance.controller->getParameterInfo (i, info);
        const double v = instance.controller->getParamNormalized (info.id);
        if (! (std::isfinite (v) && v >= 0.0 && v <= 1.0))
            fail ("a parameter out of range after a preset load");
    }

    const auto first = saved (*instance.component);
    vorlen::hosting::PieceStream again (first);
    if (instance.component->setState (&again) != kResultTrue)
        fail ("the component refuses its own state");
    if (saved (*instance.component) != first)
        fail ("the component's own state reads back differently");
    return 0;
}
