// The VST3 module played with hostile ProcessContext values: tempo and
// projectTimeMusic NaN, infinite or huge, positions that jump or run back.
// The output stays finite, and once the host's transport is sane again the
// instance sounds as a fresh one.

#include <gtest/gtest.h>

#include "HostileTransport.h"
#include "Vst3Module.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

namespace Steinberg::Vst
{
DEF_CLASS_IID (IAudioProcessor)
}

using namespace Steinberg;
using namespace vorlen;
using namespace vorlen::transporttest;

namespace
{
class Vst3Player final : public Player
{
public:
    Vst3Player (vst3host::Module& module, int model) : instance (module)
    {
        if (! instance.ok())
            return;
        // On, Model, Color, Spread, Depth, Speed ("1/4" while synced), Sync.
        instance.set ({ 1.0, vst3host::normalised (1, (float) model), 0.6, 0.3, 0.8, 0.5, 1.0 });
        processor = FUnknownPtr<Vst::IAudioProcessor> (instance.component);
        if (! processor)
            return;
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        processor->setBusArrangements (&stereo, 1, &stereo, 1);
        instance.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        instance.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
        running = processor->setupProcessing (setup) == kResultOk && instance.component->setActive (true) == kResultOk;
        processor->setProcessing (true);
    }

    ~Vst3Player() override
    {
        if (running)
        {
            processor->setProcessing (false);
            instance.component->setActive (false);
        }
    }

    bool ok() const override { return running; }

    void block (const Transport& t, const float* inL, const float* inR, float* outL, float* outR) override
    {
        Vst::ProcessContext context {};
        context.state = (t.playing ? Vst::ProcessContext::kPlaying : 0u)
                        | (t.hasTempo ? Vst::ProcessContext::kTempoValid : 0u)
                        | (t.hasBeat ? Vst::ProcessContext::kProjectTimeMusicValid : 0u);
        context.sampleRate = sampleRate;
        context.projectTimeSamples = samples;
        context.tempo = t.bpm;
        context.projectTimeMusic = t.beat;
        samples += blockSize;

        float* in[2] = { const_cast<float*> (inL), const_cast<float*> (inR) };
        float* out[2] = { outL, outR };
        Vst::AudioBusBuffers inBus {}, outBus {};
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = in;
        outBus.channelBuffers32 = out;
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.numSamples = blockSize;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.processContext = &context;
        EXPECT_EQ (processor->process (data), kResultOk);
    }

private:
    vst3host::Instance instance;
    FUnknownPtr<Vst::IAudioProcessor> processor;
    bool running = false;
    std::int64_t samples = 0;
};

class Vst3Transport : public ::testing::TestWithParam<std::tuple<int, HostileCase>>
{
protected:
    static void SetUpTestSuite() { module = std::make_unique<vst3host::Module> (VORLEN_VST3_BINARY); }
    static void TearDownTestSuite() { module.reset(); }

    static inline std::unique_ptr<vst3host::Module> module;
};
} // namespace

TEST_P (Vst3Transport, OutputStaysFiniteAndRecoversAsAFreshInstance)
{
    ASSERT_TRUE (module->ok()) << module->error();
    const auto [model, hostile] = GetParam();
    SCOPED_TRACE (std::string (modelNames[model]) + ", " + hostile.name);
    expectRecovers ([] (int m) { return std::make_unique<Vst3Player> (*module, m); }, model, fromTable (hostile));
}

INSTANTIATE_TEST_SUITE_P (Module, Vst3Transport,
                          ::testing::Combine (::testing::Range (0, 4), ::testing::ValuesIn (hostileCases)));
