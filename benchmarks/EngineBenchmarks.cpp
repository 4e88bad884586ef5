#include <benchmark/benchmark.h>

#include "Engine/Simd/Builds.h"
#include "Engine/Models/Stone/StoneUnit.h"
#include "Processor/VorlenProcessor.h"


#include <ctime>

namespace
{
using vorlen::VorlenProcessor;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void setParam (VorlenProcessor& p, const char* id, float raw)
{
    auto* prm = p.parameters.getParameter (id);
    prm->setValueNotifyingHost (prm->convertTo0to1 (raw));
}

// The automated cases' knob movement: Speed, Color and Depth, once a block.
void moveKnobs (VorlenProcessor& p, int& step)
{
    const float x = 0.5f + 0.4f * std::sin (0.05f * (float) ++step);
    setParam (p, vorlen::ParamID::speed, x);
    setParam (p, vorlen::ParamID::colour, x);
    setParam (p, vorlen::ParamID::depth, 1.0f - x);
}

juce::AudioBuffer<float> noise (int samples, float level, int seed)
{
    juce::AudioBuffer<float> b (2, samples);
    juce::Random rng (seed);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, level * (rng.nextFloat() * 2.0f - 1.0f));
    return b;
}

// Runs whole host blocks from source (wrapping around) through p.
struct Host
{
    explicit Host (VorlenProcessor& processor) : p (processor) {}

    VorlenProcessor& p;
    juce::AudioBuffer<float> block { 2, blockSize };
    juce::MidiBuffer midi;

    void run (const juce::AudioBuffer<float>& source, int& position)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, position, blockSize);
        position = (position + blockSize) % (source.getNumSamples() - blockSize);
        p.processBlock (block, midi);
    }
};

// CPU time of the calling thread, the same clock the benchmark library reports.
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// Cost per stereo frame and the real-time factor (seconds of audio per CPU second).
void reportPerFrame (benchmark::State& state, double cpuSeconds)
{
    const double frames = (double) state.iterations() * blockSize;
    state.counters["ns_per_frame"] = cpuSeconds * 1.0e9 / frames;
    state.counters["realtime_x"] = frames / sampleRate / cpuSeconds;
}

// The timed loop: one host block of source per iteration.
void measureBlocks (benchmark::State& state, Host& host, const juce::AudioBuffer<float>& source, int& position)
{
    const double begin = threadSeconds();
    for (auto _ : state)
    {
        host.run (source, position);
        benchmark::DoNotOptimize (host.block.getReadPointer (0));
    }
    reportPerFrame (state, threadSeconds() - begin);
}

VorlenProcessor* prepared (int model, bool sync)
{
    auto* p = new VorlenProcessor();
    setParam (*p, vorlen::ParamID::model, (float) model);
    setParam (*p, vorlen::ParamID::sync, sync ? 1.0f : 0.0f);
    setParam (*p, vorlen::ParamID::depth, 0.8f);
    p->prepareToPlay (sampleRate, blockSize);
    return p;
}

// Settles p on source for a hundred blocks, then measures it there.
void measureSettled (benchmark::State& state, VorlenProcessor& p, const juce::AudioBuffer<float>& source)
{
    Host host (p);
    int position = 0;
    for (int i = 0; i < 100; ++i)
        host.run (source, position);

    measureBlocks (state, host, source, position);
}

// Steady state: one model running, parameters still.
void BM_ProcessBlock (benchmark::State& state)
{
    std::unique_ptr<VorlenProcessor> p (prepared ((int) state.range (0), state.range (1) != 0));
    measureSettled (state, *p, noise (48000, 0.3f, 1));
    state.SetLabel (vorlen::modelNames()[(int) state.range (0)].toStdString() + (state.range (1) != 0 ? " synced" : ""));
}
BENCHMARK (BM_ProcessBlock)->ArgsProduct ({ benchmark::CreateDenseRange (0, vorlen::modelCount - 1, 1), { 0, 1 } });

// A hot signal: full-scale noise with Color at its end (the most feedback),
// where the saturators work hardest.
void BM_ProcessBlockLoud (benchmark::State& state)
{
    std::unique_ptr<VorlenProcessor> p (prepared ((int) state.range (0), false));
    setParam (*p, vorlen::ParamID::colour, 1.0f);
    measureSettled (state, *p, noise (48000, 1.0f, 4));
    state.SetLabel (vorlen::modelNames()[(int) state.range (0)].toStdString() + " loud");
}
BENCHMARK (BM_ProcessBlockLoud)->DenseRange (0, vorlen::modelCount - 1);

// STONE steady and automated in the plain build, what a processor without
// AVX2 and fused multiply-adds runs (elsewhere the engine takes the wide build).
void BM_StonePlainNetwork (benchmark::State& state)
{
    const bool fused = vorlen::simd::wideChosen();
    vorlen::simd::chooseWide (false);
    std::unique_ptr<VorlenProcessor> p (prepared (0, false));
    const auto source = noise (48000, 0.3f, 2);
    Host host (*p);
    int position = 0, step = 0;
    const bool automated = state.range (0) != 0;
    const double begin = threadSeconds();
    for (auto _ : state)
    {
        if (automated)
            moveKnobs (*p, step);
        host.run (source, position);
        benchmark::DoNotOptimize (host.block.getReadPointer (0));
    }
    reportPerFrame (state, threadSeconds() - begin);
    vorlen::simd::chooseWide (fused);
    state.SetLabel (automated ? "STONE automated, plain network" : "STONE, plain network");
}
BENCHMARK (BM_StonePlainNetwork)->Arg (0)->Arg (1);

// Speed, colour and depth moved every block: the smoothers ramp all the time,
// so the rate and colour caches recompute at every sample.
void BM_ProcessBlockAutomated (benchmark::State& state)
{
    std::unique_ptr<VorlenProcessor> p (prepared ((int) state.range (0), false));
    const auto source = noise (48000, 0.3f, 2);
    Host host (*p);
    int position = 0, step = 0;
    const double begin = threadSeconds();
    for (auto _ : state)
    {
        moveKnobs (*p, step);
        host.run (source, position);
        benchmark::DoNotOptimize (host.block.getReadPointer (0));
    }
    reportPerFrame (state, threadSeconds() - begin);
    state.SetLabel (vorlen::modelNames()[(int) state.range (0)].toStdString());
}
BENCHMARK (BM_ProcessBlockAutomated)->DenseRange (0, vorlen::modelCount - 1);

// What the automated cases spend outside the engine: the three parameter
// writes of one block alone, reported per frame of that block.
void BM_ParameterWritesPerBlock (benchmark::State& state)
{
    std::unique_ptr<VorlenProcessor> p (prepared (0, false));
    int step = 0;
    const double begin = threadSeconds();
    for (auto _ : state)
    {
        moveKnobs (*p, step);
    }
    reportPerFrame (state, threadSeconds() - begin);
}
BENCHMARK (BM_ParameterWritesPerBlock);

// Only Speed moved every block: the rate chain alone.
void BM_ProcessBlockSpeedOnly (benchmark::State& state)
{
    std::unique_ptr<VorlenProcessor> p (prepared ((int) state.range (0), false));
    const auto source = noise (48000, 0.3f, 2);
    Host host (*p);
    int position = 0, step = 0;
    const double begin = threadSeconds();
    for (auto _ : state)
    {
        setParam (*p, vorlen::ParamID::speed, 0.5f + 0.4f * std::sin (0.05f * (float) ++step));
        host.run (source, position);
        benchmark::DoNotOptimize (host.block.getReadPointer (0));
    }
    reportPerFrame (state, threadSeconds() - begin);
    state.SetLabel (vorlen::modelNames()[(int) state.range (0)].toStdString());
}
BENCHMARK (BM_ProcessBlockSpeedOnly)->DenseRange (0, vorlen::modelCount - 1);

// A playing transport whose tempo changes every block, the LFO locked to it.
struct DriftingTransport : juce::AudioPlayHead
{
    double bpm = 120.0, ppq = 0.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (true);
        return info;
    }
};

void BM_ProcessBlockSyncTempo (benchmark::State& state)
{
    std::unique_ptr<VorlenProcessor> p (prepared ((int) state.range (0), true));
    DriftingTransport transport;
    p->setPlayHead (&transport);
    const auto source = noise (48000, 0.3f, 2);
    Host host (*p);
    int position = 0, step = 0;
    const double begin = threadSeconds();
    for (auto _ : state)
    {
        transport.bpm = 120.0 + 20.0 * std::sin (0.05 * ++step);
        host.run (source, position);
        transport.ppq += blockSize / sampleRate * transport.bpm / 60.0;
        benchmark::DoNotOptimize (host.block.getReadPointer (0));
    }
    reportPerFrame (state, threadSeconds() - begin);
    state.SetLabel (vorlen::modelNames()[(int) state.range (0)].toStdString());
    p->setPlayHead (nullptr);
}
BENCHMARK (BM_ProcessBlockSyncTempo)->DenseRange (0, vorlen::modelCount - 1);

// A loud burst, then the given seconds of silence before measuring more
// silence. The cost must not grow as the tails decay towards denormal range.
void BM_TailAfterBurst (benchmark::State& state)
{
    std::unique_ptr<VorlenProcessor> p (prepared (0, false));
    setParam (*p, vorlen::ParamID::colour, 1.0f);
    const auto burst = noise (48000, 1.0f, 3);
    juce::AudioBuffer<float> silence (2, 4 * blockSize);
    silence.clear();
    Host host (*p);
    int position = 0;
    for (int i = 0; i < 40; ++i)
        host.run (burst, position);

    int quiet = 0;
    const int silentBlocks = (int) (state.range (0) * sampleRate / blockSize);
    for (int i = 0; i < silentBlocks; ++i)
        host.run (silence, quiet);

    measureBlocks (state, host, silence, quiet);
}
BENCHMARK (BM_TailAfterBurst)->Arg (0)->Arg (1)->Arg (5)->Arg (20)->Arg (60);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
