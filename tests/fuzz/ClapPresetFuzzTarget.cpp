// The CLAP module's preset doors: the preset-load extension with a fuzzed
// location kind, location and load key, and the preset-discovery factory's
// provider asked for the metadata of a fuzzed location by a host that stops
// after a fuzzed number of presets. A load either fails, tells the host and
// changes nothing, or loads the factory preset of that name, tells the host
// and sets exactly its values.
//
// Input: byte 0 the location kind, byte 1 flags (bit 0: no location, bit 1:
// no key, bit 2: also index the provider), byte 2 the number of presets the
// indexer takes before it refuses; the rest is the location, a zero byte and
// the key (up to the next zero byte, as C strings end).

#include "ClapFuzzHost.h"

#include <FactoryPresets.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
vorlen::fuzz::ClapModule& module()
{
    static auto* m = new vorlen::fuzz::ClapModule ("clap preset"); // lives for the process, as a host's instance would
    return *m;
}

[[noreturn]] void fail (const char* what) { vorlen::fuzz::fail ("clap preset", what); }

std::vector<std::uint8_t> saved (vorlen::fuzz::ClapModule& m)
{
    vorlen::fuzz::ByteStreams s;
    if (! m.state->save (m.plugin, &s.out))
        fail ("the state does not save");
    return s.bytes;
}

// A host's indexer and metadata receiver, counting what it is told.
struct Indexer
{
    int locations = 0, presets = 0, takes = 0;
    clap_preset_discovery_indexer indexer {
        CLAP_VERSION, "Vorlen fuzz host", "Mervo", "https://vorlen.mervo.audio", "1", this,
        [] (const clap_preset_discovery_indexer*, const clap_preset_discovery_filetype*) { return true; },
        [] (const clap_preset_discovery_indexer* i, const clap_preset_discovery_location*) {
            ++static_cast<Indexer*> (i->indexer_data)->locations;
            return true;
        },
        [] (const clap_preset_discovery_indexer*, const clap_preset_discovery_soundpack*) { return true; },
        [] (const clap_preset_discovery_indexer*, const char*) -> const void* { return nullptr; },
    };
    clap_preset_discovery_metadata_receiver receiver {
        this,
        [] (const clap_preset_discovery_metadata_receiver*, int32_t, const char*) {},
        [] (const clap_preset_discovery_metadata_receiver* r, const char* name, const char* key) {
            auto& x = *static_cast<Indexer*> (r->receiver_data);
            if (name == nullptr || key == nullptr)
                fail ("a preset without a name or key");
            return x.presets < x.takes && ++x.presets > 0;
        },
        [] (const clap_preset_discovery_metadata_receiver*, const clap_universal_plugin_id*) {},
        [] (const clap_preset_discovery_metadata_receiver*, const char*) {},
        [] (const clap_preset_discovery_metadata_receiver*, uint32_t) {},
        [] (const clap_preset_discovery_metadata_receiver*, const char*) {},
        [] (const clap_preset_discovery_metadata_receiver*, const char*) {},
        [] (const clap_preset_discovery_metadata_receiver*, clap_timestamp, clap_timestamp) {},
        [] (const clap_preset_discovery_metadata_receiver*, const char*) {},
        [] (const clap_preset_discovery_metadata_receiver*, const char*, const char*) {},
    };
};

void index (vorlen::fuzz::ClapModule& m, uint32_t kind, const char* location, const char* id, int takes)
{
    const auto* factory = (const clap_preset_discovery_factory*) m.entry->get_factory (CLAP_PRESET_DISCOVERY_FACTORY_ID);
    if (factory == nullptr || factory->count (factory) != 1)
        fail ("no preset-discovery factory with one provider");
    Indexer x;
    x.takes = takes;
    // A fuzzed provider id creates nothing unless it is the provider's own.
    const auto* descriptor = factory->get_descriptor (factory, 0);
    const auto* other = factory->create (factory, &x.indexer, id);
    if (other != nullptr && std::strcmp (id, descriptor->id) != 0)
        fail ("an unknown provider id creates a provider");
    if (other != nullptr)
        other->destroy (other);

    const auto* provider = factory->create (factory, &x.indexer, descriptor->id);
    if (provider == nullptr || ! provider->init (provider) || x.locations != 1)
        fail ("the provider does not start with its one location");
    const bool listed = provider->get_metadata (provider, kind, location, &x.receiver);
    if (listed != (kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN))
        fail ("the provider answers for a location that is not its own, or not for its own");
    if (listed && x.presets != std::min<int> (takes, (int) vorlen::presets::factoryPresets.size()))
        fail ("the provider does not stop where the indexer asks");
    provider->destroy (provider);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint32_t kind = data[0];
    const bool noLocation = (data[1] & 1) != 0, noKey = (data[1] & 2) != 0, alsoIndex = (data[1] & 4) != 0;
    const int takes = data[2];
    const std::string rest (reinterpret_cast<const char*> (data) + 3, size - 3);
    const auto zero = rest.find ('\0');
    const std::string location = rest.substr (0, zero);
    // The key as the plug-in reads it: a C string, up to its first zero byte.
    const std::string key = zero == std::string::npos ? std::string() : std::string (rest.c_str() + zero + 1);

    auto& m = module();
    const auto before = saved (m);
    const auto valuesBefore = m.values ("clap preset");
    m.host.presetsLoaded = m.host.presetErrors = 0;

    const bool loaded = m.presetLoad->from_location (m.plugin, kind, noLocation ? nullptr : location.c_str(),
                                                     noKey ? nullptr : key.c_str());
    const auto values = m.values ("clap preset");

    const vorlen::presets::FactoryPreset* preset = nullptr;
    for (const auto& p : vorlen::presets::factoryPresets)
        if (! noKey && key == p.name)
            preset = &p;
    const bool loadable = kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN && preset != nullptr;

    if (loaded != loadable)
        fail (loaded ? "a key or location it does not have loads" : "a factory preset does not load");
    if (loaded)
    {
        const std::vector<double> expected { preset->on, preset->model, preset->color, preset->spread, preset->depth, preset->speed, preset->sync };
        if (values.size() != expected.size())
            fail ("the instance has other parameters");
        for (size_t i = 0; i < values.size(); ++i)
            if (std::abs (values[i] - expected[i]) > 1e-6)
                fail ("a loaded preset sets other values");
        if (m.host.presetsLoaded != 1 || m.host.presetErrors != 0)
            fail ("the host is not told once that the preset loaded");
        // Back to where it was, for the next input.
        vorlen::fuzz::ByteStreams restore;
        restore.bytes = before;
        if (! m.state->load (m.plugin, &restore.in))
            fail ("the state before the load does not restore");
    }
    else
    {
        if (values != valuesBefore || saved (m) != before)
            fail ("a failed load changes the instance");
        // A file location without a path breaks the host's side of the contract:
        // the wrapper's helper refuses it before the plug-in sees it.
        const bool hostMisbehaves = kind == CLAP_PRESET_DISCOVERY_LOCATION_FILE && noLocation;
        if (m.host.presetErrors != (hostMisbehaves ? 0 : 1) || m.host.presetsLoaded != 0)
            fail ("the host is not told once why a load failed");
    }

    if (alsoIndex)
        index (m, kind, noLocation ? nullptr : location.c_str(), key.c_str(), takes);
    return 0;
}
