#pragma once

// What the LV2 fuzz targets share: the layer compiled in and called through
// its descriptor as a host calls a loaded module, and a URID map whose numbers
// are fixed (the dictionaries and corpus files spell them), so an input means
// the same thing in every run.

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vorlen::lv2fuzz
{
[[noreturn]] inline void fail (const char* what)
{
    std::fprintf (stderr, "LV2 fuzz: %s\n", what);
    std::abort();
}

// The URIs inputs use, numbered from 1 in this order; any other gets the next
// free number when first asked for.
inline const char* const fixedUris[] = {
    LV2_ATOM__Sequence, LV2_ATOM__Object, LV2_ATOM__Blank, LV2_TIME__Position, LV2_TIME__bar,
    LV2_TIME__barBeat, LV2_TIME__beat, LV2_TIME__beatsPerBar, LV2_TIME__beatsPerMinute, LV2_TIME__speed,
    LV2_TIME__frame, LV2_ATOM__Float, LV2_ATOM__Double, LV2_ATOM__Int, LV2_ATOM__Long, LV2_ATOM__frameTime,
    LV2_ATOM__String, LV2_ATOM__beatTime, "https://mervo.audio/plugins/vorlen:StateString",
};

class FixedMap
{
public:
    FixedMap()
    {
        for (const char* uri : fixedUris)
            map (uri);
    }

    LV2_URID map (const char* uri)
    {
        return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
    }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<FixedMap*> (h)->map (uri); } };
    LV2_Feature mapFeature { LV2_URID__map, &feature };
    const LV2_Feature* features[2] = { &mapFeature, nullptr };

private:
    std::map<std::string, LV2_URID> ids;
};

// Ports of the plug-in.
enum : uint32_t
{
    inL, inR, outL, outR, firstControl, numControls = 7, enabledPort = firstControl + numControls,
    freeWheelPort, latencyPort, controlPort
};

// One instance with its audio and control ports connected.
class Instance
{
public:
    explicit Instance (FixedMap& map, uint32_t maxFrames = 512)
        : in (maxFrames), outLeft (maxFrames), outRight (maxFrames)
    {
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.3f * std::sin (0.05f * (float) i);
        handle = d->instantiate (d, 48000.0, "", map.features);
        if (handle == nullptr)
            fail ("no instance");
        d->connect_port (handle, inL, in.data());
        d->connect_port (handle, inR, in.data());
        d->connect_port (handle, outL, outLeft.data());
        d->connect_port (handle, outR, outRight.data());
        for (uint32_t i = 0; i < numControls; ++i)
            d->connect_port (handle, firstControl + i, &controls[i]);
        d->connect_port (handle, enabledPort, &enabled);
        d->connect_port (handle, latencyPort, &latency);
    }

    ~Instance() { d->cleanup (handle); }
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    // A run of n frames; its output must be finite.
    void run (uint32_t n)
    {
        d->run (handle, n);
        for (uint32_t i = 0; i < n; ++i)
            if (! std::isfinite (outLeft[i]) || ! std::isfinite (outRight[i]))
                fail ("output not finite");
    }

    const LV2_State_Interface& state() const
    {
        return *static_cast<const LV2_State_Interface*> (d->extension_data (LV2_STATE__interface));
    }

    static inline const LV2_Descriptor* d = lv2_descriptor (0);
    LV2_Handle handle = nullptr;
    float controls[numControls] = { 1.0f, 0.0f, 0.8f, 0.1f, 0.5f, 0.23f, 0.0f };
    float enabled = 1.0f, latency = 0.0f;
    std::vector<float> in, outLeft, outRight;
};
} // namespace vorlen::lv2fuzz
