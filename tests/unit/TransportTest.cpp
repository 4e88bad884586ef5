#include <gtest/gtest.h>

// Whatever a host reports of its transport, the tempo lock takes only what a
// session can hold: every model's output stays finite, and once a sane
// position returns each model plays as a fresh instance given the same
// positions from that point.

#include "Engine/HostTransport.h"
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
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double beatsPerBlock = block / rate * 120.0 / 60.0;   // at 120 BPM

// What the host reports for block b of the hostile stretch.
using Script = void (*) (int b, TestPlayHead&);

struct HostileCase
{
    const char* name;
    Script script;
    friend void PrintTo (const HostileCase& c, std::ostream* os) { *os << c.name; }
};

// A playing host at 120 BPM whose position advances with the audio.
void sane (int b, TestPlayHead& h, double from)
{
    h.hasPosition = true;
    h.bpm = 120.0;
    h.ppq = from + b * beatsPerBlock;
    h.playing = true;
}

void tempo (TestPlayHead& h, int b, double bpm)
{
    sane (b, h, 4.0);
    h.bpm = bpm;
}

void position (TestPlayHead& h, double ppq)
{
    h.bpm = 120.0;
    h.ppq = ppq;
    h.playing = true;
}

const HostileCase hostileCases[] = {
    { "TempoNaN", [] (int b, TestPlayHead& h) { tempo (h, b, NaN); } },
    { "TempoInfinite", [] (int b, TestPlayHead& h) { tempo (h, b, inf); } },
    { "TempoMinusInfinite", [] (int b, TestPlayHead& h) { tempo (h, b, -inf); } },
    { "Tempo1e300", [] (int b, TestPlayHead& h) { tempo (h, b, 1e300); } },
    { "TempoLargestDouble", [] (int b, TestPlayHead& h) { tempo (h, b, DBL_MAX); } },
    { "TempoZero", [] (int b, TestPlayHead& h) { tempo (h, b, 0.0); } },
    { "TempoNegative", [] (int b, TestPlayHead& h) { tempo (h, b, -120.0); } },
    { "PositionNaN", [] (int, TestPlayHead& h) { position (h, NaN); } },
    { "PositionInfinite", [] (int, TestPlayHead& h) { position (h, inf); } },
    { "PositionMinusInfinite", [] (int, TestPlayHead& h) { position (h, -inf); } },
    { "Position1e300", [] (int, TestPlayHead& h) { position (h, 1e300); } },
    { "PositionMinus1e300", [] (int, TestPlayHead& h) { position (h, -1e300); } },
    { "PositionLargestDouble", [] (int, TestPlayHead& h) { position (h, DBL_MAX); } },
    { "PositionBeyondASession", [] (int b, TestPlayHead& h) { position (h, 3.0e9 + b * beatsPerBlock); } },
    // A host whose tempo is near the largest double and whose speed is large:
    // the position it extrapolates runs to infinity, then to NaN.
    { "PositionRunsAway",
      [] (int b, TestPlayHead& h) {
          position (h, b < 4 ? 1e300 * std::pow (1e3, b) : b < 8 ? inf : NaN);
          h.bpm = DBL_MAX;
      } },
    { "JumpsHugeBackAndForth", [] (int b, TestPlayHead& h) { position (h, (b % 2 == 0 ? 1e15 : -1e15) + b); } },
    { "JumpsSmallBackAndForth", [] (int b, TestPlayHead& h) { position (h, b % 2 == 0 ? 0.1 : 0.7); } },
    { "JumpsBetweenSaneAndNaN", [] (int b, TestPlayHead& h) { position (h, b % 2 == 0 ? 2.0 + b * beatsPerBlock : NaN); } },
    // Speed 0 while playing (the position stands) and a negative speed (it runs back).
    { "PositionStandsWhilePlaying", [] (int, TestPlayHead& h) { position (h, 5.3); } },
    { "PositionRunsBackwards", [] (int b, TestPlayHead& h) { position (h, 40.0 - 3.0 * b * beatsPerBlock); } },
    { "StoppedAtNaN",
      [] (int, TestPlayHead& h) {
          position (h, NaN);
          h.playing = false;
      } },
    { "PlayingTogglesWithHugeValues",
      [] (int b, TestPlayHead& h) {
          position (h, b % 3 == 0 ? -inf : 1e300);
          h.bpm = b % 2 == 0 ? NaN : DBL_MAX;
          h.playing = b % 2 == 0;
      } },
    { "TempoWithoutPosition",
      [] (int, TestPlayHead& h) {
          h.bpm = inf;
          h.ppq.reset();
          h.playing = true;
      } },
};

// A sample of exactly 0 from a model fed noise is a sample the engine
// silenced after a non-finite result.
int silencedSamples (const juce::AudioBuffer<float>& b)
{
    int n = 0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            n += b.getSample (c, i) == 0.0f ? 1 : 0;
    return n;
}

bool finiteAndSane (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! (std::abs (b.getSample (c, i)) < 16.0f))
                return false;
    return true;
}

struct Instance
{
    VorlenProcessor p;
    TestPlayHead head;
    juce::MidiBuffer midi;

    explicit Instance (int model)
    {
        p.setPlayHead (&head);
        setParam (p, ParamID::model, (float) model);
        setParam (p, ParamID::sync, 1.0f);
        setParam (p, ParamID::speed, 0.5f);   // "1/4": one LFO cycle per beat
        setParam (p, ParamID::depth, 0.8f);
        setParam (p, ParamID::color, 0.6f);
        setParam (p, ParamID::spread, 0.3f);
        p.prepareToPlay (rate, block);
    }
    ~Instance() { p.setPlayHead (nullptr); }

    // One host block of signal from `from` at sample `start`; returns the output.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& from, int start)
    {
        juce::AudioBuffer<float> b (2, block);
        for (int c = 0; c < 2; ++c)
            b.copyFrom (c, 0, from, c, start, block);
        p.processBlock (b, midi);
        return b;
    }
};

constexpr int warmBlocks = 24;       // a quarter of a second sane
constexpr int hostileBlocks = 48;    // half a second hostile
constexpr int recoveryBlocks = 188;  // two seconds sane again
constexpr int comparedBlocks = 24;   // the last quarter of a second compared
} // namespace

class HostileTransport : public ::testing::TestWithParam<std::tuple<int, HostileCase>> {};

// After the hostile stretch the sane position comes back at another beat;
// the instance that went through it and a fresh one, prepared at that moment,
// get the same positions and signal. The lock draws each LFO to the beat with
// a 60 ms time constant, so after two seconds both phases agree within a
// hair (the lock stops at an error of 1e-9), and so, the networks having
// forgotten their start, does the sound.
// A phase left NaN, or a model kept silent, fails both comparisons.
TEST_P (HostileTransport, OutputStaysFiniteAndRecoversAsAFreshInstance)
{
    const int model = std::get<0> (GetParam());
    const auto& hostile = std::get<1> (GetParam());
    SCOPED_TRACE (std::string (modelNames()[model].toRawUTF8()) + ", " + hostile.name);

    const auto signal = testSignal (2, (warmBlocks + hostileBlocks + recoveryBlocks) * block, rate);
    Instance x (model);
    int start = 0;
    for (int b = 0; b < warmBlocks; ++b, start += block)
    {
        sane (b, x.head, 0.0);
        x.run (signal, start);
    }
    int silenced = 0;
    for (int b = 0; b < hostileBlocks; ++b, start += block)
    {
        hostile.script (b, x.head);
        const auto out = x.run (signal, start);
        ASSERT_TRUE (finiteAndSane (out)) << "hostile block " << b;
        silenced += silencedSamples (out);
    }
    EXPECT_EQ (silenced, 0);

    Instance fresh (model);
    double worst = 0.0;
    for (int b = 0; b < recoveryBlocks; ++b, start += block)
    {
        sane (b, x.head, 37.3);
        sane (b, fresh.head, 37.3);
        const auto out = x.run (signal, start);
        const auto expected = fresh.run (signal, start);
        ASSERT_TRUE (finiteAndSane (out)) << "recovery block " << b;
        silenced += silencedSamples (out);
        if (b >= recoveryBlocks - comparedBlocks)
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    worst = std::max (worst, (double) std::abs (out.getSample (c, i) - expected.getSample (c, i)));
    }

    const auto& e = x.p.engine;
    const auto& f = fresh.p.engine;
    EXPECT_LT (std::abs (nearestPhaseDifference (e.leftPhase (model) - f.leftPhase (model))), 1e-6);
    EXPECT_LT (std::abs (nearestPhaseDifference (e.rightPhase (model) - f.rightPhase (model))), 1e-6);
    // STONE's phase is a float, which meets the beat only to a step of about
    // 6e-8 cycle; that moves its sound by up to about 1e-5.
    EXPECT_LT (worst, model == stoneModel ? 5e-5 : 1e-6);
    EXPECT_EQ (silenced, 0);
}

INSTANTIATE_TEST_SUITE_P (Transport, HostileTransport,
                          ::testing::Combine (::testing::Range (0, 4), ::testing::ValuesIn (hostileCases)));

// A phase left NaN by the transport held the sweep still even with Sync off.
// Sync off after a NaN position: every model's LFO runs at the free rate.
TEST (HostileTransport, LfoRunsFreeWhenSyncIsTurnedOffAfterANaNPosition)
{
    for (int model = 0; model < 4; ++model)
    {
        SCOPED_TRACE (modelNames()[model].toRawUTF8());
        const auto signal = testSignal (2, 64 * block, rate);
        Instance x (model);
        int start = 0;
        for (int b = 0; b < 16; ++b, start += block)
        {
            position (x.head, b < 8 ? b * beatsPerBlock : NaN);
            x.run (signal, start);
        }
        setParam (x.p, ParamID::sync, 0.0f);
        const double before = x.p.engine.leftPhase (model);
        for (int b = 0; b < 16; ++b, start += block)
            x.run (signal, start);
        // At about 0.4 to 0.6 Hz the phase moves by about a tenth of a cycle.
        EXPECT_GT (std::abs (nearestPhaseDifference (x.p.engine.leftPhase (model) - before)), 0.05);
    }
}
