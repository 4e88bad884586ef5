#pragma once

// A VST3 host's processing as the tests and benchmarks drive the module: the
// processor set up for stereo 32-bit blocks and started, the channels a block
// runs on, and one block's ProcessData over them with the host's transport in
// its ProcessContext.

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <vector>

namespace vorlen::vst3test
{
// What the processor answered to its set-up and activation (both are asked,
// whatever the first answered).
struct Started
{
    Steinberg::tresult setup = Steinberg::kResultFalse;
    Steinberg::tresult active = Steinberg::kResultFalse;

    bool ok() const { return setup == Steinberg::kResultOk && active == Steinberg::kResultOk; }
};

// Stereo in and out, both buses on, set up for blocks of up to `blockSize`
// 32-bit frames in `processMode`, active and processing.
inline Started startProcessing (Steinberg::Vst::IComponent& component, Steinberg::Vst::IAudioProcessor& processor,
                                Steinberg::int32 processMode, Steinberg::int32 blockSize, double sampleRate)
{
    using namespace Steinberg::Vst;
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    processor.setBusArrangements (&stereo, 1, &stereo, 1);
    component.activateBus (kAudio, kInput, 0, true);
    component.activateBus (kAudio, kOutput, 0, true);
    ProcessSetup setup { processMode, kSample32, blockSize, sampleRate };
    Started started;
    started.setup = processor.setupProcessing (setup);
    started.active = component.setActive (true);
    processor.setProcessing (true);
    return started;
}

inline void stopProcessing (Steinberg::Vst::IComponent& component, Steinberg::Vst::IAudioProcessor& processor)
{
    processor.setProcessing (false);
    component.setActive (false);
}

// Two channels in and two out of `frames` silent samples each, and the pointer
// arrays a bus takes.
struct StereoBuffers
{
    explicit StereoBuffers (int frames)
    {
        for (int c = 0; c < 2; ++c)
        {
            in[c].assign ((size_t) frames, 0.0f);
            out[c].assign ((size_t) frames, 0.0f);
            inPtrs[c] = in[c].data();
            outPtrs[c] = out[c].data();
        }
    }
    StereoBuffers (const StereoBuffers&) = delete; // the pointers are into this
    StereoBuffers& operator= (const StereoBuffers&) = delete;

    std::vector<float> in[2], out[2];
    float* inPtrs[2] {};
    float* outPtrs[2] {};
};

// One stereo block as a host hands it to process(): one input and one output
// bus over the caller's channel pointers, and the transport.
struct Block
{
    Block (Steinberg::int32 processMode, float** in, float** out)
    {
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = in;
        outBus.channelBuffers32 = out;
        data.processMode = processMode;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.processContext = &context;
    }
    Block (const Block&) = delete; // data points into this
    Block& operator= (const Block&) = delete;

    // The transport at `position` samples; a field counts only where the host
    // flags it as known.
    void transport (double sampleRate, Steinberg::Vst::TSamples position, bool playing, bool hasTempo, double tempo,
                    bool hasBeat, double beat)
    {
        using Context = Steinberg::Vst::ProcessContext;
        context = {};
        context.state = (playing ? Context::kPlaying : 0u) | (hasTempo ? Context::kTempoValid : 0u)
                        | (hasBeat ? Context::kProjectTimeMusicValid : 0u);
        context.sampleRate = sampleRate;
        context.projectTimeSamples = position;
        context.tempo = tempo;
        context.projectTimeMusic = beat;
    }

    // Playing at `tempo` from beat 0 at sample 0, now at `position`.
    void playing (double sampleRate, Steinberg::Vst::TSamples position, double tempo)
    {
        transport (sampleRate, position, true, true, tempo, true, (double) position / sampleRate * (tempo / 60.0));
    }

    Steinberg::tresult process (Steinberg::Vst::IAudioProcessor& processor, Steinberg::int32 numSamples)
    {
        data.numSamples = numSamples;
        return processor.process (data);
    }

    Steinberg::Vst::ProcessContext context {};
    Steinberg::Vst::AudioBusBuffers inBus {}, outBus {};
    Steinberg::Vst::ProcessData data;
};
} // namespace vorlen::vst3test
