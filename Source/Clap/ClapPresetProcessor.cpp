#include "Clap/ClapPresetProcessor.h"

#include "Processor/Parameters.h"
#include "Processor/PresetColumns.h"

#include <clap/clap.h>

#include <cstring>

namespace vorlen
{
const presets::FactoryPreset* findClapPreset (const char* name) noexcept
{
    if (name != nullptr)
        for (const auto& p : presets::factoryPresets)
            if (std::strcmp (p.name, name) == 0)
                return &p;
    return nullptr;
}

bool ClapPresetProcessor::presetLoadFromLocation (uint32_t locationKind, const char* location, const char* loadKey) noexcept
{
    // The load builds strings, a tree and a block: an allocation that fails must
    // not throw out of this noexcept entry, it fails the load (and tells the host
    // if even that message can still be made).
    try
    {
        return loadPreset (locationKind, location, loadKey);
    }
    catch (...)
    {
    }
    try
    {
        reportPresetLoadError (locationKind, location, loadKey, 0, "Vorlen ran out of memory loading the preset");
    }
    catch (...)
    {
    }
    return false;
}

bool ClapPresetProcessor::loadPreset (uint32_t locationKind, const char* location, const char* loadKey)
{
    const auto* preset = locationKind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN ? findClapPreset (loadKey) : nullptr;
    if (preset == nullptr)
    {
        reportPresetLoadError (locationKind, location, loadKey, 0,
                               locationKind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN
                                   ? "Vorlen has no factory preset named \"" + juce::String (loadKey != nullptr ? loadKey : "") + "\""
                                   : juce::String ("Vorlen's presets are inside the plug-in; it reads no preset files"));
        return false;
    }

    // A preset is a state block: the current state with the preset's value
    // for every parameter, restored as a host restores a session, so it takes
    // effect as a restore does (from the first sample before audio starts, as
    // a glide once it runs) and the editor keeps its size.
    auto state = stateTree();
    for (size_t row = 0; row < numParameters; ++row)
    {
        const char* id = parameterTable[row].id;
        const float value = presets::valueOf (*preset, row);
        auto child = state.getChildWithProperty ("id", id);
        if (! child.isValid())
        {
            child = juce::ValueTree ("PARAM");
            child.setProperty ("id", id, nullptr);
            state.appendChild (child, nullptr);
        }
        child.setProperty ("value", (double) value, nullptr);
    }

    juce::MemoryBlock block;
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, block);
    setStateInformation (block.getData(), (int) block.getSize());
    return true;
}

void ClapPresetProcessor::addOutboundEventsToQueue (const clap_output_events* out, const juce::MidiBuffer&, int sampleOffset)
{
    reportPositions (out, (uint32_t) juce::jmax (0, sampleOffset));
}

void ClapPresetProcessor::clap_direct_paramsFlush (const clap_input_events* in, const clap_output_events* out) noexcept
{
    // The wrapper's own flush applies only parameter values for a plug-in
    // without note ports; so does this one, through the wrapper's handler.
    for (uint32_t i = 0, n = in->size (in); i < n; ++i)
    {
        const auto* event = in->get (in, i);
        if (event != nullptr && event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_PARAM_VALUE)
            handleParameterChange (reinterpret_cast<const clap_event_param_value*> (event));
    }
    reportPositions (out, 0);
}

void ClapPresetProcessor::reportPositions (const clap_output_events* out, uint32_t time) noexcept
{
    takePositionReports ([out, time] (juce::RangedAudioParameter& p, float value) {
        clap_event_param_value e {};
        // Not a gesture of the user's: a host records none of it as automation.
        e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_DONT_RECORD };
        // The wrapper's ID for a parameter (the hash of its ID) and its plain
        // value: these three are discrete, so the host's range is theirs.
        e.param_id = (clap_id) p.paramID.hashCode();
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = p.convertFrom0to1 (value);
        return out->try_push (out, &e.header);
    });
}
} // namespace vorlen

// The CLAP wrapper's factory function (its translation unit calls it in place of
// createPluginFilter, see cmake/Clap.cmake).
juce::AudioProcessor* JUCE_CALLTYPE vorlenCreateClapProcessor()
{
    return new vorlen::ClapPresetProcessor();
}
