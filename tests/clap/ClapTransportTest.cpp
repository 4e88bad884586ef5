// The CLAP module played with hostile clap_event_transport values: a NaN,
// infinite or huge tempo, beat positions at the ends of the beat-time range,
// jumps, and a parameter event in every block, so the framework's wrapper
// works out the position of the piece after it from the tempo. The output
// stays finite, and once the host's transport is sane again the instance
// sounds as a fresh one.

#include <gtest/gtest.h>

#include <clap/clap.h>

#include "ClapTestHost.h"
#include "HostileTransport.h"

#include <cmath>
#include <memory>
#include <string>

using namespace vorlen::claptest;
using namespace vorlen::transporttest;

namespace
{
// The nearest beat time a CLAP host can send: its int64 holds only finite
// beats within about +-4.3e9, so a NaN or a beyond-range value becomes an end.
clap_beattime beatTime (double beat)
{
    const double t = beat * (double) CLAP_BEATTIME_FACTOR;
    if (! (t > -9.2e18))
        return INT64_MIN;
    if (! (t < 9.2e18))
        return INT64_MAX;
    return (clap_beattime) std::llround (t);
}

class ClapPlayer final : public Player
{
public:
    ClapPlayer (const clap_plugin_factory& factory, int model)
    {
        plugin = createPlugin (factory, host, "com.Mervo.Vorlen");
        if (plugin == nullptr)
            return;
        params = extension<clap_plugin_params> (plugin, CLAP_EXT_PARAMS);
        if (params == nullptr)
            return;
        infos = paramInfos (plugin, *params);
        const std::pair<const char*, double> values[] = { { "MODEL", model }, { "SYNC", 1.0 }, { "SPEED", 0.5 },
                                                          { "DEPTH", 0.8 }, { "COLOR", 0.6 }, { "SPREAD", 0.3 } };
        InputEvents initial;
        for (const auto& [name, value] : values)
            if (const auto* i = findParam (infos, name))
                initial.events.push_back (paramEvent (*i, value, 0));
        OutputEvents initialOut;
        params->flush (plugin, &initial.list, &initialOut.list);
        depth = findParam (infos, "DEPTH");
        running = depth != nullptr && initial.events.size() == std::size (values)
                  && plugin->activate (plugin, sampleRate, 1, blockSize) && plugin->start_processing (plugin);
    }

    ~ClapPlayer() override
    {
        if (running)
        {
            plugin->stop_processing (plugin);
            plugin->deactivate (plugin);
        }
        if (plugin != nullptr)
            plugin->destroy (plugin);
    }

    bool ok() const override { return running; }

    void block (const Transport& t, const float* inL, const float* inR, float* outL, float* outR) override
    {
        float* in[2] = { const_cast<float*> (inL), const_cast<float*> (inR) };
        float* out[2] = { outL, outR };
        clap_audio_buffer inBuffer { in, nullptr, 2, 0, 0 };
        clap_audio_buffer outBuffer { out, nullptr, 2, 0, 0 };

        // Depth at its value again halfway: the block is processed in two pieces.
        InputEvents events;
        events.events.push_back (paramEvent (*depth, 0.8, blockSize / 2));
        OutputEvents outEvents;

        clap_event_transport transport {};
        transport.header = { sizeof (transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
        transport.flags = (t.hasTempo ? CLAP_TRANSPORT_HAS_TEMPO : 0u) | (t.hasBeat ? CLAP_TRANSPORT_HAS_BEATS_TIMELINE : 0u)
                          | (t.playing ? CLAP_TRANSPORT_IS_PLAYING : 0u);
        transport.tempo = t.bpm;
        transport.song_pos_beats = beatTime (t.beat);

        clap_process process {};
        process.steady_time = steadyTime;
        process.frames_count = blockSize;
        process.transport = &transport;
        process.audio_inputs = &inBuffer;
        process.audio_outputs = &outBuffer;
        process.audio_inputs_count = 1;
        process.audio_outputs_count = 1;
        process.in_events = &events.list;
        process.out_events = &outEvents.list;
        EXPECT_NE (plugin->process (plugin, &process), CLAP_PROCESS_ERROR);
        steadyTime += blockSize;
    }

private:
    ClapTestHost host { "Vorlen transport test host" };
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_param_info* depth = nullptr;
    std::vector<clap_param_info> infos;
    bool running = false;
    std::int64_t steadyTime = 0;
};

class ClapTransport : public ::testing::TestWithParam<std::tuple<int, HostileCase>>
{
protected:
    static void SetUpTestSuite()
    {
        library = std::make_unique<ClapLibrary> (VORLEN_CLAP_BINARY);
        factory = library->factory;
    }
    static void TearDownTestSuite()
    {
        factory = nullptr;
        library.reset();
    }

    static inline std::unique_ptr<ClapLibrary> library;
    static inline const clap_plugin_factory* factory = nullptr;
};
} // namespace

TEST_P (ClapTransport, OutputStaysFiniteAndRecoversAsAFreshInstance)
{
    ASSERT_NE (factory, nullptr) << "cannot load " VORLEN_CLAP_BINARY;
    const auto [model, hostile] = GetParam();
    SCOPED_TRACE (std::string (modelNames[model]) + ", " + hostile.name);
    expectRecovers ([] (int m) { return std::make_unique<ClapPlayer> (*factory, m); }, model, fromTable (hostile));
}

INSTANTIATE_TEST_SUITE_P (Module, ClapTransport,
                          ::testing::Combine (::testing::Range (0, 4), ::testing::ValuesIn (hostileCases)));
