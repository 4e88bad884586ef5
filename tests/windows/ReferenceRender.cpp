// Renders the shared schedule through VorlenProcessor in-process, the way the
// framework's VST3 wrapper drives it, and writes the result the Windows VST3
// host test compares the cross-built module's output with.
//
//   VorlenWindowsReference <output file>

#include "Processor/VorlenProcessor.h"
#include "RenderSchedule.h"

#include <juce_events/juce_events.h>

#include <cstring>
#include <iostream>
#include <map>

namespace
{
using namespace vorlen;

// Reports what a VST3 host's process context carries (playing, tempo, 4/4,
// musical position), converted as the wrapper converts it.
class Vst3Transport final : public juce::AudioPlayHead
{
public:
    // First frame of the block about to be rendered. The render loop sets it before processing,
    // and the time and musical position reported below are derived from it.
    std::int64_t frame = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (frame);
        info.setTimeInSeconds ((double) frame / render::sampleRate);
        info.setIsPlaying (true);
        info.setBpm (render::tempoBpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        info.setPpqPosition (render::ppqAt (frame));
        return info;
    }
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: VorlenWindowsReference <output file>\n";
        return 2;
    }

    // Declared first so that it is destroyed last, after the processor and everything else that
    // relies on the framework.
    juce::ScopedJuceInitialiser_GUI framework;
    VorlenProcessor processor;
    Vst3Transport transport;
    processor.setPlayHead (&transport);
    // prepareToPlay does not store the rate and block size in the base class, so they are set here
    // first.
    processor.setRateAndBufferSizeDetails (render::sampleRate, render::maxBlockSize);
    processor.prepareToPlay (render::sampleRate, render::maxBlockSize);

    // Keyed by the same hash that the schedule's ids go through below, so both sides meet on the
    // numeric id.
    std::map<std::uint32_t, juce::AudioProcessorParameter*> byVst3Id;
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            byVst3Id[render::vst3ParamId (withId->paramID.toRawUTF8())] = p;

    juce::AudioBuffer<float> buffer (render::numChannels, render::maxBlockSize);
    juce::MidiBuffer midi;
    std::vector<float> out;
    out.reserve ((std::size_t) (render::totalFrames() * render::numChannels));
    bool bypassed = false;

    for (int block = 0; block < render::numBlocks; ++block)
    {
        // Changes take effect at the start of their block, before its audio is rendered, and in
        // list order when several share a block.
        for (const auto& change : render::schedule())
        {
            if (change.block != block)
                continue;
            // Bypass is handled before the lookup because it selects the process call below
            // instead of setting a parameter value.
            if (std::strcmp (change.id, render::hostBypassId) == 0)
            {
                bypassed = change.value >= 0.5f;
                continue;
            }
            auto it = byVst3Id.find (render::vst3ParamId (change.id));
            if (it == byVst3Id.end())
            {
                std::cerr << "no parameter " << change.id << "\n";
                // An unknown id ends the run before any output is written, so no render with a
                // skipped change can pass as a reference.
                return 1;
            }
            // The wrapper only notifies on a real change.
            if (it->second->getValue() != change.value)
                it->second->setValueNotifyingHost (change.value);
        }

        const int n = render::blockSize (block);
        transport.frame = render::blockStart (block);
        // Resizes without keeping or clearing the old content and without reallocating when the
        // memory suffices. The loop below overwrites every sample, so nothing carries over from
        // the previous block.
        buffer.setSize (render::numChannels, n, false, false, true);
        for (int ch = 0; ch < render::numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, render::inputSample (ch, transport.frame + i));

        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        // Frames go out interleaved: all channels of frame 0, then all channels of frame 1. The
        // frame count printed at the end is therefore the size divided by the channel count.
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < render::numChannels; ++ch)
                out.push_back (buffer.getSample (ch, i));
    }

    if (! render::writeRender (argv[1], out))
    {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }
    std::cout << "wrote " << out.size() / render::numChannels << " frames to " << argv[1] << "\n";
    return 0;
}
