#include <gtest/gtest.h>

// Whatever a host reports of its transport, the tempo lock takes only what a
// session can hold: every model's output stays finite, and once a sane
// position returns each model plays as a fresh instance given the same
// positions from that point.

#include "Engine/HostTransport.h"
#include "hosting/HostileTransport.h"
#include "unit/EngineTestSupport.h"

#include <cfloat>
#include <limits>

using namespace vorlen;
using namespace vorlen::testing;

namespace
{
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

//==============================================================================
struct LockCase
{
    const char* name;
    HostTransport host;
    double secondsIn;
    TempoLock expected;
    friend void PrintTo (const LockCase& c, std::ostream* os) { *os << c.name; }
};

HostTransport tempoOnly (double bpm) { return { true, bpm, false, 0.0, true }; }
HostTransport playingAt (double ppq, bool playing = true) { return { true, 90.0, true, ppq, playing }; }

const LockCase lockCases[] = {
    { "NoTempo", {}, 0.0, { 120.0, false, 0.0 } },
    { "Tempo", tempoOnly (90.0), 0.0, { 90.0, false, 0.0 } },
    { "TempoBelowRange", tempoOnly (10.0), 0.0, { 20.0, false, 0.0 } },
    { "TempoZero", tempoOnly (0.0), 0.0, { 20.0, false, 0.0 } },
    { "TempoNegative", tempoOnly (-90.0), 0.0, { 20.0, false, 0.0 } },
    { "TempoAboveRange", tempoOnly (2000.0), 0.0, { 999.0, false, 0.0 } },
    { "TempoLargestDouble", tempoOnly (DBL_MAX), 0.0, { 999.0, false, 0.0 } },
    { "TempoNaN", tempoOnly (NaN), 0.0, { 120.0, false, 0.0 } },
    { "TempoInfinite", tempoOnly (inf), 0.0, { 120.0, false, 0.0 } },
    { "TempoMinusInfinite", tempoOnly (-inf), 0.0, { 120.0, false, 0.0 } },
    { "Playing", playingAt (4.0), 0.0, { 90.0, true, 4.0 } },
    { "PlayingIntoTheBlock", playingAt (4.0), 0.5, { 90.0, true, 4.75 } },
    { "NaNTempoPlaysAt120", { true, NaN, true, 2.0, true }, 0.5, { 120.0, true, 3.0 } },
    { "Stopped", playingAt (4.0, false), 0.0, { 90.0, false, 0.0 } },
    { "PlayingWithoutPosition", { true, 90.0, false, 4.0, true }, 0.0, { 90.0, false, 0.0 } },
    { "PositionNaN", playingAt (NaN), 0.0, { 90.0, false, 0.0 } },
    { "PositionInfinite", playingAt (inf), 0.0, { 90.0, false, 0.0 } },
    { "PositionMinusInfinite", playingAt (-inf), 0.0, { 90.0, false, 0.0 } },
    { "Position1e300", playingAt (1e300), 0.0, { 90.0, false, 0.0 } },
    { "PositionMinusLargestDouble", playingAt (-DBL_MAX), 0.0, { 90.0, false, 0.0 } },
    { "PositionAtTheLimit", playingAt (1e9), 0.0, { 90.0, true, 1e9 } },
    { "PositionAtTheLowerLimit", playingAt (-1e9), 0.0, { 90.0, true, -1e9 } },
    { "PositionJustBeyond", playingAt (1.000001e9), 0.0, { 90.0, false, 0.0 } },
    { "BlockRunsBeyondTheLimit", playingAt (1e9), 0.01, { 90.0, false, 0.0 } },
    // A sub-block's offset over a sample rate of 0.
    { "OffsetInfinite", playingAt (4.0), inf, { 90.0, false, 0.0 } },
    { "OffsetNaN", playingAt (4.0), NaN, { 90.0, false, 0.0 } },
};
} // namespace

class TransportLock : public ::testing::TestWithParam<LockCase> {};

TEST_P (TransportLock, KeepsOnlyWhatASessionCanHold)
{
    const auto& c = GetParam();
    const auto lock = tempoLockFor (c.host, c.secondsIn);
    EXPECT_EQ (lock.bpm, c.expected.bpm);
    EXPECT_EQ (lock.locked, c.expected.locked);
    EXPECT_EQ (lock.beat, c.expected.beat);
}

INSTANTIATE_TEST_SUITE_P (Transport, TransportLock, ::testing::ValuesIn (lockCases));

//==============================================================================
// The processor as a host's play head drives it, through the table every
// format's host test plays.
namespace
{
namespace tt = vorlen::transporttest;

struct Instance final : tt::Player
{
    VorlenProcessor p;
    TestPlayHead head;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer { 2, tt::blockSize };

    explicit Instance (int model)
    {
        p.setPlayHead (&head);
        setParam (p, ParamID::model, (float) model);
        setParam (p, ParamID::sync, 1.0f);
        setParam (p, ParamID::speed, 0.5f);   // "1/4": one LFO cycle per beat
        setParam (p, ParamID::depth, 0.8f);
        setParam (p, ParamID::colour, 0.6f);
        setParam (p, ParamID::spread, 0.3f);
        p.prepareToPlay (tt::sampleRate, tt::blockSize);
    }
    ~Instance() override { p.setPlayHead (nullptr); }

    bool ok() const override { return true; }

    void block (const tt::Transport& t, const float* inL, const float* inR, float* outL, float* outR) override
    {
        head.hasPosition = true;
        head.bpm = t.hasTempo ? std::optional<double> (t.bpm) : std::nullopt;
        head.ppq = t.hasBeat ? std::optional<double> (t.beat) : std::nullopt;
        head.playing = t.playing;
        buffer.copyFrom (0, 0, inL, tt::blockSize);
        buffer.copyFrom (1, 0, inR, tt::blockSize);
        p.processBlock (buffer, midi);
        std::copy_n (buffer.getReadPointer (0), tt::blockSize, outL);
        std::copy_n (buffer.getReadPointer (1), tt::blockSize, outR);
    }
};
} // namespace

class HostileTransport : public ::testing::TestWithParam<std::tuple<int, tt::HostileCase>> {};

// The lock draws each LFO to the beat with a 60 ms time constant, so after the
// two seconds of recovery both phases agree within a hair (the lock stops at
// an error of 1e-9), and so, the networks having forgotten their start, does
// the sound. A phase left NaN (a sweep frozen for good), a model kept silent
// or a crash fails.
TEST_P (HostileTransport, OutputStaysFiniteAndRecoversAsAFreshInstance)
{
    const auto [model, hostile] = GetParam();
    SCOPED_TRACE (std::string (modelNames()[model].toRawUTF8()) + ", " + hostile.name);
    tt::expectRecovers ([] (int m) { return std::make_unique<Instance> (m); }, model, tt::fromTable (hostile),
                        [m = model] (tt::Player& x, tt::Player& fresh) {
                            const auto& e = static_cast<Instance&> (x).p.engine;
                            const auto& f = static_cast<Instance&> (fresh).p.engine;
                            EXPECT_LT (std::abs (nearestPhaseDifference (e.leftPhase (m) - f.leftPhase (m))), 1e-6);
                            EXPECT_LT (std::abs (nearestPhaseDifference (e.rightPhase (m) - f.rightPhase (m))), 1e-6);
                        });
}

INSTANTIATE_TEST_SUITE_P (Processor, HostileTransport,
                          ::testing::Combine (::testing::Range (0, modelCount), ::testing::ValuesIn (tt::hostileCases)));

// Sync off after a NaN position: every model's LFO runs at the free rate (a
// phase left NaN would hold the sweep still whatever Sync says).
TEST (HostileTransportThenSyncOff, LfoRunsFree)
{
    const auto inL = tt::signal (tt::blockSize, 0), inR = tt::signal (tt::blockSize, 1);
    std::vector<float> outL ((size_t) tt::blockSize), outR ((size_t) tt::blockSize);
    for (int model = 0; model < modelCount; ++model)
    {
        SCOPED_TRACE (modelNames()[model].toRawUTF8());
        Instance x (model);
        for (int b = 0; b < 16; ++b)
            x.block (b < 8 ? tt::sane (b, 0.0) : tt::at (120.0, NaN), inL.data(), inR.data(), outL.data(), outR.data());
        setParam (x.p, ParamID::sync, 0.0f);
        const double before = x.p.engine.leftPhase (model);
        for (int b = 0; b < 16; ++b)
            x.block (tt::sane (b, 0.0), inL.data(), inR.data(), outL.data(), outR.data());
        // At about 0.4 to 0.6 Hz the phase moves by about a tenth of a cycle.
        EXPECT_GT (std::abs (nearestPhaseDifference (x.p.engine.leftPhase (model) - before)), 0.05);
    }
}
