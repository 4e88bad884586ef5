// The factory bank for a CLAP host's preset browser: the preset-discovery
// factory with one provider, whose one location is the plug-in itself. Hosts
// index the presets without creating an instance and load one by its name
// through the preset-load extension (ClapPresetProcessor).

#include "Clap/ClapPresetProcessor.h"

#include <clap/clap.h>

#include <cctype>
#include <cstring>
#include <new>
#include <string>

namespace
{
// The id doubles as the key createProvider compares with, so a host gets a provider only by
// passing exactly this string.
const clap_preset_discovery_provider_descriptor providerDescriptor {
    CLAP_VERSION_INIT, CLAP_ID ".factory-presets", "Vorlen factory presets", "Mervo"
};

// Lives on the heap from createProvider to destroy. The host holds only the address of clap, whose
// provider_data points back to the whole object so that the static callbacks can find it.
struct Provider
{
    clap_preset_discovery_provider clap {};
    const clap_preset_discovery_indexer* indexer = nullptr;

    static const Provider& of (const clap_preset_discovery_provider* p) { return *static_cast<const Provider*> (p->provider_data); }

    static bool init (const clap_preset_discovery_provider* p)
    {
        // The path is null because a plug-in location has no file behind it; getMetadata is later
        // asked for this same kind.
        const clap_preset_discovery_location location { CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, "Vorlen factory bank",
                                                        CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr };
        const auto* indexer = of (p).indexer;
        return indexer->declare_location (indexer, &location);
    }

    // The provider itself lies inside the object freed here, so p must not be used after this
    // call.
    static void destroy (const clap_preset_discovery_provider* p) { delete &of (p); }

    static bool getMetadata (const clap_preset_discovery_provider*, uint32_t locationKind, const char*,
                             const clap_preset_discovery_metadata_receiver* receiver)
    {
        if (locationKind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN)
            return false;

        // Static, so the pointer handed to the receiver stays valid after this function returns.
        static const clap_universal_plugin_id pluginId { "clap", CLAP_ID };
        // The name goes out twice, as display name and as load key. findClapPreset compares that
        // key exactly, so renaming a preset also changes the key by which it loads.
        for (const auto& preset : vorlen::presets::factoryPresets)
        {
            // The host asks to stop by returning false.
            if (! receiver->begin_preset (receiver, preset.name, preset.name))
                break;
            receiver->add_plugin_id (receiver, &pluginId);
            receiver->add_creator (receiver, "Mervo");
            receiver->set_description (receiver, preset.description);
            // The plug-in's kind, and the bank's category as the tag hosts sort by.
            receiver->add_feature (receiver, CLAP_PLUGIN_FEATURE_AUDIO_EFFECT);
            receiver->add_feature (receiver, CLAP_PLUGIN_FEATURE_PHASER);
            // Works on a copy, since the table's text is constant. The cast to unsigned char
            // matters because tolower is undefined for negative values.
            std::string category (preset.category);
            for (auto& c : category)
                c = (char) std::tolower ((unsigned char) c);
            receiver->add_feature (receiver, category.c_str());
        }
        // Stopping early at the host's request also counts as success.
        return true;
    }

    static const void* getExtension (const clap_preset_discovery_provider*, const char*) { return nullptr; }
};

uint32_t providerCount (const clap_preset_discovery_factory*) { return 1; }

const clap_preset_discovery_provider_descriptor* providerDescriptorAt (const clap_preset_discovery_factory*, uint32_t index)
{
    return index == 0 ? &providerDescriptor : nullptr;
}

const clap_preset_discovery_provider* createProvider (const clap_preset_discovery_factory*,
                                                      const clap_preset_discovery_indexer* indexer, const char* id)
{
    // The null tests come first because strcmp and the version read depend on them.
    if (indexer == nullptr || id == nullptr || std::strcmp (id, providerDescriptor.id) != 0
        || ! clap_version_is_compatible (indexer->clap_version))
        return nullptr;

    // A failed allocation becomes a null result here, as no exception may cross the C interface.
    auto* provider = new (std::nothrow) Provider();
    if (provider == nullptr)
        return nullptr;
    provider->indexer = indexer;
    // Filled in only after the allocation, because provider_data needs the object's own address.
    provider->clap = { &providerDescriptor, provider, Provider::init, Provider::destroy, Provider::getMetadata,
                       Provider::getExtension };
    return &provider->clap;
}

const clap_preset_discovery_factory discoveryFactory { providerCount, providerDescriptorAt, createProvider };
} // namespace

// Every factory but the plug-in factory the wrapper answers itself.
const void* JUCE_CALLTYPE clapJuceExtensionCustomFactory (const char* id)
{
    // Two ids lead to the same factory, so hosts that know only the compatibility id find it too.
    if (id != nullptr
        && (std::strcmp (id, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 || std::strcmp (id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0))
        return &discoveryFactory;
    return nullptr;
}
