/*
 * Renders 3000 frames per scenario through a PhaserEngine that reads its parameters from plain
 * atomics, with no processor around it. scenarios() builds the table, and render() feeds each
 * entry block by block, running its automation before every block. Recording and checking share
 * render(), so a change to the input signal, the automation or the table makes the stored file
 * stale. Entries are matched by position and then by name, which means their order matters too.
 */
#include <gtest/gtest.h>

// The engine's output on a table of scenarios, compared with a recorded
// reference. The fast paths (rate chain, cached controls, paired stepping) may
// move a result only in its last bits; anything larger is a regression.
//
// The reference was recorded from the engine before those fast paths existed.
// To record it again (only when an audible change is intended), run
//   VORLEN_RECORD_ENGINE_SCENARIOS=1 build/tests/VorlenTests --gtest_filter='EngineScenarios.*'

#include "Engine/PhaserEngine.h"
#include "Processor/ParameterTable.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace vorlen;

namespace
{
const char* const referencePath = VORLEN_SOURCE_DIR "/tests/data/engine-scenarios.bin";
// Written in the machine's byte order like the other fields, so a file from a machine with the
// opposite order fails this check.
constexpr std::uint32_t fileMagic = 0x56454e31; // "VEN1"
// Not a multiple of any host block size in the table, so every scenario ends on a short block:
// 3000 = 5 * 512 + 440, or 9 * 333 + 3.
constexpr int frames = 3000;

// One value for each row of the parameter table, so every engine input has one
// (a knob the scenarios do not name keeps its default), named for the
// scenarios that move them.
struct Knobs
{
    // Must stay declared before the references below, which bind to its elements while the object
    // is being initialised.
    std::atomic<float> values[numParameters];
    std::atomic<float>& on = at (ParamID::on);
    std::atomic<float>& model = at (ParamID::model);
    std::atomic<float>& colour = at (ParamID::colour);
    std::atomic<float>& spread = at (ParamID::spread);
    std::atomic<float>& depth = at (ParamID::depth);
    std::atomic<float>& speed = at (ParamID::speed);
    std::atomic<float>& sync = at (ParamID::sync);

    Knobs()
    {
        // Defaults go in first, then the seven named knobs are pinned, so a new default for one of
        // those does not move the output.
        for (std::size_t i = 0; i < numParameters; ++i)
            values[i] = parameterTable[i].defaultValue;
        // The values the reference was recorded from.
        on = 1.0f;
        model = 0.0f;
        colour = 0.5f;
        spread = 0.25f;
        depth = 0.8f;
        speed = 0.6f;
        sync = 0.0f;
    }

    std::atomic<float>& at (const char* id) { return values[parameterIndex (id)]; }

    // The pointers lead to values itself, not to a snapshot, so Knobs has to outlive an engine
    // that reads through them.
    EngineParameters view()
    {
        std::atomic<float>* inputs[numParameters];
        for (std::size_t i = 0; i < numParameters; ++i)
            inputs[i] = &values[i];
        return engineParametersOf (inputs);
    }
};

// A playing transport with a tempo and a beat position.
struct Transport : HostTransport
{
    Transport()
    {
        hasTempo = true;
        bpm = 120.0;
        hasBeat = true;
        ppq = 0.0;
        playing = true;
    }
};

// Called before every host block with the block's index.
using Automation = std::function<void (int block, Knobs&, Transport&)>;

// hostBlock is the size handed to process() and preparedBlock the size given to prepare(); they
// differ on purpose in some rows. An empty automate leaves the knobs fixed. The rows in
// scenarios() are brace-initialised, so they depend on this field order.
struct Scenario
{
    std::string name;
    int model;
    double sampleRate;
    int hostBlock, preparedBlock, channels;
    bool sync;
    Automation automate;
};

// Depends on the block index alone, so each render repeats exactly. The result stays within centre
// plus or minus swing: 0.5 and 0.45 give 0.05 to 0.95.
float wave (int block, float speed, float phase, float centre, float swing)
{
    return centre + swing * std::sin (speed * (float) block + phase);
}

// The different rates and phases keep the four knobs from moving in step. Only spread can span the
// full 0 to 1.
void rampAll (int b, Knobs& k, Transport&)
{
    k.speed = wave (b, 0.37f, 0.0f, 0.5f, 0.45f);
    k.depth = wave (b, 0.23f, 1.0f, 0.5f, 0.48f);
    k.colour = wave (b, 0.31f, 2.0f, 0.5f, 0.48f);
    k.spread = wave (b, 0.17f, 0.5f, 0.5f, 0.5f);
}

void rampSpeed (int b, Knobs& k, Transport&) { k.speed = wave (b, 0.29f, 0.3f, 0.5f, 0.45f); }

void tempoEveryBlock (int b, Knobs& k, Transport& t)
{
    t.bpm = 100.0 + 40.0 * std::sin (0.5 * b);
    // Four blocks at 0.5, then three at 0.75. A run of 3000 frames in blocks of 480 has seven
    // blocks, so the value changes once, at block 4.
    k.speed = b % 7 < 4 ? 0.5f : 0.75f; // a division change now and then
    k.colour = wave (b, 0.4f, 0.0f, 0.5f, 0.48f);
}

void switchModels (int b, Knobs& k, Transport& t)
{
    rampAll (b, k, t);
    // Moves to the next model every three blocks: 0 to 2 run model 0, 3 to 5 model 1, and block 12
    // is back at 0. This replaces the row's own model before the first block is processed.
    k.model = (float) ((b / 3) % 4);
    // Turns on to 0 for one block at a time, blocks 10 and 21 in both scenarios that use this.
    k.on = b % 11 == 10 ? 0.0f : 1.0f;
}

std::vector<Scenario> scenarios()
{
    // The position is the value written to the model knob. The names also go into the reference
    // file, so changing one requires a new recording.
    static const char* const names[] { "STONE", "DPLUS", "BIPHA", "MF12" };
    std::vector<Scenario> table;
    for (int m = 0; m < 4; ++m)
    {
        const std::string n = names[m];
        table.push_back ({ n + " steady free 48k", m, 48000.0, 512, 512, 2, false, {} });
        table.push_back ({ n + " steady sync 48k", m, 48000.0, 512, 512, 2, true, {} });
        table.push_back ({ n + " ramps 44.1k block 333", m, 44100.0, 333, 333, 2, false, rampAll });
        // The host block is four times the prepared size, so process() receives more than it was
        // prepared for.
        table.push_back ({ n + " speed ramp 96k sub-blocks", m, 96000.0, 1024, 256, 2, false, rampSpeed });
        table.push_back ({ n + " sync tempo every block 192k", m, 192000.0, 480, 480, 2, true, tempoEveryBlock });
        table.push_back ({ n + " mono ramps 48k block 37", m, 48000.0, 37, 64, 1, false, rampAll });
    }
    table.push_back ({ "model switches free 48k", 0, 48000.0, 128, 128, 2, false, switchModels });
    // The test recognises this row by the prefix "model switches". Its starting model is 3, so
    // without that prefix it would get the tighter bound although STONE runs in it.
    table.push_back ({ "model switches sync 44.1k", 3, 44100.0, 97, 128, 2, true,
                       [] (int b, Knobs& k, Transport& t) {
                           switchModels (b, k, t);
                           t.bpm = 120.0 + 30.0 * std::sin (0.3 * b);
                       } });
    return table;
}

// A few partials and a little noise from a fixed generator, different per channel.
float input (int channel, int i, double sampleRate)
{
    // Hashes the frame and channel instead of keeping generator state, so a sample does not depend
    // on how the run is split into blocks. The low 16 bits map to -1 up to just under 1: frame 0
    // of channel 0 hashes to 0, giving noise -1 and an output of -0.06.
    std::uint32_t h = (std::uint32_t) (i * 2 + channel) * 2654435761u;
    h ^= h >> 15;
    const double noise = (double) (h & 0xffff) / 32768.0 - 1.0;
    const double t = i / sampleRate;
    const double v = std::sin (2.0 * 3.141592653589793 * 220.0 * t)
                     + 0.5 * std::sin (2.0 * 3.141592653589793 * (1330.0 + 17.0 * channel) * t) + 0.2 * noise;
    return (float) (0.3 * v);
}

// Interleaved output of one scenario.
std::vector<float> render (const Scenario& s)
{
    // Declared before the engine so that the knobs are destroyed after it.
    Knobs knobs;
    knobs.model = (float) s.model;
    knobs.sync = s.sync ? 1.0f : 0.0f;
    Transport transport;
    PhaserEngine engine (knobs.view());
    engine.prepare (s.sampleRate, s.preparedBlock);

    std::vector<float> out ((std::size_t) (frames * s.channels));
    std::vector<std::vector<float>> block ((std::size_t) s.channels, std::vector<float> ((std::size_t) s.hostBlock));
    std::vector<float*> channels;
    for (auto& c : block)
        channels.push_back (c.data());
    for (int start = 0, b = 0; start < frames; start += s.hostBlock, ++b)
    {
        if (s.automate)
            s.automate (b, knobs, transport);
        const int n = std::min (s.hostBlock, frames - start);
        // process() works in place, so the input is written afresh for each block, over the
        // previous output.
        for (int c = 0; c < s.channels; ++c)
            for (int i = 0; i < n; ++i)
                block[(std::size_t) c][(std::size_t) i] = input (c, start + i, s.sampleRate);
        engine.process (channels.data(), s.channels, n, transport, true);
        for (int c = 0; c < s.channels; ++c)
            for (int i = 0; i < n; ++i)
                out[(std::size_t) ((start + i) * s.channels + c)] = block[(std::size_t) c][(std::size_t) i];
        // Advances after the block and with the tempo that block used, so the first block starts
        // at beat 0. At 120 bpm, 512 samples at 48000 Hz add about 0.0213 beats.
        transport.ppq += n / s.sampleRate * transport.bpm / 60.0;
    }
    return out;
}

struct Recorded
{
    std::string name;
    std::vector<float> samples;
};

// Returns every entry or none: a file that is absent, has another magic or ends early gives an
// empty vector, which the test's size check reports.
std::vector<Recorded> readReference()
{
    std::vector<Recorded> all;
    std::ifstream in (referencePath, std::ios::binary);
    std::uint32_t magic = 0, count = 0;
    in.read ((char*) &magic, 4).read ((char*) &count, 4);
    if (! in || magic != fileMagic)
        return all;
    for (std::uint32_t k = 0; k < count && in; ++k)
    {
        std::uint32_t nameLength = 0, size = 0;
        in.read ((char*) &nameLength, 4);
        Recorded r;
        r.name.resize (nameLength);
        in.read (r.name.data(), nameLength).read ((char*) &size, 4);
        r.samples.resize (size);
        in.read ((char*) r.samples.data(), (std::streamsize) (size * sizeof (float)));
        all.push_back (std::move (r));
    }
    return in ? all : std::vector<Recorded> {};
}

// Layout: magic, entry count, then for each entry the name length, name, sample count and raw
// floats. readReference() must read the same order. Opening the stream discards the previous
// recording.
void writeReference (const std::vector<Scenario>& table)
{
    std::ofstream out (referencePath, std::ios::binary);
    const std::uint32_t count = (std::uint32_t) table.size();
    out.write ((const char*) &fileMagic, 4).write ((const char*) &count, 4);
    for (const auto& s : table)
    {
        const auto samples = render (s);
        const std::uint32_t nameLength = (std::uint32_t) s.name.size(), size = (std::uint32_t) samples.size();
        out.write ((const char*) &nameLength, 4).write (s.name.data(), nameLength).write ((const char*) &size, 4);
        out.write ((const char*) samples.data(), (std::streamsize) (size * sizeof (float)));
    }
    ASSERT_TRUE (out.good()) << referencePath;
}
} // namespace

TEST (EngineScenarios, OutputMatchesTheRecordedReference)
{
    const auto table = scenarios();
    // Only the variable's presence counts, so even an empty value records. The comparison still
    // runs afterwards and checks that the new file reads back and that a second render agrees.
    if (std::getenv ("VORLEN_RECORD_ENGINE_SCENARIOS") != nullptr)
        writeReference (table);

    const auto reference = readReference();
    // Has to stop the test, because the loop indexes reference by the table's positions.
    ASSERT_EQ (reference.size(), table.size()) << "missing or stale " << referencePath;

    for (std::size_t k = 0; k < table.size(); ++k)
    {
        const auto& s = table[k];
        SCOPED_TRACE (s.name);
        ASSERT_EQ (reference[k].name, s.name);
        const auto now = render (s);
        ASSERT_EQ (now.size(), reference[k].samples.size());

        // Any scenario where STONE runs at some point gets its looser bound.
        const bool stoneRuns = s.model == stoneModel || s.name.rfind ("model switches", 0) == 0;
        const double tolerance = stoneRuns ? 1e-5 : 1e-6;
        double largest = 0.0;
        std::size_t where = 0;
        for (std::size_t i = 0; i < now.size(); ++i)
        {
            double d = std::abs ((double) now[i] - (double) reference[k].samples[i]);
            // A NaN compares false with everything and would slip past the test for the largest
            // difference; as infinity it fails the bound.
            if (std::isnan (d))
                d = HUGE_VAL;
            if (d > largest)
                largest = d, where = i;
        }
        // where indexes interleaved samples, so dividing by the channel count gives the frame:
        // stereo sample 4001 is frame 2000. A failure here does not stop the remaining scenarios.
        EXPECT_LT (largest, tolerance) << "at frame " << where / (std::size_t) s.channels;
        if (std::getenv ("VORLEN_SHOW_SCENARIO_DIFFS") != nullptr)
            std::printf ("%-40s max |diff| %.3g\n", s.name.c_str(), largest);
    }
}
