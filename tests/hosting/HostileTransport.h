#pragma once

// The hostile transport table the VST3 and CLAP hosts play through their
// module, and the check every format's transport test makes: the output stays
// finite, and once a sane position returns the instance sounds as a fresh one
// given the same positions from that moment.

#include <gtest/gtest.h>

#include "Engine/Models/ModelList.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vorlen::transporttest
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double beatsPerBlock = blockSize / sampleRate * 120.0 / 60.0;   // at 120 BPM
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The models' names in the Model parameter's order.
inline constexpr auto modelNames = [] {
    std::array<const char*, modelTable.size()> names {};
    for (std::size_t i = 0; i < names.size(); ++i)
        names[i] = modelTable[i].name;
    return names;
}();

// One block's transport as a host reports it.
struct Transport
{
    bool hasTempo = true;
    double bpm = 120.0;
    bool hasBeat = true;
    double beat = 0.0;
    bool playing = true;
};

// A playing host at 120 BPM whose position advances with the audio.
inline Transport sane (int block, double from)
{
    return { true, 120.0, true, from + block * beatsPerBlock, true };
}

inline Transport at (double bpm, double beat, bool playing = true)
{
    return { true, bpm, true, beat, playing };
}

struct HostileCase
{
    const char* name;
    Transport (*at) (int block);
    friend void PrintTo (const HostileCase& c, std::ostream* os) { *os << c.name; }
};

inline const HostileCase hostileCases[] = {
    { "TempoNaN", [] (int b) { return at (NaN, 4.0 + b * beatsPerBlock); } },
    { "TempoInfinite", [] (int b) { return at (inf, 4.0 + b * beatsPerBlock); } },
    { "TempoMinusInfinite", [] (int b) { return at (-inf, 4.0 + b * beatsPerBlock); } },
    { "Tempo1e300", [] (int b) { return at (1e300, 4.0 + b * beatsPerBlock); } },
    { "TempoLargestDouble", [] (int b) { return at (DBL_MAX, 4.0 + b * beatsPerBlock); } },
    { "TempoZero", [] (int) { return at (0.0, 4.0); } },
    { "TempoNegative", [] (int b) { return at (-120.0, 4.0 - b * beatsPerBlock); } },
    { "TempoInfiniteWithoutPosition", [] (int) { return Transport { true, inf, false, 0.0, true }; } },
    { "PositionNaN", [] (int) { return at (120.0, NaN); } },
    { "PositionInfinite", [] (int) { return at (120.0, inf); } },
    { "PositionMinusInfinite", [] (int) { return at (120.0, -inf); } },
    { "Position1e300", [] (int) { return at (120.0, 1e300); } },
    { "PositionMinus1e300", [] (int) { return at (120.0, -1e300); } },
    { "PositionLargestDouble", [] (int) { return at (120.0, DBL_MAX); } },
    { "PositionBeyondASession", [] (int b) { return at (120.0, 3.0e9 + b * beatsPerBlock); } },
    // A huge tempo times a large speed: the position runs to infinity, then to NaN.
    { "PositionRunsAway", [] (int b) { return at (DBL_MAX, b < 3 ? 1e300 * std::pow (1e3, b) : b < 6 ? inf : NaN); } },
    { "JumpsHugeBackAndForth", [] (int b) { return at (120.0, (b % 2 == 0 ? 4e9 : -4e9) + b); } },
    { "JumpsSmallBackAndForth", [] (int b) { return at (120.0, b % 2 == 0 ? 0.1 : 0.7); } },
    { "JumpsBetweenSaneAndNaN", [] (int b) { return at (120.0, b % 2 == 0 ? 2.0 + b * beatsPerBlock : NaN); } },
    // Speed 0 while playing (the position stands) and a negative speed (it runs back).
    { "PositionStandsWhilePlaying", [] (int) { return at (120.0, 5.3); } },
    { "PositionRunsBackwards", [] (int b) { return at (120.0, 40.0 - 3.0 * b * beatsPerBlock); } },
    { "StoppedAtNaN", [] (int) { return at (120.0, NaN, false); } },
    { "PlayingTogglesWithHugeValues",
      [] (int b) { return at (b % 2 == 0 ? NaN : DBL_MAX, b % 3 == 0 ? -inf : 1e300, b % 2 == 0); } },
};

// A plug-in instance in a format's host: Sync on, "1/4", the given model,
// prepared for sampleRate and blocks of blockSize; block() runs one block.
class Player
{
public:
    virtual ~Player() = default;
    virtual bool ok() const = 0;
    virtual void block (const Transport& t, const float* inL, const float* inR, float* outL, float* outR) = 0;
};
using MakePlayer = std::function<std::unique_ptr<Player> (int model)>;
// What a hostile block reports; it may also tell the player more than a
// Transport holds (a format's own fields) before returning.
using Hostile = std::function<Transport (Player&, int block)>;

inline Hostile fromTable (const HostileCase& c)
{
    return [at = c.at] (Player&, int block) { return at (block); };
}

// Tones and noise, different on each side.
inline std::vector<float> signal (int frames, int channel)
{
    std::vector<float> x ((size_t) frames);
    std::uint32_t seed = 777u + (std::uint32_t) channel;
    for (int i = 0; i < frames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double t = i / sampleRate;
        x[(size_t) i] = (float) (0.25 * std::sin (6.283185307179586 * (220.0 + 110.0 * channel) * t)
                                 + 0.1 * ((double) (seed >> 8) / 8388608.0 - 1.0));
    }
    return x;
}

// STONE's float phase meets the beat only to about 6e-8 cycle, which moves its
// sound by up to about 1e-5; the other models' phases are doubles.
inline double tolerance (int model) { return model == 0 ? 5e-5 : 1e-6; }

// Plays a quarter second sane, the hostile stretch, then two seconds sane
// again from another beat, alongside a fresh instance that starts there; the
// last quarter second of the two must agree. A sample of exactly 0 from a
// model fed noise is one the engine silenced after a non-finite result: none
// may occur.
// alsoCheck, when given, looks at the two instances at the end.
inline void expectRecovers (const MakePlayer& make, int model, const Hostile& hostile,
                            const std::function<void (Player& x, Player& fresh)>& alsoCheck = {})
{
    constexpr int warmBlocks = 24, hostileBlocks = 24, recoveryBlocks = 188, comparedBlocks = 24;
    const int frames = (warmBlocks + hostileBlocks + recoveryBlocks) * blockSize;
    const auto inL = signal (frames, 0), inR = signal (frames, 1);
    std::vector<float> outL ((size_t) blockSize), outR ((size_t) blockSize), refL ((size_t) blockSize),
        refR ((size_t) blockSize);
    int silenced = 0;
    const auto finite = [&silenced] (const std::vector<float>& x) {
        for (const float v : x)
        {
            if (! (std::abs (v) < 16.0f))
                return false;
            silenced += v == 0.0f ? 1 : 0;
        }
        return true;
    };

    auto x = make (model);
    ASSERT_TRUE (x != nullptr && x->ok());
    int start = 0;
    for (int b = 0; b < warmBlocks; ++b, start += blockSize)
        x->block (sane (b, 0.0), inL.data() + start, inR.data() + start, outL.data(), outR.data());
    for (int b = 0; b < hostileBlocks; ++b, start += blockSize)
    {
        const auto t = hostile (*x, b);
        x->block (t, inL.data() + start, inR.data() + start, outL.data(), outR.data());
        ASSERT_TRUE (finite (outL) && finite (outR)) << "hostile block " << b;
    }

    auto fresh = make (model);
    ASSERT_TRUE (fresh != nullptr && fresh->ok());
    double worst = 0.0;
    for (int b = 0; b < recoveryBlocks; ++b, start += blockSize)
    {
        x->block (sane (b, 37.3), inL.data() + start, inR.data() + start, outL.data(), outR.data());
        fresh->block (sane (b, 37.3), inL.data() + start, inR.data() + start, refL.data(), refR.data());
        ASSERT_TRUE (finite (outL) && finite (outR)) << "recovery block " << b;
        if (b >= recoveryBlocks - comparedBlocks)
            for (int i = 0; i < blockSize; ++i)
                worst = std::max ({ worst, (double) std::abs (outL[(size_t) i] - refL[(size_t) i]),
                                    (double) std::abs (outR[(size_t) i] - refR[(size_t) i]) });
    }
    EXPECT_LT (worst, tolerance (model));
    EXPECT_EQ (silenced, 0);
    if (alsoCheck)
        alsoCheck (*x, *fresh);
}
} // namespace vorlen::transporttest
