#pragma once

// vorlen-render: runs the processor over audio files the way a host does.
// The parsing, the render loop and the file handling live here so the tests
// can drive them; RenderMain.cpp only forwards the command line.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace vorlen::render
{
// A position in the file: a sample index, or seconds (suffix "s").
struct TimePoint
{
    double value = 0.0;
    bool seconds = false;

    juce::int64 toSamples (double sampleRate) const noexcept;
};

struct ParameterChange
{
    TimePoint at;
    juce::String id;
    float value = 0.0f; // raw (denormalised) parameter value
};

struct Bypass
{
    TimePoint from, to;
};

struct Options
{
    juce::String input;    // empty with demo
    juce::String output;
    bool demo = false;

    // Raw parameter values applied before preparation, in host order.
    std::vector<std::pair<juce::String, float>> initial;

    std::optional<double> bpm;
    double ppq = 0.0;
    bool playing = true;

    int block = 512;
    std::optional<int> maxBlock;

    std::vector<ParameterChange> changes;
    bool splitAtSet = false; // split host blocks at each change, as a sample-accurate host does
    std::vector<TimePoint> resets;
    std::vector<Bypass> bypasses;

    int bits = 32; // 16, 24 or 32 (float)

    // A state block as hosts store it (--state FILE), restored before the
    // values above are applied; run() reads the file and leaves the block
    // empty when it is not one the plug-in accepts.
    juce::String stateFile;
    juce::MemoryBlock state;

    // A factory preset (--preset NAME): all its values go on top of the
    // state and under the single values above.
    std::optional<size_t> preset;
};

struct ParseResult
{
    std::optional<Options> options;
    juce::String error;     // set when options is empty and help is false
    bool help = false;
    bool listPresets = false;
};

ParseResult parseArguments (const juce::StringArray& args);
juce::String usage();

// The factory bank, one preset a line: name, category, model, description.
juce::String presetList();

// The factory preset of that name (exact, ignoring case).
std::optional<size_t> findPreset (const juce::String& name);

// Processes the buffer in place through a fresh processor prepared at sampleRate,
// in host blocks, applying the options' parameters, resets, bypass and play head.
// progress, when given, receives the fraction done after each block.
juce::String renderBuffer (const Options& options, juce::AudioBuffer<float>& audio, double sampleRate,
                           const std::function<void (double)>& progress = {});

// The built-in demo: a chord and some noise, stereo.
juce::AudioBuffer<float> demoSignal (double sampleRate, double seconds);

// The whole tool: parse, read, render, write. Returns the process exit code;
// errors are written to err as one line.
int run (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool showProgress);
} // namespace vorlen::render
