#ifdef VORLEN_RENDER_TOOL

#include <gtest/gtest.h>

#include "RenderCore.h"
#include "unit/EngineTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sstream>

using namespace vorlen;
using namespace vorlen::testing;

namespace
{
void writeWav (const juce::File& f, const juce::AudioBuffer<float>& audio, double sr, int bits = 32)
{
    f.deleteFile();
    juce::WavAudioFormat wav;
    auto* stream = new juce::FileOutputStream (f);
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (stream, sr, (unsigned) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (w, nullptr);
    w->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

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
        dir = dirHolder.getFile();
        ASSERT_TRUE (dir.createDirectory());
        input = dir.getChildFile ("in.wav");
        output = dir.getChildFile ("out.wav");
        writeWav (input, testSignal (2, 30000, 44100.0), 44100.0);
    }

    void TearDown() override { dir.deleteRecursively(); }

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
    EXPECT_EQ (dir.getNumberOfChildFiles (juce::File::findFiles), 4); // nothing left behind
}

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
        ErrorCase { "OutputFolderMissing", { "{in}", "{dir}/no/such/out.wav" }, "folder does not exist" }),
    [] (const auto& row) { return std::string (row.param.name); });

TEST_F (RenderFixture, FailedRenderKeepsAnExistingOutputFile)
{
    output.replaceWithText ("keep me");
    std::string err;
    EXPECT_EQ (run ({ "{in}", "{out}", "--model", "nope" }, err), 2);
    EXPECT_EQ (output.loadFileAsString(), "keep me");
}

//==============================================================================
TEST (RenderOptions, ParsesTimesDivisionsAndRates)
{
    auto r = render::parseArguments ({ "a.wav", "b.wav", "--division", "1/8t", "--set", "1.5s:depth=0.25", "--set", "300:Model=MF12",
                                       "--bypass", "10:2s", "--bpm", "90", "--playing", "0", "--bits", "24" });
    ASSERT_TRUE (r.options) << r.error;
    const auto& o = *r.options;
    ASSERT_EQ (o.initial.size(), 2u);
    EXPECT_EQ (o.initial[0].first, "Speed");
    EXPECT_EQ (divisionIndex (o.initial[0].second), 13);
    EXPECT_EQ (o.initial[1], (std::pair<juce::String, float> { "Sync", 1.0f }));
    EXPECT_EQ (o.changes[0].at.toSamples (48000.0), 72000);
    EXPECT_EQ (o.changes[0].id, "Depth");
    EXPECT_EQ (o.changes[1].value, 3.0f);
    EXPECT_EQ (o.bypasses[0].to.toSamples (44100.0), 88200);
    EXPECT_FALSE (o.playing);
    EXPECT_EQ (o.bits, 24);

    r = render::parseArguments ({ "a.wav", "b.wav", "--rate", "0.1" });
    ASSERT_TRUE (r.options);
    EXPECT_NEAR (r.options->initial[0].second, defaultSpeedValue(), 1e-6f);
}

//==============================================================================
// The tool, run as a user would, against the processor driven directly.
TEST_F (RenderFixture, EndToEndRenderMatchesTheProcessorRunDirectly)
{
    constexpr double sr = 44100.0;
    const juce::StringArray args { VORLEN_RENDER_TOOL, input.getFullPathName(), output.getFullPathName(),
                                   "--model", "STONE", "--depth", "0.8", "--color", "0.3", "--spread", "0.6",
                                   "--block", "300", "--max-block", "256",
                                   "--bpm", "100", "--ppq", "2.5", "--division", "1/8",
                                   "--set", "9000:Depth=0.2", "--set", "0.4s:Sync=0",
                                   "--reset-at", "12000", "--bypass", "20000:24000" };
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (args));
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
    setParam (p, ParamID::color, 0.3f);
    setParam (p, ParamID::spread, 0.6f);
    setParam (p, ParamID::depth, 0.8f);
    setParam (p, ParamID::speed, 11.0f / 16.0f);
    setParam (p, ParamID::sync, 1.0f);
    p.prepareToPlay (sr, 256);

    auto expected = testSignal (2, 30000, sr);
    juce::MidiBuffer midi;
    for (int start = 0; start < expected.getNumSamples(); start += 300)
    {
        const int n = std::min (300, expected.getNumSamples() - start);
        if (start <= 9000 && 9000 < start + n)
            setParam (p, ParamID::depth, 0.2f);
        if (start <= 17640 && 17640 < start + n)
            setParam (p, ParamID::sync, 0.0f);
        if (start <= 12000 && 12000 < start + n)
            p.reset();
        juce::AudioBuffer<float> view (expected.getArrayOfWritePointers(), 2, start, n);
        if (start >= 20000 && start < 24000)
            p.processBlockBypassed (view, midi);
        else
            p.processBlock (view, midi);
        head.advance (n, sr);
    }

    EXPECT_TRUE (sameSamples (rendered, expected));
    EXPECT_FALSE (sameSamples (rendered, testSignal (2, 30000, sr)));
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

    auto direct = readWav (input);
    render::Options defaults;
    ASSERT_TRUE (render::renderBuffer (defaults, direct, 48000.0).isEmpty());
    for (int i = 0; i < 5000; ++i)
        ASSERT_NEAR (rendered.getSample (0, i), direct.getSample (0, i), 1.0 / 32768.0) << i;
}

TEST_F (RenderFixture, DemoRendersWithoutAnInputFile)
{
    std::string err;
    ASSERT_EQ (run ({ "--demo", "{out}", "--model", "0" }, err), 0) << err;
    double sr = 0.0;
    const auto b = readWav (output, &sr);
    EXPECT_EQ (b.getNumChannels(), 2);
    EXPECT_EQ (b.getNumSamples(), (int) (sr * 6.0));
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
    setParam (source, ParamID::color, 0.2f);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    const auto preset = dir.getChildFile ("preset.bin");
    ASSERT_TRUE (preset.replaceWithData (block.getData(), block.getSize()));
    const auto hostile = dir.getChildFile ("hostile.bin");
    const char hang[] = "VC2!\x0e\0\0\0<a><?b?>c</a>";
    ASSERT_TRUE (hostile.replaceWithData (hang, sizeof (hang)));

    const auto expectedWith = [&] (std::vector<std::pair<juce::String, float>> values) {
        auto audio = readWav (input);
        render::Options o;
        o.initial = std::move (values);
        EXPECT_TRUE (render::renderBuffer (o, audio, 44100.0).isEmpty());
        return audio;
    };

    std::string err;
    ASSERT_EQ (run ({ "{in}", "{out}", "--state", preset.getFullPathName() }, err), 0) << err;
    EXPECT_EQ (err, "");
    EXPECT_TRUE (sameSamples (readWav (output), expectedWith ({ { ParamID::model, 3.0f }, { ParamID::color, 0.2f }, { ParamID::depth, 0.9f } })));

    ASSERT_EQ (run ({ "{in}", "{out}", "--state", preset.getFullPathName(), "--depth", "0.3" }, err), 0) << err;
    EXPECT_TRUE (sameSamples (readWav (output), expectedWith ({ { ParamID::model, 3.0f }, { ParamID::color, 0.2f }, { ParamID::depth, 0.3f } })));

    ASSERT_EQ (run ({ "{in}", "{out}", "--state", hostile.getFullPathName() }, err), 0) << err;
    EXPECT_NE (err.find ("warning"), std::string::npos);
    EXPECT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE (sameSamples (readWav (output), expectedWith ({})));

    EXPECT_NE (run ({ "{in}", "{out}", "--state", "{dir}/missing.bin" }, err), 0);
    EXPECT_NE (err.find ("missing.bin"), std::string::npos);
}

#endif
