/*
 * Checks the offline renderer on three levels: the built tool as a child process, render::run with
 * text arguments, and the parser and renderBuffer called directly. Arguments become options,
 * options set up a processor, and the audio goes through it block by block. The main sound checks
 * repeat a session on a VorlenProcessor or through renderBuffer and ask for identical samples, so
 * values, block borders and the order of calls must agree. Files live in a temporary folder that
 * RenderFixture makes and removes for each test.
 */
#ifdef VORLEN_RENDER_TOOL

#include <gtest/gtest.h>

#include "RenderCore.h"

#include "Processor/PresetColumns.h"
#include "unit/EngineTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <sstream>
#include <unistd.h>

using namespace vorlen;
using namespace vorlen::testing;

namespace
{
// The old file is deleted first because FileOutputStream would append to it. The writer owns the
// stream once it exists and finishes the file when it goes out of scope, so the WAV is complete on
// return. At the default of 32 bits the samples are stored as floats and keep their exact values.
void writeWav (const juce::File& f, const juce::AudioBuffer<float>& audio, double sr, int bits = 32)
{
    f.deleteFile();
    juce::WavAudioFormat wav;
    auto* stream = new juce::FileOutputStream (f);
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (stream, sr, (unsigned) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (w, nullptr);
    w->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// An unreadable file gives a buffer without channels, which then fails the caller's checks of size
// or content. The true passed to createReaderFor makes a failed open delete the stream.
juce::AudioBuffer<float> readWav (const juce::File& f, double* sampleRate = nullptr)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (new juce::FileInputStream (f), true));
    if (r == nullptr)
        return {};
    if (sampleRate != nullptr)
        *sampleRate = r->sampleRate;
    juce::AudioBuffer<float> b ((int) r->numChannels, (int) r->lengthInSamples);
    r->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

struct RenderFixture : ::testing::Test
{
    juce::TemporaryFile dirHolder;
    juce::File dir;
    juce::File input, output;

    void SetUp() override
    {
        // dirHolder only supplies an unused name. The path becomes a folder here, and TearDown
        // removes it together with its contents.
        dir = dirHolder.getFile();
        ASSERT_TRUE (dir.createDirectory());
        input = dir.getChildFile ("in.wav");
        output = dir.getChildFile ("out.wav");
        writeWav (input, testSignal (2, 30000, 44100.0), 44100.0);
    }

    void TearDown() override { dir.deleteRecursively(); }

    // Placeholders let tables and literals name files in a folder whose path is known only once
    // SetUp has run. args is a copy, so the replacement does not reach the caller's list. The exit
    // code is returned, and errors is replaced, not extended, by what the run wrote to err.
    int run (juce::StringArray args, std::string& errors)
    {
        for (auto& a : args)
            a = a.replace ("{in}", input.getFullPathName()).replace ("{out}", output.getFullPathName()).replace ("{dir}", dir.getFullPathName());
        std::ostringstream out, err;
        const int code = render::run (args, out, err, false);
        errors = err.str();
        return code;
    }
};

//==============================================================================
struct ErrorCase
{
    const char* name;
    std::vector<const char*> args;
    const char* message; // part of the one-line error
    friend void PrintTo (const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

struct RenderErrors : RenderFixture, ::testing::WithParamInterface<ErrorCase>
{
};

TEST_P (RenderErrors, FailsWithOneLineAndLeavesNoOutput)
{
    // Files the cases refer to.
    dir.getChildFile ("text.wav").replaceWithText ("this is not audio");
    writeWav (dir.getChildFile ("quad.wav"), testSignal (4, 1000, 48000.0), 48000.0);
    {
        // The first half of a valid WAV: its header still announces the full length while the rest
        // of the audio is gone.
        juce::MemoryBlock whole;
        input.loadFileAsData (whole);
        dir.getChildFile ("cut.wav").replaceWithData (whole.getData(), whole.getSize() / 2);
    }

    juce::StringArray args;
    for (auto* a : GetParam().args)
        args.add (a);
    std::string err;
    EXPECT_NE (run (args, err), 0);
    EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE (err.find (GetParam().message), std::string::npos) << err;
    EXPECT_FALSE (output.exists());
    // The four are in.wav, text.wav, quad.wav and cut.wav, so a temporary output forgotten in the
    // folder would be counted.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles), 4); // nothing left behind
}

// The message fragment ties each failure to its own cause, since a non-zero code alone could come
// from another one. Limits are tried from outside: model 4 where 3 is the last, rate 25 where the
// free range ends at 20. In BadSetShape both the time is missing and the value is too large, and
// the shape is what gets reported.
INSTANTIATE_TEST_SUITE_P (
    Render, RenderErrors,
    ::testing::Values (
        ErrorCase { "MissingInput", { "{dir}/none.wav", "{out}" }, "not found" },
        ErrorCase { "InputIsFolder", { "{dir}", "{out}" }, "directory" },
        ErrorCase { "NotAudio", { "{dir}/text.wav", "{out}" }, "not a WAV file" },
        ErrorCase { "Truncated", { "{dir}/cut.wav", "{out}" }, "damaged" },
        ErrorCase { "FourChannels", { "{dir}/quad.wav", "{out}" }, "4 channels" },
        ErrorCase { "UnknownOption", { "{in}", "{out}", "--wet", "1" }, "unknown option" },
        ErrorCase { "UnknownModel", { "{in}", "{out}", "--model", "FLANGE" }, "unknown model" },
        ErrorCase { "ModelOutOfRange", { "{in}", "{out}", "--model", "4" }, "unknown model" },
        ErrorCase { "UnknownDivision", { "{in}", "{out}", "--division", "1/5" }, "unknown division" },
        ErrorCase { "NotANumber", { "{in}", "{out}", "--depth", "deep" }, "not a number" },
        ErrorCase { "NaNValue", { "{in}", "{out}", "--color", "nan" }, "not a number" },
        ErrorCase { "OutOfRange", { "{in}", "{out}", "--spread", "1.5" }, "outside" },
        ErrorCase { "RateOutOfRange", { "{in}", "{out}", "--rate", "25" }, "outside" },
        ErrorCase { "ZeroBlock", { "{in}", "{out}", "--block", "0" }, "outside" },
        ErrorCase { "FractionalBlock", { "{in}", "{out}", "--block", "12.5" }, "whole number" },
        ErrorCase { "BadSwitch", { "{in}", "{out}", "--on", "yes" }, "expected 0 or 1" },
        ErrorCase { "BadBits", { "{in}", "{out}", "--bits", "8" }, "--bits" },
        ErrorCase { "BadSetParameter", { "{in}", "{out}", "--set", "100:Wet=1" }, "unknown parameter" },
        ErrorCase { "BadSetValue", { "{in}", "{out}", "--set", "1s:Depth=2" }, "outside" },
        ErrorCase { "BadSetShape", { "{in}", "{out}", "--set", "Depth=2" }, "T:PARAM=VALUE" },
        ErrorCase { "BadTime", { "{in}", "{out}", "--reset-at", "-5" }, "sample index" },
        ErrorCase { "PlayHeadWithoutTempo", { "{in}", "{out}", "--ppq", "4" }, "need --bpm" },
        ErrorCase { "RateAndDivision", { "{in}", "{out}", "--rate", "1", "--division", "1/4" }, "give one" },
        ErrorCase { "MissingValue", { "{in}", "{out}", "--depth" }, "needs a value" },
        ErrorCase { "MissingOutput", { "{in}" }, "expected INPUT.wav OUTPUT.wav" },
        ErrorCase { "OutputFolderMissing", { "{in}", "{dir}/no/such/out.wav" }, "folder does not exist" },
        ErrorCase { "UnknownPreset", { "{in}", "{out}", "--preset", "Granit Drift" }, "near: Granite Drift" },
        ErrorCase { "PresetWithoutName", { "{in}", "{out}", "--preset" }, "needs a value" }),
    [] (const auto& row) { return std::string (row.param.name); });

TEST_F (RenderFixture, FailedRenderKeepsAnExistingOutputFile)
{
    output.replaceWithText ("keep me");
    std::string err;
    // Wrong arguments end with code 2, while the refused output in the next test ends with 1.
    EXPECT_EQ (run ({ "{in}", "{out}", "--model", "nope" }, err), 2);
    EXPECT_EQ (output.loadFileAsString(), "keep me");
}

// Every way of naming the input as the output is refused before anything is
// read or written: the same path, another spelling, a symbolic and a hard link.
TEST_F (RenderFixture, OutputThatIsTheInputIsRefused)
{
    juce::MemoryBlock before;
    ASSERT_TRUE (input.loadFileAsData (before));
    ASSERT_TRUE (input.createSymbolicLink (dir.getChildFile ("soft.wav"), false));
    // A hard link is a second name for the same file. Resolving its path does not lead back to
    // in.wav, so finding the match takes a comparison of the files themselves.
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(), dir.getChildFile ("hard.wav").getFullPathName().toRawUTF8()), 0);

    for (const char* name : { "{in}", "{dir}/./in.wav", "{dir}/../DIRNAME/in.wav", "{dir}/soft.wav", "{dir}/hard.wav" })
    {
        // run knows only {in}, {out} and {dir}, so the folder's own name is put in here. That path
        // leaves the folder and comes back into it.
        const auto spelled = juce::String (name).replace ("DIRNAME", dir.getFileName());
        std::string err;
        EXPECT_EQ (run ({ "{in}", spelled }, err), 1) << spelled;
        EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE (err.find ("output is the input file"), std::string::npos) << err;
        juce::MemoryBlock after;
        ASSERT_TRUE (input.loadFileAsData (after));
        // Compared after each attempt, because opening the output for writing would already have
        // changed the input.
        EXPECT_EQ (after, before) << spelled;
    }
    // The other way round: the input named through the link.
    std::string err;
    EXPECT_EQ (run ({ "{dir}/soft.wav", "{in}" }, err), 1) << err;
    // in.wav and its two links; no further file was made.
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles), 3);
}

// 32-bit float output carries the format chunk a non-PCM format needs (with
// its extension size) and the frame count, with the audio where it was, so
// readers take it without complaint.
TEST_F (RenderFixture, FloatOutputHasACompleteHeader)
{
    for (const int channels : { 1, 2 })
    {
        constexpr int frames = 3001;
        writeWav (input, testSignal (channels, frames, 48000.0), 48000.0);
        std::string err;
        ASSERT_EQ (run ({ "{in}", "{out}" }, err), 0) << err;

        juce::MemoryBlock file;
        ASSERT_TRUE (output.loadFileAsData (file));
        const auto* b = static_cast<const char*> (file.getData());
        const auto u32 = [b] (int at) { return juce::ByteOrder::littleEndianInt (b + at); };
        const auto u16 = [b] (int at) { return juce::ByteOrder::littleEndianShort (b + at); };
        const auto id = [b] (int at) { return std::string (b + at, 4); };
        // Channels * 4 bytes * frames: 12004 in mono and 24008 in stereo. Before them lie 104
        // bytes: 12 for RIFF and WAVE, 26 for fmt, 12 for fact, 46 for JUNK and 8 for the data
        // header.
        const auto dataBytes = (juce::uint32) (channels * 4 * frames);
        ASSERT_EQ (file.getSize(), 104u + dataBytes);

        EXPECT_EQ (id (0), "RIFF");
        // RIFF counts what follows its own 8 bytes, so the stereo file of 24112 bytes says 24104.
        EXPECT_EQ (u32 (4), file.getSize() - 8);
        EXPECT_EQ (id (8), "WAVE");
        EXPECT_EQ (id (12), "fmt ");
        // The 16 bytes of the basic format plus 2 for the extension size at offset 36.
        EXPECT_EQ (u32 (16), 18u);
        EXPECT_EQ (u16 (20), 3);  // IEEE float
        EXPECT_EQ (u16 (22), channels);
        EXPECT_EQ (u32 (24), 48000u);
        EXPECT_EQ (u32 (28), 48000u * (juce::uint32) channels * 4);
        EXPECT_EQ (u16 (32), channels * 4);
        EXPECT_EQ (u16 (34), 32);
        EXPECT_EQ (u16 (36), 0);  // extension size
        EXPECT_EQ (id (38), "fact");
        EXPECT_EQ (u32 (42), 4u);
        // Frames, not single samples, so stereo says 3001 as well.
        EXPECT_EQ (u32 (46), (juce::uint32) frames);
        EXPECT_EQ (id (50), "JUNK");
        // From offset 50, 8 + 38 bytes reach 96, where data has to begin. A chunk before it that
        // changes its size must be made up for here to keep the audio at 104.
        EXPECT_EQ (u32 (54), 38u);
        EXPECT_EQ (id (96), "data");
        EXPECT_EQ (u32 (100), dataBytes);

        // The samples are the render's, bit for bit.
        auto direct = testSignal (channels, frames, 48000.0);
        // renderBuffer works in place and returns an error text that is empty on success, so
        // direct goes in as the dry signal and comes out as the render.
        ASSERT_TRUE (render::renderBuffer ({}, direct, 48000.0).isEmpty());
        const auto rendered = readWav (output);
        EXPECT_TRUE (sameSamples (rendered, direct)) << channels;
        // Takes the first left sample from the raw bytes, so the position of the audio is checked
        // without the reader's help.
        EXPECT_EQ (std::memcmp (b + 104, direct.getReadPointer (0), 4), 0);
    }
}

//==============================================================================
TEST (RenderOptions, ParsesTimesDivisionsAndRates)
{
    // Covers both time forms and loose case: a number with s is in seconds, a bare one is a sample
    // index, "depth" finds Depth and "1/8t" finds its division.
    auto r = render::parseArguments ({ "a.wav", "b.wav", "--division", "1/8t", "--set", "1.5s:depth=0.25", "--set", "300:Model=MF12",
                                       "--bypass", "10:2s", "--bpm", "90", "--playing", "0", "--bits", "24" });
    ASSERT_TRUE (r.options) << r.error;
    const auto& o = *r.options;
    // --division turns into two start values: Speed at its entry, 13 / 16 = 0.8125, and Sync on.
    ASSERT_EQ (o.initial.size(), 2u);
    EXPECT_EQ (o.initial[0].first, "Speed");
    EXPECT_EQ (divisionIndex (o.initial[0].second), 13);
    EXPECT_EQ (o.initial[1], (std::pair<juce::String, float> { "Sync", 1.0f }));
    // Seconds stay open until a rate is known: 1.5 * 48000 = 72000. The bypass range mixes both
    // forms, from sample 10 to 2 * 44100 = 88200.
    EXPECT_EQ (o.changes[0].at.toSamples (48000.0), 72000);
    EXPECT_EQ (o.changes[0].id, "Depth");
    EXPECT_EQ (o.changes[1].value, 3.0f);
    EXPECT_EQ (o.bypasses[0].to.toSamples (44100.0), 88200);
    EXPECT_FALSE (o.playing);
    EXPECT_EQ (o.bits, 24);

    // o refers into r, so its checks have to stand before this assignment.
    r = render::parseArguments ({ "a.wav", "b.wav", "--rate", "0.1" });
    ASSERT_TRUE (r.options);
    // The inverse of the free rate: ln (0.1 / 0.02) / ln 1000, about 0.233.
    EXPECT_NEAR (r.options->initial[0].second, defaultSpeedValue(), 1e-6f);
}

//==============================================================================
// The tool, run as a user would, against the processor driven directly.
TEST_F (RenderFixture, EndToEndRenderMatchesTheProcessorRunDirectly)
{
    constexpr double sr = 44100.0;
    // Blocks of 300 against a maximum of 256, so the processor gets blocks longer than the size it
    // was prepared for.
    const juce::StringArray args { VORLEN_RENDER_TOOL, input.getFullPathName(), output.getFullPathName(),
                                   "--model", "STONE", "--depth", "0.8", "--color", "0.3", "--spread", "0.6",
                                   "--block", "300", "--max-block", "256",
                                   "--bpm", "100", "--ppq", "2.5", "--division", "1/8",
                                   "--set", "9000:Depth=0.2", "--set", "0.4s:Sync=0",
                                   "--reset-at", "12000", "--bypass", "20000:24000" };
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (args));
    // The output is drained before the wait, because a tool stuck on a full pipe would not end.
    const auto said = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (60000));
    ASSERT_EQ (tool.getExitCode(), 0u) << said;

    double outRate = 0.0;
    const auto rendered = readWav (output, &outRate);
    EXPECT_EQ (outRate, sr);

    // The same session, hosted here.
    VorlenProcessor p;
    TestPlayHead head (100.0, 2.5);
    p.setPlayHead (&head);
    setParam (p, ParamID::model, 0.0f);
    setParam (p, ParamID::colour, 0.3f);
    setParam (p, ParamID::spread, 0.6f);
    setParam (p, ParamID::depth, 0.8f);
    // 1/8 is entry 11 of the divisions, hence 11 / 16.
    setParam (p, ParamID::speed, 11.0f / 16.0f);
    setParam (p, ParamID::sync, 1.0f);
    // The start values are in place before this call, so the processor is prepared with them and
    // does not meet them as later changes.
    p.prepareToPlay (sr, 256);

    auto expected = testSignal (2, 30000, sr);
    juce::MidiBuffer midi;
    for (int start = 0; start < expected.getNumSamples(); start += 300)
    {
        const int n = std::min (300, expected.getNumSamples() - start);
        // A change acts from the start of the block that holds its sample. 9000 is exactly the
        // start of a block, but 0.4 s is 17640, inside the block from 17400, so Sync is already
        // off for that whole block.
        if (start <= 9000 && 9000 < start + n)
            setParam (p, ParamID::depth, 0.2f);
        if (start <= 17640 && 17640 < start + n)
            setParam (p, ParamID::sync, 0.0f);
        if (start <= 12000 && 12000 < start + n)
            p.reset();
        // A view on expected, not a copy, so the processing writes straight into it.
        juce::AudioBuffer<float> view (expected.getArrayOfWritePointers(), 2, start, n);
        // Bypass goes by the first sample of the block: the one from 19800 covers 20000 but still
        // plays, the first bypassed block starts at 20100 and the last at 23700.
        if (start >= 20000 && start < 24000)
            p.processBlockBypassed (view, midi);
        else
            p.processBlock (view, midi);
        // Moved on after the block, so the first block sees 2.5 quarter notes and each later one
        // its own start.
        head.advance (n, sr);
    }

    EXPECT_TRUE (sameSamples (rendered, expected));
    // Keeps the comparison above from passing on audio that neither side has changed.
    EXPECT_FALSE (sameSamples (rendered, testSignal (2, 30000, sr)));
}

// A sample-accurate host ends a piece of its block at each change; the block
// grid stays where it was, and a change on a block boundary needs no split.
TEST (RenderSplitAtSet, EachChangeStartsAtItsOwnSample)
{
    constexpr double sr = 48000.0;
    const auto input = testSignal (2, 3000, sr);
    auto r = render::parseArguments ({ "a.wav", "b.wav", "--model", "BIPHA", "--block", "512", "--split-at-set",
                                       "--set", "700:Depth=0.9", "--set", "700:Model=MF12", "--set", "1024:Color=0.2",
                                       "--set", "1300:Spread=1" });
    ASSERT_TRUE (r.options) << r.error;
    auto rendered = input;
    ASSERT_TRUE (render::renderBuffer (*r.options, rendered, sr).isEmpty());

    VorlenProcessor p;
    setParam (p, ParamID::model, 2.0f);
    p.prepareToPlay (sr, 512);
    auto expected = input;
    juce::MidiBuffer midi;
    // The grid of 512 plus 700 and 1300. After the split at 700 the next piece is only 324 samples
    // long, up to 1024, rather than a new 512. The change at 1024 falls on the grid and adds no
    // bound.
    const int bounds[] = { 0, 512, 700, 1024, 1300, 1536, 2048, 2560, 3000 };
    for (size_t i = 0; i + 1 < std::size (bounds); ++i)
    {
        // Two changes share this sample and cause one split; both are made before the piece runs.
        if (bounds[i] == 700) { setParam (p, ParamID::depth, 0.9f); setParam (p, ParamID::model, 3.0f); }
        if (bounds[i] == 1024) setParam (p, ParamID::colour, 0.2f);
        if (bounds[i] == 1300) setParam (p, ParamID::spread, 1.0f);
        juce::AudioBuffer<float> view (expected.getArrayOfWritePointers(), 2, bounds[i], bounds[i + 1] - bounds[i]);
        p.processBlock (view, midi);
    }
    EXPECT_TRUE (sameSamples (rendered, expected));

    // Without the option the changes land on the start of their blocks.
    auto blockwise = input;
    // Now the two changes at 700 act from 512 and the one at 1300 from 1024.
    r.options->splitAtSet = false;
    ASSERT_TRUE (render::renderBuffer (*r.options, blockwise, sr).isEmpty());
    EXPECT_FALSE (sameSamples (blockwise, expected));
}

TEST_F (RenderFixture, MonoFileStaysMonoAndIntegerOutputIsQuantised)
{
    auto mono = testSignal (1, 5000, 48000.0);
    writeWav (input, mono, 48000.0, 24);
    std::string err;
    ASSERT_EQ (run ({ "{in}", "{out}", "--bits", "16" }, err), 0) << err;

    const auto rendered = readWav (output);
    ASSERT_EQ (rendered.getNumChannels(), 1);
    ASSERT_EQ (rendered.getNumSamples(), 5000);

    // Read back from the 24-bit file rather than taken from mono, so both renders start from the
    // same rounded samples. What remains is the 16-bit output, and the tolerance of 1 / 32768 is
    // one of its steps.
    auto direct = readWav (input);
    render::Options defaults;
    ASSERT_TRUE (render::renderBuffer (defaults, direct, 48000.0).isEmpty());
    for (int i = 0; i < 5000; ++i)
        ASSERT_NEAR (rendered.getSample (0, i), direct.getSample (0, i), 1.0 / 32768.0) << i;
}

TEST_F (RenderFixture, DemoRendersWithoutAnInputFile)
{
    std::string err;
    // With --demo the one path given is the output.
    ASSERT_EQ (run ({ "--demo", "{out}", "--model", "0" }, err), 0) << err;
    double sr = 0.0;
    const auto b = readWav (output, &sr);
    EXPECT_EQ (b.getNumChannels(), 2);
    EXPECT_EQ (b.getNumSamples(), (int) (sr * 6.0));
    // Rules out a silent file of the right length.
    EXPECT_GT (b.getRMSLevel (0, 0, b.getNumSamples()), 0.01f);
}
} // namespace

//==============================================================================
// A preset saved in a session renders offline; a block the plug-in does not
// accept warns on one line and renders with the defaults.
TEST_F (RenderFixture, StateFileStartsTheRender)
{
    VorlenProcessor source;
    setParam (source, ParamID::model, 3.0f);
    setParam (source, ParamID::depth, 0.9f);
    setParam (source, ParamID::colour, 0.2f);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    const auto preset = dir.getChildFile ("preset.bin");
    ASSERT_TRUE (preset.replaceWithData (block.getData(), block.getSize()));
    const auto hostile = dir.getChildFile ("hostile.bin");
    const char hang[] = "VC2!\x0e\0\0\0<a><?b?>c</a>";
    // sizeof writes the whole array, with the zero bytes inside the text and the closing one; a
    // length from strlen would end at the first zero.
    ASSERT_TRUE (hostile.replaceWithData (hang, sizeof (hang)));

    // Renders the same input with the values given as plain start values, so a match means that
    // the state acted just like naming each value. Parameters left out keep their defaults, and an
    // empty list gives the default render.
    const auto expectedWith = [&] (std::vector<std::pair<juce::String, float>> values) {
        auto audio = readWav (input);
        render::Options o;
        o.initial = std::move (values);
        // EXPECT, because ASSERT returns without a value and this lambda has to return audio.
        EXPECT_TRUE (render::renderBuffer (o, audio, 44100.0).isEmpty());
        return audio;
    };

    std::string err;
    ASSERT_EQ (run ({ "{in}", "{out}", "--state", preset.getFullPathName() }, err), 0) << err;
    EXPECT_EQ (err, "");
    EXPECT_TRUE (sameSamples (readWav (output), expectedWith ({ { ParamID::model, 3.0f }, { ParamID::colour, 0.2f }, { ParamID::depth, 0.9f } })));

    // The single value wins over the state: Depth is 0.9 in the block and 0.3 in the render, while
    // Model and Color still come from the block.
    ASSERT_EQ (run ({ "{in}", "{out}", "--state", preset.getFullPathName(), "--depth", "0.3" }, err), 0) << err;
    EXPECT_TRUE (sameSamples (readWav (output), expectedWith ({ { ParamID::model, 3.0f }, { ParamID::colour, 0.2f }, { ParamID::depth, 0.3f } })));

    // A block that is not accepted still ends with code 0, whereas a state file that does not
    // exist, further down, is an error.
    ASSERT_EQ (run ({ "{in}", "{out}", "--state", hostile.getFullPathName() }, err), 0) << err;
    EXPECT_NE (err.find ("warning"), std::string::npos);
    EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE (sameSamples (readWav (output), expectedWith ({})));

    EXPECT_NE (run ({ "{in}", "{out}", "--state", "{dir}/missing.bin" }, err), 0);
    EXPECT_NE (err.find ("missing.bin"), std::string::npos);
}

//==============================================================================
// A factory preset sets every value; --state goes under it, and the
// single values over it.
TEST_F (RenderFixture, PresetRendersItsValuesInTheDocumentedOrder)
{
    const auto& f = presets::factoryPresets[10];
    std::vector<std::pair<juce::String, float>> presetValues;
    // Filled by row, so presetValues has the order of parameterTable, on which the index 4 further
    // down relies.
    for (std::size_t row = 0; row < numParameters; ++row)
        presetValues.emplace_back (parameterTable[row].id, presets::valueOf (f, row));
    const auto expectedWith = [&] (std::vector<std::pair<juce::String, float>> values) {
        auto audio = readWav (input);
        render::Options o;
        o.initial = std::move (values);
        EXPECT_TRUE (render::renderBuffer (o, audio, 44100.0).isEmpty());
        return audio;
    };

    std::string err;
    // The name goes in as capitals, so this run also shows that --preset ignores case.
    ASSERT_EQ (run ({ "{in}", "{out}", "--preset", juce::String (f.name).toUpperCase() }, err), 0) << err;
    const auto withPreset = readWav (output);
    EXPECT_TRUE (sameSamples (withPreset, expectedWith (presetValues)));

    // A state block that differs in every value: the preset covers it whole.
    VorlenProcessor source;
    // Gives each parameter a value unlike the preset's: model m becomes 3 - m, switches flip, and
    // the rest become 0.5 * v + 0.1, so 0.8 turns into 0.5. At v = 0.2 that last form returns v
    // itself, which matters when another preset is picked for this test.
    for (const auto& [id, value] : presetValues)
        setParam (source, id.toRawUTF8(), id == ParamID::model ? 3.0f - value : (id == ParamID::on || id == ParamID::sync ? 1.0f - value : 0.5f * value + 0.1f));
    juce::MemoryBlock block;
    source.getStateInformation (block);
    const auto state = dir.getChildFile ("state.bin");
    ASSERT_TRUE (state.replaceWithData (block.getData(), block.getSize()));
    // --preset stands before --state and still covers it: the kind of option decides, not its
    // place on the line. The run with --depth in front of --preset shows the same for single
    // values.
    ASSERT_EQ (run ({ "{in}", "{out}", "--preset", f.name, "--state", state.getFullPathName() }, err), 0) << err;
    EXPECT_TRUE (sameSamples (readWav (output), withPreset));

    auto overridden = presetValues;
    // Row 4 is Depth, the value that --depth sets in the next run.
    overridden[4].second = 0.05f;
    ASSERT_EQ (run ({ "{in}", "{out}", "--depth", "0.05", "--preset", f.name }, err), 0) << err;
    EXPECT_TRUE (sameSamples (readWav (output), expectedWith (overridden)));
    // Shows that 0.05 really alters the sound; otherwise an ignored --depth could pass the check
    // above.
    EXPECT_FALSE (sameSamples (readWav (output), withPreset));
}

TEST (RenderPresets, ListShowsEveryPresetOnceAndNamesAreFoundIgnoringCase)
{
    std::ostringstream out, err;
    EXPECT_EQ (render::run ({ "--list-presets" }, out, err, false), 0);
    // trimEnd takes off the final newline, so it cannot count as one more line.
    const auto lines = juce::StringArray::fromLines (juce::String (out.str()).trimEnd());
    ASSERT_EQ (lines.size(), (int) presets::factoryPresets.size());
    for (size_t i = 0; i < presets::factoryPresets.size(); ++i)
    {
        const auto& f = presets::factoryPresets[i];
        EXPECT_TRUE (lines[(int) i].startsWith (f.name)) << lines[(int) i];
        EXPECT_TRUE (lines[(int) i].contains (modelNames()[(int) f.model])) << lines[(int) i];
        EXPECT_EQ (render::findPreset (juce::String (f.name).toLowerCase()), std::optional<size_t> (i));
        // One letter short finds nothing, so the search wants the whole name. This also requires
        // that no preset is called like another one without its last letter.
        EXPECT_EQ (render::findPreset (juce::String (f.name).dropLastCharacters (1)), std::nullopt);
    }
}

#endif
