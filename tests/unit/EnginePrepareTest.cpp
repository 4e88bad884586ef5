/*
 * Checks what prepareToPlay leaves in the engine: buffer sizes, step sizes derived from the sample
 * rate, cleared state and shelf coefficients. The tests drive a VorlenProcessor and read the
 * results through a const reference to its engine. Markers such as a running model of -1 have to
 * be read before processBlock, which replaces them. Two tests prepare the same processor again, to
 * separate what is kept from what is reset.
 */
#include <gtest/gtest.h>

#include "unit/EngineTestSupport.h"

using namespace vorlen;
using namespace vorlen::testing;

namespace
{
struct PrepareCase
{
    double sampleRate;
    int block;
    friend void PrintTo (const PrepareCase& c, std::ostream* os) { *os << c.sampleRate << " Hz, " << c.block << " samples"; }
};

// e is bound to p.engine during construction, so p has to stay declared before it.
struct EnginePrepare : ::testing::TestWithParam<PrepareCase>
{
    VorlenProcessor p;
    const PhaserEngine& e = p.engine;
};

// Advances s itself and returns the ramp length in samples. Moving the target by 0.25 is what
// starts the ramp.
int rampSteps (LinearSmoother& s)
{
    s.setTargetValue (s.getTargetValue() + 0.25f);
    int steps = 0;
    while (s.isSmoothing())
    {
        s.getNextValue();
        ++steps;
    }
    return steps;
}
} // namespace

TEST_P (EnginePrepare, SizesEverythingAndComputesRateConstants)
{
    const auto [sr, block] = GetParam();
    setParam (p, ParamID::speed, 0.7f);
    p.prepareToPlay (sr, block);

    EXPECT_EQ (e.workBuffer().samples.size(), (size_t) (2 * block));
    EXPECT_EQ (e.workBuffer().length, block);
    EXPECT_EQ (e.preparedBlockSize(), block);
    // Each step is one over the fade's length in samples: at 48000 Hz, 12 ms is 576 samples, so
    // the step is 1/576.
    EXPECT_EQ (e.modelFadeStepSize(), (float) (1.0 / (sr * 0.012)));
    EXPECT_EQ (e.switchStepSize(), (float) (1.0 / (sr * 0.01)));
    // Share of the remaining gap closed per sample with a 60 ms time constant: at 48000 Hz about
    // 63% is closed after 2880 samples.
    EXPECT_EQ (e.tempoCorrectionRate(), 1.0 - std::exp (-1.0 / (sr * 0.06)));
    EXPECT_EQ (e.runningModel(), -1);
    EXPECT_EQ (e.switchLevel(), 1.0f);
    EXPECT_EQ (e.rateHz(), -1.0);
    EXPECT_EQ (e.followedSpeed(), -1.0f);
    EXPECT_EQ (e.model<StoneModel>().left().getSampleRate(), (float) sr);
    EXPECT_EQ (e.model<StoneModel>().left().getMode(), StoneUnit::Mode::leftVoice);
    EXPECT_EQ (e.model<StoneModel>().right().getMode(), StoneUnit::Mode::rightVoice);

    // The smoother starts at the parameter's value, without a ramp, and later ramps over 50 ms.
    EXPECT_FALSE (e.speedSmoothing().isSmoothing());
    EXPECT_EQ (e.speedSmoothing().getCurrentValue(), 0.7f);
    // auto takes a copy, so counting the ramp leaves the engine's own smoother untouched for the
    // block processed below.
    auto depthSmoothing = e.depthSmoothing();
    EXPECT_EQ (rampSteps (depthSmoothing), (int) std::floor (sr * 0.05));

    // The first sample after preparing computes the rate cache for this rate.
    juce::AudioBuffer<float> b (2, block);
    b.clear();
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
    EXPECT_DOUBLE_EQ (e.rateHz(), freeRateHz (0.7f));
    EXPECT_EQ (e.runningModel(), stoneModel);
}

// At 22050 Hz the 50 ms ramp is 1102.5 samples, which must round down to 1102. The block of 1
// shows that one sample is enough to fill the rate cache.
INSTANTIATE_TEST_SUITE_P (Engine, EnginePrepare,
                          ::testing::Values (PrepareCase { 44100.0, 64 }, PrepareCase { 48000.0, 512 },
                                             PrepareCase { 96000.0, 512 }, PrepareCase { 192000.0, 4096 },
                                             PrepareCase { 22050.0, 1 }));

TEST (EnginePrepareSizes, ScratchIsKeptForTheSameSizeAndResizedOtherwise)
{
    VorlenProcessor p;
    const PhaserEngine& e = p.engine;
    p.prepareToPlay (96000.0, 512);
    const float* before = e.workBuffer().channel (0);
    p.prepareToPlay (96000.0, 512);
    EXPECT_EQ (e.workBuffer().channel (0), before);

    // Grows from 512 to 2048, then shrinks to 128, so length must follow in both directions.
    for (const int size : { 2048, 128 })
    {
        p.prepareToPlay (44100.0, size);
        EXPECT_EQ (e.workBuffer().length, size);
        EXPECT_EQ (e.preparedBlockSize(), size);
    }
}

TEST (EnginePrepareSizes, PreparingAgainReturnsToAFreshStart)
{
    VorlenProcessor p;
    const PhaserEngine& e = p.engine;
    juce::MidiBuffer midi;
    p.prepareToPlay (48000.0, 512);
    auto b = testSignal (2, 512, 48000.0);
    for (int i = 0; i < 20; ++i)
        p.processBlock (b, midi);
    setParam (p, ParamID::model, 2.0f);
    p.processBlock (b, midi);
    // Guards the checks below: the level must be caught mid-fade, or its return to 1 would prove
    // nothing. A full fade takes 576 samples here, longer than the 512 just processed.
    ASSERT_LT (e.modelLevel(), 1.0f);

    p.prepareToPlay (96000.0, 256);
    EXPECT_EQ (e.runningModel(), -1);
    EXPECT_EQ (e.modelLevel(), 1.0f);
    EXPECT_EQ (e.modelHoldLeft(), 0);
    EXPECT_EQ (e.model<StoneModel>().left().getPhase(), 0.0f);
    EXPECT_EQ (e.spreadPhase(), 0.0);
    EXPECT_EQ (e.model<StoneModel>().leftShelf().s1, 0.0);

    // The new model starts at full level without a fade-in.
    juce::AudioBuffer<float> c (2, 256);
    c.clear();
    p.processBlock (c, midi);
    EXPECT_EQ (e.runningModel(), biphaModel);
    EXPECT_EQ (e.modelGainAt (0), 1.0f);
}

TEST (EnginePrepareSizes, ShelfIsALowShelfOfMinusFourDecibels)
{
    VorlenProcessor p;
    p.prepareToPlay (48000.0, 512);
    const auto& s = p.engine.model<StoneModel>().leftShelf();
    // The transfer function at z = 1; the line after it uses z = -1, which flips the sign of the
    // odd coefficients. A gain of -4 dB is about 0.631.
    const double dc = (s.b0 + s.b1 + s.b2) / (1.0 + s.a1 + s.a2);
    const double nyquist = (s.b0 - s.b1 + s.b2) / (1.0 - s.a1 + s.a2);
    EXPECT_NEAR (20.0 * std::log10 (dc), -4.0, 1e-9);
    EXPECT_NEAR (nyquist, 1.0, 1e-3);
}
