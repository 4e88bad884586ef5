// The VST3 module played with hostile ProcessContext values: tempo and
// projectTimeMusic NaN, infinite or huge, positions that jump or run back.
// The output stays finite, and once the host's transport is sane again the
// instance sounds as a fresh one.

#include <gtest/gtest.h>

#include "HostileTransport.h"
#include "Vst3Module.h"
#include "Vst3TestBlock.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>

namespace Steinberg::Vst
{
// Plays hostile host transports through the built VST3 module and checks that its sound recovers.
// The suite loads the module once, and the test hands expectRecovers a factory whose players each
// own an instance of it. A player starts processing in its constructor, renders through block()
// and stops in its destructor, so ok() has to hold before the first block.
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
        // An early return, here or below, leaves running false: ok() then reports the failure and
        // the destructor stops nothing.
        if (! instance.ok())
            return;
        // On, Model, Color, Spread, Depth, Speed ("1/4" while synced), Sync.
        instance.set ({ 1.0, vst3host::normalised (1, (float) model), 0.6, 0.3, 0.8, 0.5, 1.0 });
        processor = FUnknownPtr<Vst::IAudioProcessor> (instance.component);
        if (! processor)
            return;
        running = vst3test::startProcessing (*instance.component, *processor, Vst::kRealtime, blockSize, sampleRate).ok();
    }

    ~Vst3Player() override
    {
        if (running)
            vst3test::stopProcessing (*instance.component, *processor);
    }

    bool ok() const override { return running; }

    void block (const Transport& t, const float* inL, const float* inR, float* outL, float* outR) override
    {
        float* in[2] = { const_cast<float*> (inL), const_cast<float*> (inR) };
        float* out[2] = { outL, outR };
        vst3test::Block b (Vst::kRealtime, in, out);
        // Tempo, beat and flags come from the test's transport, but the sample position is the
        // player's own count: 0, then blockSize, then twice that, whatever the beat does.
        b.transport (sampleRate, samples, t.playing, t.hasTempo, t.bpm, t.hasBeat, t.beat);
        samples += blockSize;
        EXPECT_EQ (b.process (*processor, blockSize), kResultOk);
    }

private:
    vst3host::Instance instance;
    // Declared after instance, so it is destroyed first and gives up its reference while the
    // instance still exists.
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

// Range leaves out its end, so the models are 0, 1, 2 and 3, each paired with every hostile case.
INSTANTIATE_TEST_SUITE_P (Module, Vst3Transport,
                          ::testing::Combine (::testing::Range (0, 4), ::testing::ValuesIn (hostileCases)));
