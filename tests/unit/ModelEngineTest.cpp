#include <gtest/gtest.h>

#include "ModelDrivers.h"
#include "unit/EngineTestSupport.h"

#include <cmath>

using namespace vorlen;
using namespace vorlen::testing;

namespace
{
// The colour trim in dB the engine applies on top of each model's fixed gain.
double colourTrimDb (int model, double c)
{
    switch (model)
    {
        case dplusModel: return -2.5 * c;
        case biphaModel: return (c - 0.5) * 4.0 < 0.0 ? 0.0 : -2.0 * std::min ((c - 0.5) * 4.0, 1.0);
        case mf12Model: return 1.5 * std::min (2.0 * c, 1.0);
        default: return 0.0;
    }
}

const double fixedGainDb[] = { 4.5, 0.0, 4.0, 5.19999 };

struct Settings
{
    float depth = 0.8f, colour = 0.6f, speed = 0.45f, spread = 0.0f;
};

void applySettings (VorlenProcessor& p, int model, const Settings& s)
{
    setParam (p, ParamID::model, (float) model);
    setParam (p, ParamID::depth, s.depth);
    setParam (p, ParamID::colour, s.colour);
    setParam (p, ParamID::speed, s.speed);
    setParam (p, ParamID::spread, s.spread);
}

// A reference pair of units driven with the processor's settings, as the engine would.
template <typename Pair>
Pair referenceFor (VorlenProcessor& p, double sampleRate)
{
    Pair pair;
    pair.prepare (sampleRate);
    pair.setControls (rawParam (p, ParamID::depth), rawParam (p, ParamID::colour));
    pair.setRate (freeRateHz (rawParam (p, ParamID::speed)), sampleRate);
    return pair;
}

double gainFor (int model, float colour)
{
    return std::pow (10.0, (fixedGainDb[model] + colourTrimDb (model, colour)) / 20.0);
}

struct OutputCase
{
    double sampleRate;
    float colour;
};

template <typename Pair>
class ModelInEngine : public ::testing::Test
{
};

using Pairs = ::testing::Types<drivers::DplusPair, drivers::BiphaPair, drivers::Mf12Pair>;
TYPED_TEST_SUITE (ModelInEngine, Pairs);
} // namespace

// With the effect on and no fade running, each channel is the model's wet
// signal times the model's gain and its colour trim; the rate reaches the
// units through the rate cache, scaled for the sample rate.
TYPED_TEST (ModelInEngine, OutputIsTheWetSignalTimesGainAndColourTrim)
{
    const int model = TypeParam::index;
    for (const auto c : { OutputCase { 48000.0, 0.0f }, OutputCase { 48000.0, 0.3f }, OutputCase { 44100.0, 0.7f },
                          OutputCase { 96000.0, 0.9f }, OutputCase { 48000.0, 1.0f } })
    {
        VorlenProcessor p;
        Settings s;
        s.colour = c.colour;
        applySettings (p, model, s);
        p.prepareToPlay (c.sampleRate, 512);

        auto in = testSignal (2, (int) c.sampleRate / 4, c.sampleRate, 0.5f);
        auto out = in;
        processInBlocks (p, out, 512);

        auto ref = referenceFor<TypeParam> (p, c.sampleRate);
        const double gain = gainFor (model, c.colour);
        for (int i = 0; i < in.getNumSamples(); ++i)
        {
            const auto [wetL, wetR] = ref.step (in.getSample (0, i), in.getSample (1, i));
            ASSERT_NEAR (out.getSample (0, i), gain * wetL, 2e-6) << "left " << i << " colour " << c.colour;
            ASSERT_NEAR (out.getSample (1, i), gain * wetR, 2e-6) << "right " << i << " colour " << c.colour;
        }
    }
}

// A mono buffer carries the left unit's output, fed by the one channel.
TYPED_TEST (ModelInEngine, MonoBufferGivesTheLeftUnit)
{
    VorlenProcessor p;
    applySettings (p, TypeParam::index, Settings {});
    p.prepareToPlay (48000.0, 256);
    auto in = testSignal (1, 4800, 48000.0);
    auto out = in;
    processInBlocks (p, out, 256);

    auto ref = referenceFor<TypeParam> (p, 48000.0);
    const double gain = gainFor (TypeParam::index, Settings {}.colour);
    for (int i = 0; i < in.getNumSamples(); ++i)
        ASSERT_NEAR (out.getSample (0, i), gain * ref.step (in.getSample (0, i), in.getSample (0, i)).first, 2e-6) << i;
}

// From STONE into each model: 12 ms out, the new model reset at the switching
// sample and heard through the 40 ms hold and the 12 ms fade-in.
TYPED_TEST (ModelInEngine, CrossFadeStartsTheModelFromReset)
{
    constexpr double sr = 48000.0;
    VorlenProcessor p;
    const PhaserEngine& e = p.engine;
    applySettings (p, stoneModel, Settings {});
    p.prepareToPlay (sr, 4096);
    auto warm = testSignal (2, 4096, sr);
    processInBlocks (p, warm, 4096);

    setParam (p, ParamID::model, (float) TypeParam::index);
    auto in = testSignal (2, 4096, sr, 0.4f);
    auto out = in;
    processInBlocks (p, out, 4096);

    constexpr int switchAt = 576;
    ASSERT_EQ (e.modelAt (switchAt - 1), stoneModel);
    ASSERT_EQ (e.modelAt (switchAt), TypeParam::index);

    auto ref = referenceFor<TypeParam> (p, sr);
    const auto gain = (float) gainFor (TypeParam::index, Settings {}.colour);
    for (int i = switchAt; i < in.getNumSamples(); ++i)
    {
        const auto [wetL, wetR] = ref.step (in.getSample (0, i), in.getSample (1, i));
        const float I = e.modelGainAt (i);
        const float xL = in.getSample (0, i), xR = in.getSample (1, i);
        ASSERT_NEAR (out.getSample (0, i), gain * wetL * I + (1.0f - I) * xL, 2e-6) << i;
        ASSERT_NEAR (out.getSample (1, i), gain * wetR * I + (1.0f - I) * xR, 2e-6) << i;
    }
    EXPECT_EQ (e.modelGainAt (switchAt + 1920), 0.0f);
    EXPECT_EQ (e.modelGainAt (4095), 1.0f);
}

// The right unit of a freshly reset model sits at left + spread from its very
// first step, also for units that only get a phase during that step.
TYPED_TEST (ModelInEngine, ResetModelRightUnitAlignedAfterItsFirstStep)
{
    constexpr double sr = 48000.0;
    VorlenProcessor p;
    const PhaserEngine& e = p.engine;
    Settings s;
    s.spread = 0.6f;
    applySettings (p, stoneModel, s);
    p.prepareToPlay (sr, 4096);
    auto warm = testSignal (2, 24000, sr);
    processInBlocks (p, warm, 4096);
    const double offset = e.spreadPhase();
    ASSERT_NEAR (offset, 0.3, 1e-6);

    auto alignedAfter = [&] (int samples) {
        auto b = testSignal (2, samples, sr);
        processInBlocks (p, b, 4096);
        const int m = TypeParam::index;
        return std::abs (nearestPhaseDifference (e.rightPhase (m) - e.leftPhase (m) - offset));
    };

    // A model change: the block ends on the switching sample, the model's first step.
    setParam (p, ParamID::model, (float) TypeParam::index);
    EXPECT_LT (alignedAfter (577), 1e-12);
    EXPECT_EQ (e.modelAt (576), TypeParam::index);

    // A host reset of the running model: aligned again after one sample.
    auto settle = testSignal (2, 4096, sr);
    processInBlocks (p, settle, 4096);
    p.reset();
    EXPECT_LT (alignedAfter (1), 1e-12);
}
