#include <gtest/gtest.h>

#include "Engine/LfoRate.h"
#include "Engine/Models/ModelList.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace vorlen;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A block of model inputs with everything moving: the knobs, the free rate,
// the tempo correction and the spread slew (over different stretches).
struct MovingInputs
{
    std::vector<float> inL, inR, speed, depth, colour, wetL, wetR;
    std::vector<double> rate, correction, spreadStep, spreadAfter;
    ModelInputs in;

    explicit MovingInputs (int n)
        : inL ((size_t) n), inR ((size_t) n), speed ((size_t) n), depth ((size_t) n), colour ((size_t) n),
          wetL ((size_t) n), wetR ((size_t) n), rate ((size_t) n), correction ((size_t) n), spreadStep ((size_t) n),
          spreadAfter ((size_t) n)
    {
        double error = 0.2, offset = 0.1;
        for (int i = 0; i < n; ++i)
        {
            const auto k = (size_t) i;
            inL[k] = 0.5f * (float) std::sin (0.031 * i);
            inR[k] = 0.4f * (float) std::sin (0.017 * i + 1.0);
            const float ramp = (float) (i % 512);   // within the knobs' ranges however long the block
            speed[k] = 0.3f + 0.0004f * ramp;
            depth[k] = 0.9f - 0.0005f * ramp;
            colour[k] = 0.2f + 0.0012f * ramp;
            rate[k] = freeRateHz (speed[k]);
            correction[k] = error * 0.01;
            error -= correction[k];
            offset += 1.0 / sampleRate;
            spreadStep[k] = 1.0 / sampleRate;
            spreadAfter[k] = offset;
        }
        in.inL = inL.data();
        in.inR = inR.data();
        in.speed = speed.data();
        in.depth = depth.data();
        in.colour = colour.data();
        in.knobsAtRest = n;
        in.rateHz = rate.data();
        in.correction = correction.data();
        in.corrected = n / 3;
        in.spreadStep = spreadStep.data();
        in.spreadAfter = spreadAfter.data();
        in.slewed = n / 2;
        in.spreadTarget = spreadAfter[(size_t) n / 2 - 1];
        in.wetL = wetL.data();
        in.wetR = wetR.data();
    }
};

template <class Model>
class ModelProcess : public ::testing::Test
{
};

template <class>
struct TypesOf;
template <class... Model>
struct TypesOf<std::tuple<Model...>>
{
    using type = ::testing::Types<Model...>;
};
TYPED_TEST_SUITE (ModelProcess, TypesOf<ModelList>::type, ::testing::internal::DefaultNameGenerator);

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}
} // namespace

// The engine cuts a sub-block into runs wherever the model or the knobs'
// state changes: a model must carry everything across a run's end (its knob
// mapping, its rate cache, its chunks), so that where the runs fall never shows.
TYPED_TEST (ModelProcess, RunsCutAnywhereGiveTheSameOutput)
{
    MovingInputs whole (blockSize), cut (blockSize);
    auto one = std::make_unique<TypeParam>();
    auto split = std::make_unique<TypeParam>();
    for (auto* m : { one.get(), split.get() })
    {
        m->prepare (sampleRate, blockSize);
        m->reset();
        m->setLeftPhase (0.25);
        m->setRightPhase (0.35);
    }
    whole.in.resyncAt = 0;
    cut.in.resyncAt = 0;

    one->process (whole.in, 0, blockSize);
    int begin = 0;
    for (int end : { 1, 63, 64, 200, 201, 390, blockSize })
    {
        cut.in.knobsAtRest = end;
        split->process (cut.in, begin, end);
        begin = end;
    }
    EXPECT_TRUE (sameBits (whole.wetL, cut.wetL));
    EXPECT_TRUE (sameBits (whole.wetR, cut.wetR));
    EXPECT_EQ (one->leftPhase(), split->leftPhase());
    EXPECT_EQ (one->rightPhase(), split->rightPhase());
}

// After a non-finite result STONE starts again from rest on its own: that
// sample is silent, and from the next one on it runs exactly as a model reset
// there, its right phase at the spread, with the same inputs.
TEST (StoneProcess, NonFiniteResultRestartsFromRestAtThatSample)
{
    // Colour 0 gives the voice +2.3 dB; at depth 0.6 or less the voice mixes
    // in its input, and a jump across the whole float range through the
    // settled DC blocker then overflows the output. The jump falls
    // inside a chunk, while the correction and the slew still move the phases.
    constexpr int n = 8192, at = 8010;
    MovingInputs jump (n), fresh (n);
    for (auto* m : { &jump, &fresh })
    {
        m->in.corrected = at + 30;
        m->in.slewed = at + 90;
        m->in.spreadTarget = m->spreadAfter[(size_t) at + 89];
    }
    for (int i = 0; i < n; ++i)
    {
        jump.colour[(size_t) i] = fresh.colour[(size_t) i] = 0.0f;
        jump.depth[(size_t) i] = fresh.depth[(size_t) i] = 0.3f + 0.3f * (float) (i % 512) / 512.0f;
        if (i <= at)
            jump.inL[(size_t) i] = i < at ? -3.0e38f : 3.0e38f;
    }

    auto stone = std::make_unique<StoneModel>();
    stone->prepare (sampleRate, n);
    stone->reset();
    stone->process (jump.in, 0, n);

    int silent = -1;
    for (int i = 0; i < n && silent < 0; ++i)
        if (jump.wetL[(size_t) i] == 0.0f && jump.wetR[(size_t) i] == 0.0f)
            silent = i;
    ASSERT_GE (silent, at);
    ASSERT_LT (silent, at + 20);
    for (float w : jump.wetL)
        ASSERT_TRUE (std::isfinite (w));

    auto restarted = std::make_unique<StoneModel>();
    restarted->prepare (sampleRate, n);
    restarted->reset();
    restarted->setRightPhase (jump.in.spreadAt (silent));
    std::copy (jump.inL.begin(), jump.inL.end(), fresh.inL.begin());
    restarted->process (fresh.in, silent + 1, n);

    for (int i = silent + 1; i < n; ++i)
    {
        ASSERT_EQ (jump.wetL[(size_t) i], fresh.wetL[(size_t) i]) << i;
        ASSERT_EQ (jump.wetR[(size_t) i], fresh.wetR[(size_t) i]) << i;
    }
    EXPECT_EQ (stone->leftPhase(), restarted->leftPhase());
    EXPECT_EQ (stone->rightPhase(), restarted->rightPhase());
}
