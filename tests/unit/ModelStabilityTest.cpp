#include <gtest/gtest.h>

#include "ModelDrivers.h"
#include "ModelProbe.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

using namespace vorlen;

namespace
{
// Units live inside the engine as plain members: fixed size, nothing owned on the heap.
static_assert (std::is_trivially_copyable_v<Mf12Unit>);
static_assert (std::is_trivially_copyable_v<BiphaUnit>);
static_assert (std::is_trivially_copyable_v<DplusUnit>);

template <typename Model>
class ModelUnits : public ::testing::Test
{
};

using Models = ::testing::Types<drivers::Mf12Pair, drivers::BiphaPair, drivers::DplusPair>;
TYPED_TEST_SUITE (ModelUnits, Models);

// Largest output magnitude allowed for full-scale input at full depth and
// colour: +24 dB over full scale, far above what any model reaches, far below
// what a runaway loop produces within a minute.
constexpr double outputBound = 16.0;
} // namespace

// A minute per rate of full-scale noise, sine sweeps and impulses, at full
// depth and colour, with the LFO at different speeds.
TYPED_TEST (ModelUnits, StayFiniteAndBoundedAtFullDepthAndColour)
{
    const double seconds = probe::sanitizerBuild ? 3.0 : 20.0; // per signal
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        TypeParam model;
        model.prepare (sampleRate);
        model.setControls (1.0f, 1.0f);
        const auto length = (long) (seconds * sampleRate);
        probe::Noise left (7u), right (99u);
        double peak = 0.0;

        auto run = [&] (double rateHz, auto&& signal) {
            model.setRate (rateHz, sampleRate);
            for (long n = 0; n < length; ++n)
            {
                const auto [xL, xR] = signal (n);
                const auto [a, b] = model.step (xL, xR);
                ASSERT_TRUE (std::isfinite (a) && std::isfinite (b)) << "sample " << n << " at " << sampleRate;
                peak = std::max ({ peak, std::abs ((double) a), std::abs ((double) b) });
            }
        };

        run (3.0, [&] (long) { return std::pair { left.next(), right.next() }; });
        run (0.25, [&] (long n) {
            const double s = probe::sweepSample (n, length, 20.0, 0.45 * sampleRate, sampleRate);
            return std::pair { s, -s };
        });
        run (17.0, [&] (long n) {
            const long every = (long) (0.1 * sampleRate);
            const double x = n % every == 0 ? ((n / every) % 2 == 0 ? 1.0 : -1.0) : 0.0;
            return std::pair { x, x };
        });

        EXPECT_LT (peak, outputBound) << "at " << sampleRate;
        this->RecordProperty ("peak_" + std::to_string ((int) sampleRate), std::to_string (peak));
    }
}

// A reset unit is indistinguishable from a freshly prepared one: no state,
// LFO position or smoothed control carries over and glides back.
TYPED_TEST (ModelUnits, ResetUnitStartsLikeAFreshOne)
{
    TypeParam used, fresh;
    used.prepare (48000.0);
    fresh.prepare (48000.0);
    used.setControls (1.0f, 1.0f);
    fresh.setControls (0.3f, 0.6f);

    probe::Noise noise (3u);
    used.setRate (3.0, 48000.0);
    for (int n = 0; n < 48000; ++n)
        used.step (noise.next(), noise.next());

    used.reset();
    used.setControls (0.3f, 0.6f);
    used.setRate (1.5, 48000.0);
    fresh.setRate (1.5, 48000.0);
    for (int n = 0; n < 4800; ++n)
    {
        const double xL = noise.next(), xR = noise.next();
        const auto a = used.step (xL, xR);
        const auto b = fresh.step (xL, xR);
        ASSERT_EQ (a.first, b.first) << "sample " << n;
        ASSERT_EQ (a.second, b.second) << "sample " << n;
    }
}
