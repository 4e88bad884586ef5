// The CLAP module played with hostile clap_event_transport values: a NaN,
// infinite or huge tempo, beat positions at the ends of the beat-time range,
// jumps, and a parameter event in every block, so the framework's wrapper
// works out the position of the piece after it from the tempo. The output
// stays finite, and once the host's transport is sane again the instance
// sounds as a fresh one.

#include <gtest/gtest.h>

#include <clap/clap.h>

#include "HostileTransport.h"

#include <dlfcn.h>

#include <cstring>
#include <string>

using namespace vorlen::transporttest;

namespace
{
struct Host
{
    clap_host host {};

    Host()
    {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "Vorlen transport test host";
        host.vendor = "Mervo";
        host.url = "https://vorlen.mervo.audio";
        host.version = "1";
        host.get_extension = [] (const clap_host*, const char* id) -> const void* {
            static const clap_host_params params { [] (const clap_host*, clap_param_rescan_flags) {},
                                                   [] (const clap_host*, clap_id, clap_param_clear_flags) {},
                                                   [] (const clap_host*) {} };
            static const clap_host_state state { [] (const clap_host*) {} };
            static const clap_host_latency latency { [] (const clap_host*) {} };
            if (std::strcmp (id, CLAP_EXT_PARAMS) == 0) return &params;
            if (std::strcmp (id, CLAP_EXT_STATE) == 0) return &state;
            if (std::strcmp (id, CLAP_EXT_LATENCY) == 0) return &latency;
            return nullptr;
        };
        host.request_restart = [] (const clap_host*) {};
        host.request_process = [] (const clap_host*) {};
        host.request_callback = [] (const clap_host*) {};
    }
};

struct Events
{
    std::vector<clap_event_param_value> events;
    clap_input_events in { this,
                           [] (const clap_input_events* l) { return (uint32_t) static_cast<Events*> (l->ctx)->events.size(); },
                           [] (const clap_input_events* l, uint32_t i) -> const clap_event_header* {
                               auto& e = static_cast<Events*> (l->ctx)->events;
                               return i < e.size() ? &e[i].header : nullptr;
                           } };
    clap_output_events out { this, [] (const clap_output_events*, const clap_event_header*) { return true; } };
};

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
        plugin = factory.create_plugin (&factory, &host.host, "com.Mervo.Vorlen");
        if (plugin == nullptr || ! plugin->init (plugin))
            return;
        params = (const clap_plugin_params*) plugin->get_extension (plugin, CLAP_EXT_PARAMS);
        if (params == nullptr)
            return;
        const std::pair<const char*, double> values[] = { { "MODEL", model }, { "SYNC", 1.0 }, { "SPEED", 0.5 },
                                                          { "DEPTH", 0.8 }, { "COLOR", 0.6 }, { "SPREAD", 0.3 } };
        Events initial;
        for (const auto& [name, value] : values)
            if (const auto* i = info (name))
                initial.events.push_back (event (*i, value, 0));
        params->flush (plugin, &initial.in, &initial.out);
        depth = info ("DEPTH");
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
        Events events;
        events.events.push_back (event (*depth, 0.8, blockSize / 2));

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
        process.in_events = &events.in;
        process.out_events = &events.out;
        EXPECT_NE (plugin->process (plugin, &process), CLAP_PROCESS_ERROR);
        steadyTime += blockSize;
    }

private:
    Host host;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_param_info* depth = nullptr;
    std::vector<clap_param_info> infos;
    bool running = false;
    std::int64_t steadyTime = 0;

    const clap_param_info* info (const char* name)
    {
        if (infos.empty())
            for (uint32_t i = 0; i < params->count (plugin); ++i)
            {
                clap_param_info p {};
                if (params->get_info (plugin, i, &p))
                    infos.push_back (p);
            }
        for (const auto& i : infos)
            if (std::strcmp (i.name, name) == 0)
                return &i;
        return nullptr;
    }

    static clap_event_param_value event (const clap_param_info& info, double value, uint32_t time)
    {
        clap_event_param_value e {};
        e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        e.param_id = info.id;
        e.cookie = info.cookie;
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = value;
        return e;
    }
};

class ClapTransport : public ::testing::TestWithParam<std::tuple<int, HostileCase>>
{
protected:
    static void SetUpTestSuite()
    {
        library = dlopen (VORLEN_CLAP_BINARY, RTLD_NOW | RTLD_LOCAL);
        entry = library != nullptr ? (const clap_plugin_entry*) dlsym (library, "clap_entry") : nullptr;
        if (entry != nullptr && entry->init (VORLEN_CLAP_BINARY))
            factory = (const clap_plugin_factory*) entry->get_factory (CLAP_PLUGIN_FACTORY_ID);
    }
    static void TearDownTestSuite()
    {
        if (factory != nullptr)
            entry->deinit();
        if (library != nullptr)
            dlclose (library);
    }

    static inline void* library = nullptr;
    static inline const clap_plugin_entry* entry = nullptr;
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
