// The factory .vstpreset files as a host uses them: read with the SDK's
// PresetFile, handed to the VST3 module's component and controller, and the
// module's output compared with the render tool's for the same preset. And
// damaged or foreign files, which must leave an instance as it was.

#include <gtest/gtest.h>

#include "HostileStateBlocks.h"
#include "Vst3Module.h"
#include "Vst3TestBlock.h"

#include <FactoryPresets.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/vstpresetfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace Steinberg::Vst
{
// FUnknownPtr in processThroughModule asks the component for this interface by its ID, so the ID
// needs a definition in this test program.
DEF_CLASS_IID (IAudioProcessor)
}

using namespace Steinberg;
using namespace vorlen;
using vst3host::numParams;
using Values = std::array<double, numParams>;
using Bytes = std::vector<char>;

namespace
{
constexpr double sampleRate = 48000.0;
// Both render commands pass --block 512 as text, so a change here has to be made there too.
constexpr int blockSize = 512;
// Half a second, and on purpose or not no multiple of the block size: 46 full blocks make 23552
// frames, and a last block of 448 follows.
constexpr int numFrames = 24000;

// A file that cannot be opened gives an empty vector and no error of its own; it shows in what the
// caller does with the bytes.
Bytes readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

std::string presetPath (const presets::FactoryPreset& p)
{
    return std::string (VORLEN_VST3_PRESET_DIR) + "/" + p.name + ".vstpreset";
}

Values presetValues (const presets::FactoryPreset& p)
{
    // The order must be the module's parameter order, because index i picks both the raw value and
    // its scaling. The assert below checks the count, not the order.
    const float raw[] = { p.on, p.model, p.color, p.spread, p.depth, p.speed, p.sync };
    static_assert (sizeof (raw) / sizeof (raw[0]) == numParams, "a new parameter's preset value belongs in this list");
    Values v {};
    for (int i = 0; i < numParams; ++i)
        v[(size_t) i] = vst3host::normalised (i, raw[i]);
    return v;
}

// Values away from every preset's, so a restore that did nothing shows.
const Values elsewhere { 0.0, 2.0 / 3.0, 0.123, 0.456, 0.0789, 0.987, 1.0 };

// The bytes are copied out before the stream, which owns its memory here, goes out of scope.
Bytes getState (vst3host::Instance& instance)
{
    MemoryStream stream;
    EXPECT_EQ (instance.component->getState (&stream), kResultOk);
    return { stream.getData(), stream.getData() + stream.getSize() };
}

// A host loading a preset file with the SDK's own helper.
bool hostLoads (vst3host::Instance& instance, const Bytes& file)
{
    // The stream reads straight from the caller's bytes and does not own them, so the file must
    // outlive the load. The cast is there only because the constructor takes a non-const pointer.
    MemoryStream stream (const_cast<char*> (file.data()), (TSize) file.size());
    // The helper refuses a file whose class ID differs from this one, then restores the component
    // and passes the same chunk to the controller.
    return Vst::PresetFile::loadPreset (&stream, FUID::fromTUID (instance.componentClass), instance.component,
                                        instance.controller);
}

// The tolerance covers values held in single precision, whose rounding stays below 1e-7 in the
// range 0 to 1.
void expectValues (const Values& actual, const Values& expected, const std::string& what)
{
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1e-6) << what << ", parameter " << i;
}

// The test signal: a few partials and a little noise, different per side.
std::vector<float> inputSignal()
{
    std::vector<float> x ((size_t) numFrames * 2);
    // A fixed seed gives the same signal in every run, so a failing comparison can be repeated.
    std::uint32_t noise = 12345;
    for (int i = 0; i < numFrames; ++i)
        for (int c = 0; c < 2; ++c)
        {
            // The generator steps once per side, not once per frame, so left and right get
            // different noise. Unsigned overflow wraps, as it is meant to.
            noise = noise * 1664525u + 1013904223u;
            const double t = i / sampleRate;
            // The left side has 110 Hz and the right 113 Hz. The top 24 bits of the noise are
            // scaled to -1 up to just below 1, so the sum stays within 0.2 + 0.15 + 0.1 = 0.45.
            const double v = 0.2 * std::sin (2.0 * M_PI * (110.0 + 3.0 * c) * t) + 0.15 * std::sin (2.0 * M_PI * 987.0 * t)
                           + 0.1 * ((double) (noise >> 8) / 8388608.0 - 1.0);
            x[(size_t) (2 * i + c)] = (float) v;
        }
    return x;
}

void writeFloatWav (const std::string& path, const std::vector<float>& interleaved)
{
    std::ofstream out (path, std::ios::binary);
    // Writes the low byte first, as WAV headers need: 16 becomes the bytes 16, 0, 0, 0.
    const auto put32 = [&out] (std::uint32_t v) { for (int i = 0; i < 4; ++i) out.put ((char) (v >> (8 * i))); };
    const auto put16 = [&out] (std::uint16_t v) { out.put ((char) v); out.put ((char) (v >> 8)); };
    const auto bytes = (std::uint32_t) (interleaved.size() * 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36. For 48000 samples the data is 192000 bytes and the field
    // 192036.
    out.write ("RIFF", 4); put32 (36 + bytes); out.write ("WAVE", 4);
    // Format tag 3 means floating-point samples, followed by two channels and the sample rate.
    out.write ("fmt ", 4); put32 (16); put16 (3); put16 (2); put32 ((std::uint32_t) sampleRate);
    // A stereo frame of 32-bit samples takes 8 bytes, so the byte rate is 48000 * 8 = 384000.
    put32 ((std::uint32_t) sampleRate * 8); put16 (8); put16 (32);
    out.write ("data", 4); put32 (bytes);
    out.write (reinterpret_cast<const char*> (interleaved.data()), bytes);
}

// The samples of a float WAV file, walking its chunks to "data".
std::vector<float> readFloatWav (const std::string& path)
{
    const auto b = readFile (path);
    // Copying avoids an unaligned read; the loop condition below keeps the size field inside the
    // file.
    const auto word = [&b] (size_t at) { std::uint32_t v; std::memcpy (&v, b.data() + at, 4); return v; };
    // Starts behind the 12 bytes of RIFF, size and WAVE. Chunks are padded to even length, so one
    // of size 5 moves the position by 8 + 5 + 1 = 14.
    for (size_t at = 12; at + 8 <= b.size(); at += 8 + word (at + 4) + (word (at + 4) & 1))
        if (std::memcmp (b.data() + at, "data", 4) == 0 && at + 8 + word (at + 4) <= b.size())
        {
            std::vector<float> x (word (at + 4) / 4);
            std::memcpy (x.data(), b.data() + at + 8, x.size() * 4);
            return x;
        }
    // Without a data chunk that fits in the file the result is empty, which fails the callers'
    // comparisons.
    return {};
}

bool hostLoads (vst3host::Instance& instance, const Bytes& file);

// The module running the signal as a host does: 48 kHz, blocks of 512, a
// playing transport at 120 BPM from beat 0. With a preset file, the host loads
// it once processing is set up, before the block that starts at loadAt.
std::vector<float> processThroughModule (vst3host::Instance& instance, const std::vector<float>& input,
                                         const Bytes* preset = nullptr, int loadAt = 0)
{
    FUnknownPtr<Vst::IAudioProcessor> processor (instance.component);
    EXPECT_TRUE (processor);
    if (! processor)
        return {};
    const auto started = vst3test::startProcessing (*instance.component, *processor, Vst::kOffline, blockSize, sampleRate);
    EXPECT_EQ (started.setup, kResultOk);
    EXPECT_EQ (started.active, kResultOk);

    vst3test::StereoBuffers buffers (blockSize);
    auto& in = buffers.in;
    auto& out = buffers.out;
    std::vector<float> result (input.size());

    for (int start = 0; start < numFrames; start += blockSize)
    {
        const int n = std::min (blockSize, numFrames - start);
        // The load happens only on an exact match, so loadAt must be a multiple of blockSize below
        // numFrames: 0 loads before the first block, 4096 before the ninth.
        if (preset != nullptr && start == loadAt)
            EXPECT_TRUE (hostLoads (instance, *preset));
        // Splits the interleaved input by side: in the block starting at 512, frame 3 on the right
        // comes from index 2 * 515 + 1 = 1031.
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                in[c][(size_t) i] = input[(size_t) (2 * (start + i) + c)];

        vst3test::Block block (Vst::kOffline, buffers.inPtrs, buffers.outPtrs);
        // The position moves on with the audio. At 120 BPM a beat is 24000 samples, so the whole
        // signal lasts one beat.
        block.playing (sampleRate, start, 120.0);
        EXPECT_EQ (block.process (*processor, n), kResultOk);

        // The same buffers serve every block, so the output has to be taken before the next one
        // runs.
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c)
                result[(size_t) (2 * (start + i) + c)] = out[c][(size_t) i];
    }

    vst3test::stopProcessing (*instance.component, *processor);
    return result;
}

// The module is loaded once and shared by the suite's tests. Each test makes its own instances as
// locals, so they are gone before the module is unloaded at the end.
class Vst3Presets : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { module = std::make_unique<vst3host::Module> (VORLEN_VST3_BINARY); }
    static void TearDownTestSuite() { module.reset(); }

    // A fatal failure here keeps the test body from running on a module that did not load.
    void SetUp() override { ASSERT_TRUE (module->ok()) << module->error(); }

    static inline std::unique_ptr<vst3host::Module> module;
};
} // namespace

// Every file: the SDK reads its chunk list and meta-info, its component chunk
// is what the module's getState writes for the preset's values, and a host
// that loads it reads those values back through the controller.
TEST_F (Vst3Presets, EveryFileReadsBackAndRestoresItsValues)
{
    for (const auto& p : presets::factoryPresets)
    {
        SCOPED_TRACE (p.name);
        const auto file = readFile (presetPath (p));
        ASSERT_FALSE (file.empty());

        vst3host::Instance reference (*module);
        ASSERT_TRUE (reference.ok());
        reference.set (presetValues (p));
        const auto state = getState (reference);

        MemoryStream stream (const_cast<char*> (file.data()), (TSize) file.size());
        Vst::PresetFile reader (&stream);
        // The chunk list has to be read first: the class ID, the entries and the meta-info are
        // found through it.
        ASSERT_TRUE (reader.readChunkList());
        EXPECT_EQ (reader.getClassID(), FUID::fromTUID (reference.componentClass));

        const auto* chunk = reader.getEntry (Vst::kComponentState);
        ASSERT_NE (chunk, nullptr);
        // Checked before the next line forms iterators from these numbers, which could otherwise
        // point past the file's end.
        ASSERT_LE (chunk->offset + chunk->size, (TSize) file.size());
        EXPECT_EQ (Bytes (file.begin() + chunk->offset, file.begin() + chunk->offset + chunk->size), state);

        // With a null buffer the call only reports the size; the second call fills a string of
        // that length.
        int32 xmlSize = 0;
        ASSERT_TRUE (reader.readMetaInfo (nullptr, xmlSize));
        std::string xml ((size_t) xmlSize, '\0');
        ASSERT_TRUE (reader.readMetaInfo (xml.data(), xmlSize));
        // The closing quote is part of the search, so a longer name that merely begins with this
        // one does not match.
        EXPECT_NE (xml.find ("id=\"Name\" value=\"" + std::string (p.name) + "\""), std::string::npos) << xml;
        EXPECT_NE (xml.find ("id=\"MusicalCategory\" value=\"" + std::string (p.category) + "\""), std::string::npos) << xml;
        EXPECT_NE (xml.find ("id=\"PlugInName\" value=\"Vorlen\""), std::string::npos) << xml;

        vst3host::Instance host (*module);
        host.set (elsewhere);
        ASSERT_TRUE (hostLoads (host, file));
        expectValues (host.read(), presetValues (p), "read back");
        // Comparing bytes also catches differences too small for the tolerance above.
        EXPECT_EQ (getState (host), state);
    }
}

// A preset loaded in the module sounds as the render tool's --preset.
TEST_F (Vst3Presets, ModuleOutputEqualsTheRenderTool)
{
    const auto input = inputSignal();
    const std::string dir = ::testing::TempDir();
    const std::string inPath = dir + "/vorlen-preset-in.wav", outPath = dir + "/vorlen-preset-out.wav";
    writeFloatWav (inPath, input);

    for (const auto& p : presets::factoryPresets)
    {
        SCOPED_TRACE (p.name);
        // Otherwise a tool that reported success without writing would be compared by the previous
        // preset's output.
        std::remove (outPath.c_str());
        // The quotes keep paths and preset names with spaces together as single shell arguments.
        const std::string command = std::string ("'") + VORLEN_RENDER_TOOL + "' '" + inPath + "' '" + outPath
                                  + "' --preset '" + p.name + "' --bpm 120 --ppq 0 --playing 1 --block 512";
        ASSERT_EQ (std::system (command.c_str()), 0) << command;
        const auto rendered = readFloatWav (outPath);
        ASSERT_EQ (rendered.size(), input.size());

        vst3host::Instance host (*module);
        ASSERT_TRUE (hostLoads (host, readFile (presetPath (p))));
        const auto output = processThroughModule (host, input);
        ASSERT_EQ (output.size(), rendered.size());

        double worst = 0.0;
        for (size_t i = 0; i < output.size(); ++i)
            worst = std::max (worst, (double) std::abs (output[i] - rendered[i]));
        // No tolerance: both must give the same samples. Keeping the largest difference reports
        // one number instead of a failure per sample.
        EXPECT_EQ (worst, 0.0);
        double energy = 0.0;
        for (size_t i = 0; i < output.size(); ++i)
            energy += (double) (output[i] - input[i]) * (output[i] - input[i]);
        // Two outputs that both pass the input through would agree as well, so the output must
        // also differ from the input.
        EXPECT_GT (energy, 1e-3) << "the preset does nothing";
    }
    std::remove (inPath.c_str());
    std::remove (outPath.c_str());
}

namespace
{
std::uint64_t readLE64 (const Bytes& b, size_t at)
{
    std::uint64_t v = 0;
    std::memcpy (&v, b.data() + at, 8);
    return v;
}

void writeLE64 (Bytes& b, size_t at, std::uint64_t v) { std::memcpy (b.data() + at, &v, 8); }

// A preset file the SDK writes around any component chunk.
Bytes presetAround (const Bytes& chunk, const TUID classId)
{
    // The SDK writes a well-formed file around the chunk, so only the chunk's content is at issue.
    MemoryStream component (const_cast<char*> (chunk.data()), (TSize) chunk.size());
    MemoryStream file;
    EXPECT_TRUE (Vst::PresetFile::savePreset (&file, FUID::fromTUID (classId), &component));
    return { file.getData(), file.getData() + file.getSize() };
}

struct Damaged
{
    std::string what;
    Bytes bytes;
};
} // namespace

// Damaged and foreign files: the host's load may fail or go through, but the
// instance keeps every value it had.
TEST_F (Vst3Presets, DamagedOrForeignFilesLeaveTheInstanceUnchanged)
{
    const auto good = readFile (presetPath (presets::factoryPresets[0]));
    ASSERT_GT (good.size(), 48u);
    // The header is 48 bytes: 4 of ID, 4 of version, 32 of class ID as text, then the list's
    // offset at 40.
    const size_t listOffset = (size_t) readLE64 (good, 40);
    // The list begins with 8 bytes of ID and count; an entry takes 20: ID 4, offset 8, size 8.
    ASSERT_LT (listOffset + 8 + 20, good.size());
    ASSERT_EQ (std::memcmp (good.data() + listOffset, "List", 4), 0);
    ASSERT_EQ (std::memcmp (good.data() + listOffset + 8, "Comp", 4), 0);
    // The first entry starts at 8, so its offset field is at 8 + 4 = 12 and its size field at 20.
    // The edits below rely on that entry being the component's.
    const size_t compOffsetAt = listOffset + 12, compSizeAt = listOffset + 20;

    vst3host::Instance probe (*module);
    std::vector<Damaged> cases;

    auto foreign = good;
    foreign[8] = foreign[8] == 'A' ? 'B' : 'A'; // the class ID's first hex digit
    cases.push_back ({ "another plug-in's class ID", foreign });

    // 18 bytes leave the list's head, the entry's ID and 6 of the 8 offset bytes.
    cases.push_back ({ "chunk list cut inside its first entry", Bytes (good.begin(), good.begin() + (long) listOffset + 18) });
    cases.push_back ({ "no chunk list at all", Bytes (good.begin(), good.begin() + (long) listOffset) });

    auto pastEnd = good;
    // The chunk starts behind the header, so a size equal to the whole file must overrun it.
    writeLE64 (pastEnd, compSizeAt, good.size());
    cases.push_back ({ "component chunk running past the end", pastEnd });

    auto farPastEnd = good;
    writeLE64 (farPastEnd, compSizeAt, 0x7FFFFFFFFFFFull);
    cases.push_back ({ "component chunk claiming 128 TB", farPastEnd });

    auto offsetPastEnd = good;
    writeLE64 (offsetPastEnd, compOffsetAt, good.size() + 100);
    cases.push_back ({ "component chunk starting past the end", offsetPastEnd });

    auto shortChunk = good;
    // The entry still lies inside the file, so it is the state itself that is incomplete.
    writeLE64 (shortChunk, compSizeAt, readLE64 (good, compSizeAt) / 2);
    cases.push_back ({ "component chunk cut in half", shortChunk });

    for (auto& b : hosting::hostileBlocks())
        cases.push_back ({ "hostile state inside: " + std::string (b.what), presetAround (b.bytes, probe.componentClass) });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh instance for each case keeps one damaged file from affecting the next result.
        vst3host::Instance host (*module);
        host.set (elsewhere);
        const auto before = getState (host);
        // The result is ignored because the load may succeed or fail; only the instance's state
        // counts.
        hostLoads (host, c.bytes);
        expectValues (host.read(), elsewhere, "after the load");
        EXPECT_EQ (getState (host), before);
    }
}

// A preset a host loads after setting up processing but before the first block
// sounds from the first sample as one loaded before; one loaded while audio
// runs glides in exactly as the same knob moves do in the render tool.
TEST_F (Vst3Presets, LoadBeforeTheFirstBlockIsImmediateAndWhileRunningGlides)
{
    const auto input = inputSignal();
    const std::string dir = ::testing::TempDir();
    const std::string inPath = dir + "/vorlen-glide-in.wav", outPath = dir + "/vorlen-glide-out.wav";
    writeFloatWav (inPath, input);
    constexpr int loadAt = 8 * blockSize;
    const char* const ids[] = { "On", "Model", "Color", "Spread", "Depth", "Speed", "Sync" };

    for (const auto& p : presets::factoryPresets)
    {
        SCOPED_TRACE (p.name);
        const auto file = readFile (presetPath (p));

        vst3host::Instance first (*module), setUpFirst (*module), running (*module);
        ASSERT_TRUE (hostLoads (first, file));
        const auto loadedFirst = processThroughModule (first, input);
        EXPECT_EQ (processThroughModule (setUpFirst, input, &file, 0), loadedFirst);

        const auto loadedLater = processThroughModule (running, input, &file, loadAt);
        // Equal outputs would mean that the moment of loading made no difference, and the
        // comparison below would show nothing about the glide.
        EXPECT_NE (loadedLater, loadedFirst);

        const float raw[] = { p.on, p.model, p.color, p.spread, p.depth, p.speed, p.sync };
        std::string command = std::string ("'") + VORLEN_RENDER_TOOL + "' '" + inPath + "' '" + outPath
                            + "' --bpm 120 --ppq 0 --playing 1 --block 512";
        // Each parameter gets a move at the same sample, such as "--set 4096:Model=2". On, Model
        // and Sync are written as whole numbers, the others with six decimals.
        for (int i = 0; i < numParams; ++i)
            command += " --set " + std::to_string (loadAt) + ":" + ids[i] + "="
                     + (i == 0 || i == 1 || i == 6 ? std::to_string ((int) raw[i]) : std::to_string ((double) raw[i]));
        std::remove (outPath.c_str());
        ASSERT_EQ (std::system (command.c_str()), 0) << command;
        // Compared exactly; a missing output file reads as empty and fails here too.
        EXPECT_EQ (readFloatWav (outPath), loadedLater);
    }
    std::remove (inPath.c_str());
    std::remove (outPath.c_str());
}
