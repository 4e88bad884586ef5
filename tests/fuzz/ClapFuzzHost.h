#pragma once

// The least a CLAP host needs to fuzz the module's doors: the module loaded as
// hosts load it, one plug-in instance with the extensions the doors use, and
// a host that answers the parameter, state and preset-load extensions.

#include "clap/ClapTestHost.h"
#include "hosting/StreamPieces.h"

#include <clap/clap.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vorlen::fuzz
{
[[noreturn]] inline void fail (const char* target, const char* what)
{
    std::fprintf (stderr, "%s fuzz: %s\n", target, what);
    std::abort();
}

// The common host, which also counts the preset loads it is told of.
struct ClapHost : claptest::ClapTestHost
{
    int presetsLoaded = 0, presetErrors = 0;

    ClapHost() : ClapTestHost ("Vorlen fuzz host", getExtension) {}

    static ClapHost& self (const clap_host* h) { return static_cast<ClapHost&> (*static_cast<ClapTestHost*> (h->host_data)); }

    static const void* getExtension (const clap_host* clapHost, const char* id)
    {
        static const clap_host_preset_load presetLoad {
            [] (const clap_host* h, uint32_t, const char*, const char*, int32_t, const char*) { ++self (h).presetErrors; },
            [] (const clap_host* h, uint32_t, const char*, const char*) { ++self (h).presetsLoaded; },
        };
        if (std::strcmp (id, CLAP_EXT_PRESET_LOAD) == 0) return &presetLoad;
        return commonExtension (clapHost, id);
    }
};

struct ClapModule
{
    explicit ClapModule (const char* target)
    {
        if (! library.initialised)
            fail (target, "cannot load " VORLEN_CLAP_BINARY);
        entry = library.entry;
        factory = library.factory;
        plugin = factory != nullptr ? claptest::createPlugin (*factory, host, "com.Mervo.Vorlen") : nullptr;
        if (plugin == nullptr)
            fail (target, "no plug-in instance");
        params = claptest::extension<clap_plugin_params> (plugin, CLAP_EXT_PARAMS);
        state = claptest::extension<clap_plugin_state> (plugin, CLAP_EXT_STATE);
        presetLoad = claptest::extension<clap_plugin_preset_load> (plugin, CLAP_EXT_PRESET_LOAD);
        if (params == nullptr || state == nullptr || presetLoad == nullptr)
            fail (target, "the instance lacks the params, state or preset-load extension");
    }

    ~ClapModule()
    {
        if (plugin != nullptr)
            plugin->destroy (plugin);
    }

    // The parameter values, checked to be finite and within their ranges.
    std::vector<double> values (const char* target) const
    {
        std::vector<double> v;
        for (uint32_t i = 0; i < params->count (plugin); ++i)
        {
            clap_param_info info {};
            double x = 0.0;
            if (! params->get_info (plugin, i, &info) || ! params->get_value (plugin, info.id, &x))
                fail (target, "a parameter cannot be read");
            if (! (x >= info.min_value && x <= info.max_value))
                fail (target, "a parameter out of its range");
            v.push_back (x);
        }
        return v;
    }

    ClapHost host;
    claptest::ClapLibrary library { VORLEN_CLAP_BINARY };
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin_factory* factory = nullptr;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_preset_load* presetLoad = nullptr;
};

// A host's streams over bytes, moving a call at most the next of a list of
// piece sizes. A write stream may stop taking bytes (0) once it holds `capacity`.
struct ByteStreams
{
    std::vector<std::uint8_t> bytes;
    size_t at = 0;
    hosting::StreamPieces pieces;
    size_t capacity = SIZE_MAX;
    size_t calls = 0;

    uint64_t piece (uint64_t size)
    {
        ++calls;
        return pieces.take (size);
    }

    clap_istream in { this, [] (const clap_istream* s, void* data, uint64_t size) -> int64_t {
                         auto& self = *static_cast<ByteStreams*> (s->ctx);
                         const auto n = (size_t) self.piece (std::min<uint64_t> (size, self.bytes.size() - self.at));
                         if (n > 0)
                             std::memcpy (data, self.bytes.data() + self.at, n);
                         self.at += n;
                         return (int64_t) n;
                     } };
    clap_ostream out { this, [] (const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
                          auto& self = *static_cast<ByteStreams*> (s->ctx);
                          const auto wanted = self.piece (size);
                          if (self.calls > 10000000)
                              fail ("clap", "a save keeps writing to a stream that takes nothing");
                          const auto room = self.capacity - std::min (self.capacity, self.bytes.size());
                          const auto n = (size_t) std::min<uint64_t> (wanted, room);
                          self.bytes.insert (self.bytes.end(), (const std::uint8_t*) data, (const std::uint8_t*) data + n);
                          return (int64_t) n;
                      } };
};
} // namespace vorlen::fuzz
