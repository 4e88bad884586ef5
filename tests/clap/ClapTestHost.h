#pragma once

// What every CLAP host of the tests, the fuzz targets and the benchmarks does
// the same way, through the CLAP headers alone: the host struct answering the
// parameter, state and latency extensions the framework's wrapper asks for, the
// module loaded and its plug-in factory found, an instance made and
// initialised, its extensions and parameters looked up, and parameter events
// handed to a process or flush call in an input event list.

#include <clap/clap.h>

#if ! defined(_WIN32)
 #include <dlfcn.h>
#endif

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vorlen::claptest
{
// A host's clap_host. A host that offers more extensions passes its own lookup,
// which answers those and leaves the rest to commonExtension; its callbacks
// reach the host object through host_data.
struct ClapTestHost
{
    using ExtensionLookup = const void* (*) (const clap_host*, const char*);

    explicit ClapTestHost (const char* name, ExtensionLookup getExtension = commonExtension)
    {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = name;
        host.vendor = "Mervo";
        host.url = "https://vorlen.mervo.audio";
        host.version = "1";
        host.get_extension = getExtension;
        host.request_restart = [] (const clap_host*) {};
        host.request_process = [] (const clap_host*) {};
        host.request_callback = [] (const clap_host*) {};
    }

    // host_data points here.
    ClapTestHost (const ClapTestHost&) = delete;
    ClapTestHost& operator= (const ClapTestHost&) = delete;

    // The parameter, state and latency extensions, whose notifications the tests ignore.
    static const void* commonExtension (const clap_host*, const char* id)
    {
        static const clap_host_params params {
            [] (const clap_host*, clap_param_rescan_flags) {},
            [] (const clap_host*, clap_id, clap_param_clear_flags) {},
            [] (const clap_host*) {},
        };
        static const clap_host_state state { [] (const clap_host*) {} };
        static const clap_host_latency latency { [] (const clap_host*) {} };
        if (std::strcmp (id, CLAP_EXT_PARAMS) == 0) return &params;
        if (std::strcmp (id, CLAP_EXT_STATE) == 0) return &state;
        if (std::strcmp (id, CLAP_EXT_LATENCY) == 0) return &latency;
        return nullptr;
    }

    clap_host host {};
};

#if ! defined(_WIN32)
// The module as hosts load it: the library, its clap_entry initialised and its
// plug-in factory. Whatever did not load stays null.
struct ClapLibrary
{
    explicit ClapLibrary (const char* path)
    {
        handle = dlopen (path, RTLD_NOW | RTLD_LOCAL);
        entry = handle != nullptr ? (const clap_plugin_entry*) dlsym (handle, "clap_entry") : nullptr;
        initialised = entry != nullptr && entry->init (path);
        if (initialised)
            factory = (const clap_plugin_factory*) entry->get_factory (CLAP_PLUGIN_FACTORY_ID);
    }

    ~ClapLibrary()
    {
        if (initialised)
            entry->deinit();
        if (handle != nullptr)
            dlclose (handle);
    }

    ClapLibrary (const ClapLibrary&) = delete;
    ClapLibrary& operator= (const ClapLibrary&) = delete;

    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;
    bool initialised = false;
    const clap_plugin_factory* factory = nullptr;
};
#endif

// An instance of the factory's plug-in `id`, initialised; null when the factory
// makes none or its init fails (then it is destroyed again).
inline const clap_plugin* createPlugin (const clap_plugin_factory& factory, const ClapTestHost& host, const char* id)
{
    const auto* plugin = factory.create_plugin (&factory, &host.host, id);
    if (plugin != nullptr && ! plugin->init (plugin))
    {
        plugin->destroy (plugin);
        return nullptr;
    }
    return plugin;
}

template <typename Extension>
const Extension* extension (const clap_plugin* plugin, const char* id)
{
    return static_cast<const Extension*> (plugin->get_extension (plugin, id));
}

// Every parameter's info in the plug-in's order (one it cannot give stays zeroed).
inline std::vector<clap_param_info> paramInfos (const clap_plugin* plugin, const clap_plugin_params& params)
{
    std::vector<clap_param_info> infos;
    for (uint32_t i = 0; i < params.count (plugin); ++i)
    {
        clap_param_info info {};
        params.get_info (plugin, i, &info);
        infos.push_back (info);
    }
    return infos;
}

// The parameter shown as `name` in any case ("Depth" finds DEPTH), or null.
inline const clap_param_info* findParam (const std::vector<clap_param_info>& infos, const char* name)
{
    std::string upper (name);
    for (auto& c : upper)
        c = (char) std::toupper ((unsigned char) c);
    for (const auto& i : infos)
        if (upper == i.name)
            return &i;
    return nullptr;
}

// A plain value for the parameter at frame `time`, for any note, port and channel.
inline clap_event_param_value paramEvent (const clap_param_info& info, double value, uint32_t time)
{
    clap_event_param_value e {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    e.param_id = info.id;
    e.cookie = info.cookie;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

// The input event list of a process or flush call: parameter events, in time order.
struct InputEvents
{
    InputEvents() = default;
    InputEvents (const InputEvents&) = delete; // list.ctx points here
    InputEvents& operator= (const InputEvents&) = delete;

    std::vector<clap_event_param_value> events;
    clap_input_events list { this, size, get };

    static uint32_t size (const clap_input_events* l) { return (uint32_t) static_cast<InputEvents*> (l->ctx)->events.size(); }
    static const clap_event_header* get (const clap_input_events* l, uint32_t i)
    {
        auto& e = static_cast<InputEvents*> (l->ctx)->events;
        return i < e.size() ? &e[i].header : nullptr;
    }
};

// The output event list: takes every event and counts it.
struct OutputEvents
{
    OutputEvents() = default;
    OutputEvents (const OutputEvents&) = delete; // list.ctx points here
    OutputEvents& operator= (const OutputEvents&) = delete;

    int count = 0;
    clap_output_events list { this, [] (const clap_output_events* l, const clap_event_header*) {
                                 ++static_cast<OutputEvents*> (l->ctx)->count;
                                 return true;
                             } };
};
} // namespace vorlen::claptest
