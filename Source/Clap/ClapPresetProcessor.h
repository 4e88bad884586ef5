#pragma once

#include "Processor/VorlenProcessor.h"

#include <clap-juce-extensions/clap-juce-extensions.h>

#include <FactoryPresets.h>

#include <cstdint>

namespace vorlen
{
// The processor as the CLAP wrapper creates it: the same processor, which also
// loads the factory bank through the host's preset-load extension. Only the
// CLAP module holds this class; the other formats create VorlenProcessor itself.
class ClapPresetProcessor final : public VorlenProcessor,
                                  public clap_juce_extensions::clap_juce_audio_processor_capabilities
{
public:
    bool supportsPresetLoad() const noexcept override { return true; }

    // The bank is inside the plug-in: the location kind is "plug-in" and the
    // load key a preset's name. Anything else fails, tells the host why and
    // leaves the instance as it was; the wrapper tells the host of a success.
    bool presetLoadFromLocation (uint32_t locationKind, const char* location, const char* loadKey) noexcept override;

    // Positions the host has not been told (a snapped value, a restore) go out
    // as the call's output events: after each piece of a block the wrapper
    // processes, and in a flush, after the host's values are applied.
    bool supportsOutboundEvents() override { return true; }
    void addOutboundEventsToQueue (const clap_output_events* out, const juce::MidiBuffer&, int sampleOffset) override;
    bool supportsDirectParamsFlush() override { return true; }
    void clap_direct_paramsFlush (const clap_input_events* in, const clap_output_events* out) noexcept override;

private:
    bool loadPreset (uint32_t locationKind, const char* location, const char* loadKey);
    void reportPositions (const clap_output_events* out, uint32_t time) noexcept;
};

// The factory preset whose name is exactly `name`, or null.
const presets::FactoryPreset* findClapPreset (const char* name) noexcept;
} // namespace vorlen

// What the CLAP wrapper calls: the processor for a new instance, and every
// factory other than the plug-in factory (here the preset-discovery factory).
juce::AudioProcessor* JUCE_CALLTYPE vorlenCreateClapProcessor();
const void* JUCE_CALLTYPE clapJuceExtensionCustomFactory (const char* factoryId);
