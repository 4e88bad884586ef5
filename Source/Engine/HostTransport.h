#pragma once

// What the engine needs of the host's transport, and the one place where what
// a host reports is checked before the tempo lock uses it. Plain values, no
// framework: each format's play head is read into HostTransport, whatever it
// holds, and tempoLockFor keeps only what a session can have.

#include <cstdint>
#include <cstring>

namespace vorlen
{
// The host's transport for a block as the host reported it. Any value may be
// missing, NaN, infinite or absurdly large.
struct HostTransport
{
    bool hasTempo = false;
    double bpm = 0.0;
    bool hasBeat = false;
    double ppq = 0.0;   // quarter notes at the block's first sample
    bool playing = false;
};

// What the tempo lock uses: every value finite and within a session's range.
struct TempoLock
{
    double bpm = 120.0;   // 20..999
    bool locked = false;  // the host plays from a usable beat position
    double beat = 0.0;    // quarter notes at the sub-block's first sample, within +-beatLimit; 0 unless locked
};

namespace transportLimits
{
inline constexpr double noTempoBpm = 120.0;   // a host without a tempo
inline constexpr double lowestBpm = 20.0, highestBpm = 999.0;
// A beat position beyond this is no position: a billion quarter notes is
// years of music at the fastest tempo, and a double still counts such a
// position in steps far finer than a sample.
inline constexpr double beatLimit = 1.0e9;
} // namespace transportLimits

// Not NaN and not infinite, by the exponent bits: a test that holds whatever
// floating-point options the compiler is given.
inline bool isFiniteValue (double x) noexcept
{
    std::uint64_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (bits & 0x7ff0000000000000u) != 0x7ff0000000000000u;
}

inline bool withinBeatLimit (double beat) noexcept
{
    return isFiniteValue (beat) && beat >= -transportLimits::beatLimit && beat <= transportLimits::beatLimit;
}

// The lock for a sub-block that starts secondsIn seconds after the host's
// block. A NaN or infinite tempo counts as no tempo (120 BPM), a finite one
// is limited to 20..999. A beat position that is NaN, infinite or beyond
// +-beatLimit counts as no position, and so the LFO runs free at the tempo's
// rate: limited instead, a position would stand still while the host plays
// and pin the LFO to one phase.
inline TempoLock tempoLockFor (const HostTransport& t, double secondsIn) noexcept
{
    using namespace transportLimits;
    TempoLock lock;
    if (t.hasTempo && isFiniteValue (t.bpm))
        lock.bpm = t.bpm < lowestBpm ? lowestBpm : (highestBpm < t.bpm ? highestBpm : t.bpm);

    if (t.hasBeat && t.playing && withinBeatLimit (t.ppq))
    {
        const double beat = secondsIn * lock.bpm / 60.0 + t.ppq;
        if (withinBeatLimit (beat))
        {
            lock.locked = true;
            lock.beat = beat;
        }
    }
    return lock;
}
} // namespace vorlen
