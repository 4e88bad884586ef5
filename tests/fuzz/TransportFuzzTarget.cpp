// Short renders through the processor with whatever a host's play head may
// report: tempo, beat position, playing flag and time, present or not, from a
// table of telling values or as raw double bits (NaN, infinities, huge and
// tiny numbers), while the model, Sync and the knobs change from block to
// block. Every output sample must be finite and within a sane bound, never
// silenced, and the running model's LFO phases finite once a sane block has run.
//
// Input: a header byte each for the sample rate and the prepared block size,
// then per host block a flags byte, five knob bytes (model, speed, depth,
// colour, spread), a length byte, the tempo and the position (a table byte,
// or eight raw bytes where the flags say so), and, where the flags say so,
// the time in samples (eight bytes).

#include "Processor/VorlenProcessor.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
struct PlayHead final : juce::AudioPlayHead
{
    bool hasPosition = false, hasTempo = false, hasBeat = false, hasTime = false, playing = false;
    double bpm = 0.0, ppq = 0.0;
    juce::int64 time = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        if (hasTempo)
            info.setBpm (bpm);
        if (hasBeat)
            info.setPpqPosition (ppq);
        if (hasTime)
            info.setTimeInSamples (time);
        info.setIsPlaying (playing);
        return info;
    }
};

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI framework;
    vorlen::VorlenProcessor processor;
    PlayHead head;
    juce::AudioBuffer<float> buffer { 2, 4096 };
    juce::MidiBuffer midi;

    Fixture() { processor.setPlayHead (&head); }
};

Fixture& fixture()
{
    static auto* f = new Fixture(); // lives for the process, as a host's instance would
    return *f;
}

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "transport fuzz: %s\n", what);
    std::abort();
}

// Reads the input from the front; 0 once it runs out.
struct Reader
{
    const uint8_t* data;
    size_t size;

    uint8_t byte() noexcept
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    std::uint64_t raw() noexcept
    {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= (std::uint64_t) byte() << (8 * i);
        return bits;
    }
    double rawDouble() noexcept
    {
        const auto bits = raw();
        double v;
        std::memcpy (&v, &bits, sizeof v);
        return v;
    }
};

constexpr double telling[] = {
    std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), DBL_MAX, -DBL_MAX, 1e300,
    -1e300, 0.0, -0.0, 120.0, 20.0, 999.0, 19.99, 999.01, 1e9, -1e9, 1.000000001e9, 4.3e9, 1e15, 9007199254740993.0,
    DBL_MIN, 4.9e-324, -1.0, 0.5, 37.3, 1000.0, 60.0, -120.0
};
constexpr int numTelling = (int) (sizeof (telling) / sizeof (telling[0]));

// A table value, or (table byte at 255) the previous value moved on by the
// block before it, as a running transport would.
double value (Reader& in, bool raw, double previous, double step) noexcept
{
    if (raw)
        return in.rawDouble();
    const int i = in.byte();
    return i == 255 ? previous + step : telling[i % numTelling];
}

void setRaw (vorlen::VorlenProcessor& p, const char* id, float v)
{
    p.parameters.getRawParameterValue (id)->store (v);
}

constexpr float outputBound = 64.0f;   // the input stays within 0.5
constexpr int maxFramesPerInput = 2048;

// The input is noise that is never 0, so a run of samples of exactly 0 is
// the engine silencing a model after non-finite results.
constexpr int silentRun = 8;

void check (const juce::AudioBuffer<float>& b, int n)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
    {
        int zeros = 0;
        for (int i = 0; i < n; ++i)
        {
            const float x = b.getSample (c, i);
            if (! (std::abs (x) <= outputBound))
                fail ("output sample not finite or beyond the bound");
            zeros = x == 0.0f ? zeros + 1 : 0;
            if (zeros == silentRun)
                fail ("the output went silent");
        }
    }
}

void fill (juce::AudioBuffer<float>& b, int n, std::uint32_t& seed)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < n; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            b.setSample (c, i, 0.5f * ((float) ((seed >> 8) | 1u) / 8388608.0f - 1.0f));   // odd: never 0
        }
}
} // namespace

// The entry point libFuzzer and the corpus replay call.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace vorlen;
    auto& f = fixture();
    auto& p = f.processor;
    auto& head = f.head;
    Reader in { data, size };

    constexpr double rates[] = { 44100.0, 48000.0, 96000.0, 22050.0, 192000.0, 8000.0 };
    const double rate = rates[in.byte() % 6];
    const int maxBlock = 1 + in.byte() * 2;   // 1 .. 511
    p.prepareToPlay (rate, maxBlock);

    head = PlayHead {};
    std::uint32_t seed = 1;
    int frames = 0;
    while (in.size > 0 && frames < maxFramesPerInput)
    {
        const uint8_t flags = in.byte();
        setRaw (p, ParamID::model, (float) (in.byte() % 4));
        setRaw (p, ParamID::sync, (flags & 0x20) != 0 ? 1.0f : 0.0f);
        setRaw (p, ParamID::speed, in.byte() / 255.0f);
        setRaw (p, ParamID::depth, in.byte() / 255.0f);
        setRaw (p, ParamID::colour, in.byte() / 255.0f);
        setRaw (p, ParamID::spread, in.byte() / 255.0f);
        // Longer than the prepared block at times: the engine cuts it into pieces.
        const int n = std::min (1 + in.byte() * 4, maxFramesPerInput - frames);

        const double blockBeats = n / rate * (head.hasTempo && std::isfinite (head.bpm) ? head.bpm : 120.0) / 60.0;
        head.hasPosition = (flags & 0x01) != 0;
        head.hasTempo = (flags & 0x02) != 0;
        head.hasBeat = (flags & 0x04) != 0;
        head.playing = (flags & 0x08) != 0;
        head.hasTime = (flags & 0x10) != 0;
        head.bpm = value (in, (flags & 0x40) != 0, head.bpm, 0.0);
        head.ppq = value (in, (flags & 0x80) != 0, head.ppq, blockBeats);
        head.time = head.hasTime ? (juce::int64) in.raw() : 0;

        if (f.buffer.getNumSamples() < n)
            f.buffer.setSize (2, n);
        juce::AudioBuffer<float> block (f.buffer.getArrayOfWritePointers(), 2, n);
        fill (block, n, seed);
        p.processBlock (block, f.midi);
        check (block, n);
        frames += n;
    }

    // A short sane block: whatever came before, the running model's phases
    // are finite again (a phase left NaN would hold its sweep still).
    head = PlayHead {};
    head.hasPosition = head.hasTempo = head.hasBeat = head.playing = true;
    head.bpm = 120.0;
    head.ppq = 3.25;
    juce::AudioBuffer<float> block (f.buffer.getArrayOfWritePointers(), 2, 32);
    fill (block, 32, seed);
    p.processBlock (block, f.midi);
    check (block, 32);
    const int running = p.engine.runningModel();
    if (running >= 0 && ! (std::isfinite (p.engine.leftPhase (running)) && std::isfinite (p.engine.rightPhase (running))))
        fail ("an LFO phase stayed non-finite after a sane block");
    if (! std::isfinite (p.engine.displayRateHz.load()))
        fail ("the published rate is not finite");
    return 0;
}
