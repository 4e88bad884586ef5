// The LV2 bundle as hosts see and drive it through lilv: its ports, every
// feature optional, any run length, the sound vorlen-render makes with the
// same values, the host's transport and bypass, state (1.0 sessions too),
// bad input, and Debian's lv2apply as a host the project did not write.

#include "HostileStateBlocks.h"
#include "Lv2HostSupport.h"

#include <FactoryPresets.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <regex>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vorlen::lv2test;

namespace
{
// Built on the first call and shared by the tests in this program, so the bundle is loaded once. A
// bundle without the plug-in leaves plugin null, which several tests check first.
const World& world()
{
    static World w;
    return w;
}


bool portIs (const LilvPort* port, const char* type)
{
    auto* node = lilv_new_uri (world().world, type);
    const bool is = lilv_port_is_a (world().plugin, port, node);
    lilv_node_free (node);
    return is;
}

bool portHas (const LilvPort* port, const char* property)
{
    auto* node = lilv_new_uri (world().world, property);
    const bool has = lilv_port_has_property (world().plugin, port, node);
    lilv_node_free (node);
    return has;
}

//==============================================================================
struct ControlCase
{
    const char* symbol;
    const char* name;
    float minimum, maximum, defaultValue;
    bool toggled, integer, enumeration;
};

// Walks the seven controls in port order and compares symbol, name, range, default, properties and
// labels with the table. Table row i must describe port onPort + i.
TEST (Lv2Ports, EveryControlPortAsAVst3HostSeesTheParameter)
{
    ASSERT_NE (world().plugin, nullptr);
    // The columns after the name are minimum, maximum, default, toggled, integer, enumeration. The
    // speed default is log 5 / log 1000, about 0.233: the place of 5 on a logarithmic scale from 1
    // to 1000.
    const ControlCase cases[] = {
        { "on", "ON", 0.0f, 1.0f, 1.0f, true, false, false },
        { "model", "MODEL", 0.0f, 3.0f, 0.0f, false, true, true },
        { "color", "COLOR", 0.0f, 1.0f, 0.8f, false, false, false },
        { "spread", "SPREAD", 0.0f, 1.0f, 0.1f, false, false, false },
        { "depth", "DEPTH", 0.0f, 1.0f, 0.5f, false, false, false },
        { "speed", "SPEED", 0.0f, 1.0f, (float) (std::log (5.0) / std::log (1000.0)), false, false, false },
        { "sync", "SYNC", 0.0f, 1.0f, 0.0f, true, false, false },
    };
    for (uint32_t i = 0; i < (uint32_t) numControls; ++i)
    {
        const auto& c = cases[i];
        const auto* port = lilv_plugin_get_port_by_index (world().plugin, onPort + i);
        ASSERT_NE (port, nullptr) << c.symbol;
        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (world().plugin, port)), c.symbol);
        auto* name = lilv_port_get_name (world().plugin, port);
        EXPECT_STREQ (lilv_node_as_string (name), c.name);
        lilv_node_free (name);
        EXPECT_TRUE (portIs (port, LILV_URI_CONTROL_PORT)) << c.symbol;
        EXPECT_TRUE (portIs (port, LILV_URI_INPUT_PORT)) << c.symbol;

        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range (world().plugin, port, &def, &min, &max);
        ASSERT_TRUE (def && min && max) << c.symbol;
        // Compared exactly, so the bundle's text has to carry enough digits to read back as the
        // same float; a speed default shortened to 0.233 would fail.
        EXPECT_EQ (lilv_node_as_float (min), c.minimum) << c.symbol;
        EXPECT_EQ (lilv_node_as_float (max), c.maximum) << c.symbol;
        EXPECT_EQ (lilv_node_as_float (def), c.defaultValue) << c.symbol;
        lilv_node_free (def);
        lilv_node_free (min);
        lilv_node_free (max);

        // Compared in both directions: a property the table does not expect fails as much as one
        // that is absent.
        EXPECT_EQ (portHas (port, LV2_CORE__toggled), c.toggled) << c.symbol;
        EXPECT_EQ (portHas (port, LV2_CORE__integer), c.integer) << c.symbol;
        EXPECT_EQ (portHas (port, LV2_CORE__enumeration), c.enumeration) << c.symbol;

        auto* points = lilv_port_get_scale_points (world().plugin, port);
        std::map<float, std::string> labels;
        // Collected by value, so the order of the labels in the bundle does not matter. A port
        // that is not an enumeration must have none.
        LILV_FOREACH (scale_points, it, points)
        {
            const auto* p = lilv_scale_points_get (points, it);
            labels[lilv_node_as_float (lilv_scale_point_get_value (p))] = lilv_node_as_string (lilv_scale_point_get_label (p));
        }
        lilv_scale_points_free (points);
        if (c.enumeration)
            EXPECT_EQ (labels, (std::map<float, std::string> { { 0.0f, "STONE" }, { 1.0f, "DPLUS" }, { 2.0f, "BIPHA" }, { 3.0f, "MF12" } }));
        else
            EXPECT_TRUE (labels.empty()) << c.symbol;
    }
}

// Covers the eight ports that are not parameters. Each row carries its own index, so unlike the
// control table its order is free; extra is a property to look for, or null for none.
TEST (Lv2Ports, AudioDesignatedAndAtomPorts)
{
    ASSERT_NE (world().plugin, nullptr);
    EXPECT_EQ (lilv_plugin_get_num_ports (world().plugin), (uint32_t) numPorts);
    struct Case { uint32_t index; const char* symbol; const char* type; bool input; const char* extra; };
    const Case cases[] = {
        { inL, "in_l", LILV_URI_AUDIO_PORT, true, nullptr },
        { inR, "in_r", LILV_URI_AUDIO_PORT, true, nullptr },
        { outL, "out_l", LILV_URI_AUDIO_PORT, false, nullptr },
        { outR, "out_r", LILV_URI_AUDIO_PORT, false, nullptr },
        { enabledPort, "enabled", LILV_URI_CONTROL_PORT, true, LV2_CORE__toggled },
        { freeWheelPort, "freeWheeling", LILV_URI_CONTROL_PORT, true, LV2_CORE__toggled },
        { latencyPort, "latency", LILV_URI_CONTROL_PORT, false, LV2_CORE__reportsLatency },
        { controlPort, "control", LV2_ATOM__AtomPort, true, LV2_CORE__connectionOptional },
    };
    for (const auto& c : cases)
    {
        const auto* port = lilv_plugin_get_port_by_index (world().plugin, c.index);
        ASSERT_NE (port, nullptr) << c.symbol;
        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (world().plugin, port)), c.symbol);
        EXPECT_TRUE (portIs (port, c.type)) << c.symbol;
        EXPECT_TRUE (portIs (port, c.input ? LILV_URI_INPUT_PORT : LILV_URI_OUTPUT_PORT)) << c.symbol;
        if (c.extra != nullptr)
            EXPECT_TRUE (portHas (port, c.extra)) << c.symbol << " " << c.extra;
    }

    // Finds a port by what it is designated for, whatever its symbol. 9999 stands for no such port
    // and cannot equal an index here, so the failure shows as an ordinary mismatch.
    const auto designated = [] (const char* designation) {
        auto* d = lilv_new_uri (world().world, designation);
        const auto* port = lilv_plugin_get_port_by_designation (world().plugin, nullptr, d);
        lilv_node_free (d);
        return port != nullptr ? lilv_port_get_index (world().plugin, port) : 9999u;
    };
    EXPECT_EQ (designated (LV2_CORE__enabled), (uint32_t) enabledPort);
    EXPECT_EQ (designated (LV2_CORE__freeWheeling), (uint32_t) freeWheelPort);

    auto* supports = lilv_new_uri (world().world, LV2_ATOM__supports);
    auto* position = lilv_new_uri (world().world, LV2_TIME__Position);
    auto* values = lilv_port_get_value (world().plugin, lilv_plugin_get_port_by_index (world().plugin, controlPort), supports);
    EXPECT_TRUE (values != nullptr && lilv_nodes_contains (values, position));
    lilv_nodes_free (values);
    lilv_node_free (supports);
    lilv_node_free (position);
}

TEST (Lv2Ports, IdentityAndNoRequiredFeature)
{
    ASSERT_NE (world().plugin, nullptr);
    // A required feature would keep the plug-in from loading in a host that lacks it, and the
    // Features::none cases below depend on there being none.
    auto* required = lilv_plugin_get_required_features (world().plugin);
    EXPECT_EQ (lilv_nodes_size (required), 0u);
    lilv_nodes_free (required);

    auto* name = lilv_plugin_get_name (world().plugin);
    EXPECT_STREQ (lilv_node_as_string (name), "Vorlen");
    lilv_node_free (name);
    auto* email = lilv_plugin_get_author_email (world().plugin);
    ASSERT_NE (email, nullptr);
    EXPECT_EQ (std::string (lilv_node_as_uri (email)).rfind ("mailto:", 0), 0u);
    lilv_node_free (email);

    auto* rdfType = lilv_new_uri (world().world, "http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    auto* phaser = lilv_new_uri (world().world, LV2_CORE__PhaserPlugin);
    auto* types = lilv_world_find_nodes (world().world, lilv_plugin_get_uri (world().plugin), rdfType, nullptr);
    EXPECT_TRUE (lilv_nodes_contains (types, phaser));
    lilv_nodes_free (types);
    lilv_node_free (rdfType);
    lilv_node_free (phaser);

    // The window: an X11 UI that needs the instance.
    auto* uis = lilv_plugin_get_uis (world().plugin);
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    auto* x11 = lilv_new_uri (world().world, LV2_UI__X11UI);
    EXPECT_TRUE (lilv_ui_is_a (ui, x11));
    lilv_node_free (x11);
    lilv_uis_free (uis);
}

//==============================================================================
// Runs of every length, with and without the features, against vorlen-render.
struct RunCase
{
    Features features;
    int block;
};

// GoogleTest finds this by argument-dependent lookup and prints the case with it; without it a
// failure would show the struct's raw bytes.
void PrintTo (const RunCase& c, std::ostream* os)
{
    *os << "features " << (int) c.features << " block " << c.block;
}

class Lv2Runs : public ::testing::TestWithParam<RunCase> {};

// Plays one signal twice with the same values, once through vorlen-render's command line and once
// through lilv, and compares the samples. The option string and the set calls below must be
// changed together; BIPHA is model value 2.
TEST_P (Lv2Runs, OutputIsTheRenderersWithTheSameValues)
{
    const auto c = GetParam();
    ASSERT_NE (world().plugin, nullptr);
    TempDir dir;
    // The extra 37 frames leave a short last run: blocks of 64 or 1000 end with 37 frames, blocks
    // of 4096 with 3557. Of the lengths used, only a block of 1 divides the signal evenly.
    const auto input = testSignal (24000 + 37);
    writeFloatWav (dir / "in.wav", input);
    ASSERT_EQ (render (dir / "in.wav", dir / "out.wav",
                       "--block " + std::to_string (c.block) + " --model BIPHA --color 0.3 --depth 0.9 --speed 0.7"), "");
    const auto expected = readFloatWav (dir / "out.wav");

    Host host (world(), c.features, c.block);
    ASSERT_TRUE (host.ok());
    host.set ("model", 2.0f);
    host.set ("color", 0.3f);
    host.set ("depth", 0.9f);
    host.set ("speed", 0.7f);
    // The values are set before activation, so they are in force from the first sample; a change
    // made later is smoothed.
    host.activate();
    const auto output = host.process (input, c.block);
    EXPECT_LE (maxDifference (output, expected), 1e-6f);
    // Host starts its latency at -1, so 0 here shows that the plug-in wrote the port.
    EXPECT_EQ (host.latency, 0.0f);
}

INSTANTIATE_TEST_SUITE_P (Cases, Lv2Runs, ::testing::Values (
    RunCase { Features::none, 1 }, RunCase { Features::none, 64 }, RunCase { Features::none, 1000 }, RunCase { Features::none, 4096 },
    RunCase { Features::mapOnly, 1 }, RunCase { Features::mapOnly, 64 }, RunCase { Features::mapOnly, 1000 }, RunCase { Features::mapOnly, 4096 },
    RunCase { Features::mapAndOptions, 1 }, RunCase { Features::mapAndOptions, 64 }, RunCase { Features::mapAndOptions, 1000 },
    RunCase { Features::mapAndOptions, 4096 }));

// A run longer than the announced maximum (or, without one, than the 4096
// frames the plug-in prepares) is processed whole, as the renderer's engine
// takes a host block longer than it was prepared for.
TEST (Lv2Runs, RunsLongerThanTheMaximumAreSplit)
{
    TempDir dir;
    const auto input = testSignal (20000);
    writeFloatWav (dir / "in.wav", input);
    // Both hosts are given a maximum of 128, but the one without features has no way to tell the
    // plug-in, so its renderer counterpart is prepared for 4096. The input of 20000 frames makes
    // two runs of 10000.
    for (const auto& [f, prepared] : { std::pair (Features::none, 4096), std::pair (Features::mapAndOptions, 128) })
    {
        ASSERT_EQ (render (dir / "in.wav", dir / "out.wav", "--block 10000 --max-block " + std::to_string (prepared)), "");
        Host host (world(), f, 128);
        ASSERT_TRUE (host.ok());
        host.activate();
        EXPECT_LE (maxDifference (host.process (input, 10000), readFloatWav (dir / "out.wav")), 1e-6f) << (int) f;
    }
}

struct ModelCase
{
    const char* name;
    float value;
};

class Lv2Models : public ::testing::TestWithParam<ModelCase> {};

TEST_P (Lv2Models, EachModelIsTheRenderersModel)
{
    const auto c = GetParam();
    TempDir dir;
    const auto input = testSignal (48000);
    writeFloatWav (dir / "in.wav", input);
    // The renderer gets the model by name and the host by number, so the comparison also catches
    // two models that trade places.
    ASSERT_EQ (render (dir / "in.wav", dir / "out.wav", std::string ("--block 256 --model ") + c.name + " --spread 0.4"), "");
    Host host (world(), Features::mapAndOptions, 256);
    ASSERT_TRUE (host.ok());
    host.set ("model", c.value);
    host.set ("spread", 0.4f);
    host.activate();
    const auto difference = maxDifference (host.process (input, 256), readFloatWav (dir / "out.wav"));
    std::printf ("lilv vs vorlen-render, %s: max difference %g\n", c.name, (double) difference);
    EXPECT_LE (difference, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P (Cases, Lv2Models, ::testing::Values (
    ModelCase { "STONE", 0.0f }, ModelCase { "DPLUS", 1.0f }, ModelCase { "BIPHA", 2.0f }, ModelCase { "MF12", 3.0f }));

// Sync follows the host's time:Position as a play head; without urid:map
// the plug-in runs as with no play head.
TEST (Lv2Transport, SyncFollowsTheHostsPosition)
{
    TempDir dir;
    const auto input = testSignal (48000);
    writeFloatWav (dir / "in.wav", input);
    // The division on the renderer's side and the speed value 14/16 = 0.875 set on the port below
    // have to select the same division.
    const std::string common = "--block 512 --model DPLUS --sync 1 --division 1/16 ";
    ASSERT_EQ (render (dir / "in.wav", dir / "synced.wav", common + "--bpm 133 --ppq 2.25 --playing 1"), "");
    ASSERT_EQ (render (dir / "in.wav", dir / "free.wav", common), "");
    const auto synced = readFloatWav (dir / "synced.wav"), free = readFloatWav (dir / "free.wav");
    // Guards the test itself: if synced and free sounded alike, the comparisons below would pass
    // even with the position ignored.
    ASSERT_GT (maxDifference (synced, free), 1e-3f);

    // With the map the output must match the synced render. Without it the same event is still
    // sent, but the plug-in cannot recognise its URIDs and must match the free render.
    for (const auto f : { Features::mapOnly, Features::none })
    {
        Host host (world(), f, 512);
        ASSERT_TRUE (host.ok());
        host.set ("model", 1.0f);
        host.set ("sync", 1.0f);
        host.set ("speed", 14.0f / 16.0f);
        host.activate();
        const auto output = host.process (input, 512, [&host] (size_t start) {
            // Sent once, before the first run; the remaining 93 of the 94 runs get empty
            // sequences, so the plug-in has to carry the position forward by itself.
            if (start == 0)
                host.sendPosition (133.0, 2.25);
        });
        EXPECT_LE (maxDifference (output, f == Features::none ? free : synced), 1e-6f) << (int) f;
    }
}

TEST (Lv2Transport, HostBypassFadesAsTheRenderersBypass)
{
    TempDir dir;
    const auto input = testSignal (48000);
    writeFloatWav (dir / "in.wav", input);
    // Host can change the enabled port only between runs, so both edges are multiples of the
    // block: 12032 is 47 * 256 and 30208 is 118 * 256.
    ASSERT_EQ (render (dir / "in.wav", dir / "out.wav", "--block 256 --bypass 12032:30208"), "");
    const auto expected = readFloatWav (dir / "out.wav");

    Host host (world(), Features::none);
    ASSERT_TRUE (host.ok());
    host.activate();
    const auto output = host.process (input, 256, [&host] (size_t start) { host.enabled = start >= 12032 && start < 30208 ? 0.0f : 1.0f; });
    EXPECT_LE (maxDifference (output, expected), 1e-6f);
    // The fade: the output leaves the effect gradually, and comes back to it.
    EXPECT_GT (std::abs (output.left[12040] - input.left[12040]), 1e-4f);
    // 7968 frames after the bypass begins, about 166 ms, the fade must be over and the output
    // equal to the input to the last bit.
    EXPECT_EQ (output.left[20000], input.left[20000]);
}

// A value changed by the host later is smoothed, as host automation is.
TEST (Lv2Transport, APortChangeIsTheRenderersAutomation)
{
    TempDir dir;
    const auto input = testSignal (48000);
    writeFloatWav (dir / "in.wav", input);
    // Frame 9600 is the start of a run (75 * 128), the one place where the callback below can
    // change a port.
    ASSERT_EQ (render (dir / "in.wav", dir / "out.wav", "--block 128 --depth 0.2 --set 9600:Depth=1 --set 9600:Model=3"), "");
    Host host (world(), Features::none);
    ASSERT_TRUE (host.ok());
    host.set ("depth", 0.2f);
    host.activate();
    const auto output = host.process (input, 128, [&host] (size_t start) {
        if (start == 9600)
        {
            host.set ("depth", 1.0f);
            host.set ("model", 3.0f);
        }
    });
    EXPECT_LE (maxDifference (output, readFloatWav (dir / "out.wav")), 1e-6f);
}

//==============================================================================
// Bad input: the plug-in keeps running with valid values.
TEST (Lv2BadInput, UnconnectedPortsAndValuesOutOfRange)
{
    TempDir dir;
    const auto input = testSignal (12000);
    writeFloatWav (dir / "in.wav", input);
    ASSERT_EQ (render (dir / "in.wav", dir / "out.wav", "--block 100 --model MF12 --color 0 --depth 1"), "");
    const auto expected = readFloatWav (dir / "out.wav");

    Host host (world(), Features::none);
    ASSERT_TRUE (host.ok());
    // Each wrong value has its valid counterpart in the render above: 17 becomes 3 (MF12), -5
    // becomes 0, infinity becomes 1, and NaN leaves the speed default, which the render does not
    // set either.
    host.set ("model", 17.0f);
    host.set ("color", -5.0f);
    host.set ("depth", INFINITY);
    host.set ("speed", NAN); // keeps the default
    host.activate();
    EXPECT_LE (maxDifference (host.process (input, 100), expected), 1e-6f);

    // Every port left unconnected, then only the audio: no crash, finite output.
    Host bare (world(), Features::mapOnly);
    ASSERT_TRUE (bare.ok());
    for (uint32_t p = 0; p < (uint32_t) numPorts; ++p)
        lilv_instance_connect_port (bare.instance, p, nullptr);
    bare.activate();
    // Three runs, each with more connected: nothing, then the left input and output, then both
    // sides. Both outputs are read only at the end.
    lilv_instance_run (bare.instance, 64);
    std::vector<float> l (64, 0.25f), r (64, 0.25f), ol (64), orr (64);
    lilv_instance_connect_port (bare.instance, inL, l.data());
    lilv_instance_connect_port (bare.instance, outL, ol.data());
    lilv_instance_run (bare.instance, 64);
    lilv_instance_connect_port (bare.instance, inR, r.data());
    lilv_instance_connect_port (bare.instance, outR, orr.data());
    lilv_instance_run (bare.instance, 64);
    for (size_t i = 0; i < 64; ++i)
        ASSERT_TRUE (std::isfinite (ol[i]) && std::isfinite (orr[i]));
}

// Sends a position before each run to a plug-in that was given no map. The output must equal that
// of a host without events sample for sample, hence 0 instead of a tolerance.
TEST (Lv2BadInput, AtomEventsWithoutAMapAndGarbageAtoms)
{
    const auto input = testSignal (4096);
    Host reference (world(), Features::none);
    ASSERT_TRUE (reference.ok());
    reference.activate();
    const auto expected = reference.process (input, 512);

    // The host maps URIDs for its events but gave the plug-in none.
    Host host (world(), Features::none);
    ASSERT_TRUE (host.ok());
    host.activate();
    const auto output = host.process (input, 512, [&host] (size_t start) {
        host.sendPosition (90.0, (double) start);
    });
    EXPECT_EQ (maxDifference (output, expected), 0.0f);

    // With a map: a sequence of a foreign type, an event past the run's end, and an atom that is not a sequence.
    Host mapped (world(), Features::mapOnly);
    ASSERT_TRUE (mapped.ok());
    mapped.activate();
    // The output is discarded; this part passes if the runs return. The two kinds of bad event go
    // into the second and third run, with normal empty runs around them.
    mapped.process (input, 512, [&mapped] (size_t start) {
        if (start == 512)
        {
            // Overwrites the type in the header that clearAtoms wrote. The next clearAtoms writes
            // a proper header again, so only this run is affected.
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (mapped.atoms.data());
            seq->atom.type = mapped.urids.map (LV2_ATOM__Float);
        }
        if (start == 1024)
        {
            LV2_Atom_Forge_Frame object;
            // Frame 100000 lies far outside the 512-frame run, and the tempo is text where a
            // number belongs, so one event tests two mistakes.
            lv2_atom_forge_frame_time (&mapped.forge, 100000);
            lv2_atom_forge_object (&mapped.forge, &object, 0, mapped.urids.map (LV2_TIME__Position));
            lv2_atom_forge_key (&mapped.forge, mapped.urids.map (LV2_TIME__beatsPerMinute));
            lv2_atom_forge_string (&mapped.forge, "fast", 4);
            lv2_atom_forge_pop (&mapped.forge, &object);
        }
    });
    SUCCEED();
}

// Atom events that do not fit their sequence, as a host routing another
// plug-in's faulty output could pass them on. The sequence ends against a page
// the process may not read, so any read past it faults; each run goes in a
// child process, where a fault fails the case instead of the whole binary.
// Whatever is malformed is ignored: the output is that of a run without events.
class GuardedBuffer
{
public:
    // `bytes` writable bytes that end where an unreadable page begins.
    explicit GuardedBuffer (size_t bytes)
    {
        const auto page = (size_t) sysconf (_SC_PAGESIZE);
        // Rounds up to whole pages and adds one for the guard. With 4096-byte pages, 24 bytes take
        // 8192: the guard starts at 4096 and data at 4096 - 24 = 4072, so the byte after the last
        // one is unreadable.
        length = (bytes + page - 1) / page * page + page;
        auto* base = mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            return;
        start = static_cast<uint8_t*> (base);
        mprotect (start + length - page, page, PROT_NONE);
        data = start + length - page - bytes;
    }
    ~GuardedBuffer()
    {
        if (start != nullptr)
            munmap (start, length);
    }
    GuardedBuffer (const GuardedBuffer&) = delete;
    GuardedBuffer& operator= (const GuardedBuffer&) = delete;

    uint8_t* data = nullptr;

private:
    uint8_t* start = nullptr;
    size_t length = 0;
};

// The words are built by a function rather than stored, because the URIDs exist only once a host's
// map has handed them out.
struct AtomCase
{
    const char* name;
    // The sequence as 32-bit words, from its atom header on, given the URIDs.
    std::vector<uint32_t> (*words) (UridMap&);
};

void PrintTo (const AtomCase& c, std::ostream* os) { *os << c.name; }

// A sequence atom of the words that follow (its body: unit, padding, events).
std::vector<uint32_t> sequenceOf (UridMap& u, std::vector<uint32_t> body)
{
    // The size field counts all that follows the eight-byte atom header: unit and padding (8) plus
    // the events. A lone event header of four words gives 16 + 8 = 24.
    std::vector<uint32_t> words { (uint32_t) (body.size() * 4), u.map (LV2_ATOM__Sequence), 0, 0 };
    words[0] += 8;
    words.insert (words.end(), body.begin(), body.end());
    return words;
}

// An event header at frame 0 with a body atom of `size` bytes and `type`.
std::vector<uint32_t> eventHeader (uint32_t size, uint32_t type) { return { 0, 0, size, type }; }

template <typename... Parts>
std::vector<uint32_t> joined (Parts... parts)
{
    std::vector<uint32_t> all;
    (all.insert (all.end(), parts.begin(), parts.end()), ...);
    return all;
}

const AtomCase atomCases[] = {
    { "NoSequenceBody", [] (UridMap& u) { return std::vector<uint32_t> { 0, u.map (LV2_ATOM__Sequence) }; } },
    { "EventBodyPastTheSequence", [] (UridMap& u) {
          // The event claims a 64-byte body, yet the sequence ends right after its header.
          auto w = sequenceOf (u, eventHeader (64, u.map (LV2_ATOM__Object)));
          return w;
      } },
    { "ObjectOfBodySizeZero", [] (UridMap& u) { return sequenceOf (u, eventHeader (0, u.map (LV2_ATOM__Object))); } },
    { "ObjectShorterThanItsHeader", [] (UridMap& u) {
          // Four bytes of an object whose header needs eight; the sequence ends there.
          return sequenceOf (u, joined (eventHeader (4, u.map (LV2_ATOM__Object)), std::vector<uint32_t> { 0 }));
      } },
    { "PropertyHeaderCutShort", [] (UridMap& u) {
          // Of the 16 bytes, 8 are the object's own header and 8 the property's key and context. A
          // full property header is 16 bytes, so its value's size and type are cut off.
          return sequenceOf (u, joined (eventHeader (16, u.map (LV2_ATOM__Object)),
                                        std::vector<uint32_t> { 0, u.map (LV2_TIME__Position), u.map (LV2_TIME__beatsPerMinute), 0 }));
      } },
    { "PropertyValuePastTheObject", [] (UridMap& u) {
          // Here the property header is complete and the object's 24 bytes end with it, while it
          // announces an 8-byte double that would start just past the end.
          return sequenceOf (u, joined (eventHeader (24, u.map (LV2_ATOM__Object)),
                                        std::vector<uint32_t> { 0, u.map (LV2_TIME__Position), u.map (LV2_TIME__beatsPerMinute), 0,
                                                                8, u.map (LV2_ATOM__Double) }));
      } },
};

class Lv2MalformedAtoms : public ::testing::TestWithParam<AtomCase> {};

// Compares a run with a malformed sequence against a run with none. The instance is prepared in
// the parent, plays in a forked child, and the child reports through its exit status.
TEST_P (Lv2MalformedAtoms, AreIgnoredWithoutReadingPastTheSequence)
{
    const auto& c = GetParam();
    const auto input = testSignal (1024);
    constexpr int block = 512;
    // Synced, so a position read from the malformed events would change the sound.
    const auto prepare = [] (Host& h) {
        h.set ("model", 1.0f);
        h.set ("sync", 1.0f);
        h.activate();
    };
    Host reference (world(), Features::mapOnly, block);
    ASSERT_TRUE (reference.ok());
    prepare (reference);
    const auto expected = reference.process (input, block);

    Host host (world(), Features::mapOnly, block);
    ASSERT_TRUE (host.ok());
    prepare (host);
    // Built from this host's own map, the one the plug-in was given, so the type ids mean the same
    // to both.
    const auto words = c.words (host.urids);
    // The sequence's own size: what its header claims, as a host fills it in.
    const size_t bytes = 8 + words[0];
    // The copy below reads this many bytes from the words. The EventBodyPastTheSequence case has 8
    // words: a claimed size of 24 plus 8 is 32 bytes, exactly their length.
    ASSERT_LE (bytes, words.size() * 4);
    GuardedBuffer atoms (bytes);
    ASSERT_NE (atoms.data, nullptr);
    std::memcpy (atoms.data, words.data(), bytes);

    // The child receives its own copy of the instance and of the guarded mapping, protection
    // included. What it plays does not change the parent's host.
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // The first run with the malformed sequence, the second with none.
        Audio out { std::vector<float> (input.frames()), std::vector<float> (input.frames()) };
        for (size_t start = 0; start < input.frames(); start += block)
        {
            // The ports point straight into the signal, which needs the const_cast because the
            // port takes a non-const pointer. Two runs of 512 cover the 1024 frames.
            lilv_instance_connect_port (host.instance, inL, const_cast<float*> (input.left.data()) + start);
            lilv_instance_connect_port (host.instance, inR, const_cast<float*> (input.right.data()) + start);
            lilv_instance_connect_port (host.instance, outL, out.left.data() + start);
            lilv_instance_connect_port (host.instance, outR, out.right.data() + start);
            lilv_instance_connect_port (host.instance, controlPort, start == 0 ? (void*) atoms.data : nullptr);
            lilv_instance_run (host.instance, block);
        }
        // _exit ends the child without running exit handlers or flushing the parent's buffered
        // output a second time, and keeps it from going on with the test binary's other tests. 3
        // means that the sound differed.
        _exit (maxDifference (out, expected) == 0.0f ? 0 : 3);
    }
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child still runs. The loop sleeps 10 ms a turn, so
    // 6000 turns make the minute.
    for (int waited = 0; waitpid (child, &status, WNOHANG) == 0; ++waited)
    {
        if (waited == 6000) // a hang guard, a minute
        {
            kill (child, SIGKILL);
            // Waits for the killed child so that no zombie is left and status says SIGKILL, which
            // the check below reports as a failure.
            waitpid (child, &status, 0);
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    if (WIFSIGNALED (status))
        ADD_FAILURE() << c.name << ": the run was killed by signal " << WTERMSIG (status);
    else
        EXPECT_EQ (WEXITSTATUS (status), 0) << c.name << ": the output differs from a run without events";
}

INSTANTIATE_TEST_SUITE_P (Cases, Lv2MalformedAtoms, ::testing::ValuesIn (atomCases));

//==============================================================================
// State through lilv, as hosts save and restore sessions.
class Lv2State : public ::testing::Test
{
protected:
    // lilv asks the callback for the port values and the plug-in for its own state. The callback
    // has no captures, as a C function pointer requires, and gets the Host through data. The
    // caller frees the result.
    LilvState* save (Host& host)
    {
        return lilv_state_new_from_instance (
            world().plugin, host.instance, &host.urids.mapFeatureData, nullptr, nullptr, nullptr, nullptr,
            [] (const char* symbol, void* data, uint32_t* size, uint32_t* type) -> const void* {
                auto* h = static_cast<Host*> (data);
                for (int i = 0; i < numControls; ++i)
                    if (std::strcmp (symbol, controlSymbols[i]) == 0)
                    {
                        *size = sizeof (float);
                        *type = h->urids.map (LV2_ATOM__Float);
                        return &h->controls[(size_t) i];
                    }
                *size = 0;
                *type = 0;
                return nullptr;
            },
            &host, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, host.features.data());
    }

    // Ports first, then the state, as lilv does.
    static void restore (Host& host, const LilvState* state)
    {
        lilv_state_restore (state, host.instance,
                            [] (const char* symbol, void* data, const void* value, uint32_t size, uint32_t) {
                                auto* h = static_cast<Host*> (data);
                                // Takes only values the size of a float. Symbols that are not
                                // among the seven are ignored, so a session with other port names
                                // leaves the controls as they were.
                                if (size == sizeof (float))
                                    for (int i = 0; i < numControls; ++i)
                                        if (std::strcmp (symbol, controlSymbols[i]) == 0)
                                            std::memcpy (&h->controls[(size_t) i], value, sizeof (float));
                            },
                            &host, 0, host.features.data());
    }

    static std::string text (Host& host, const LilvState* state)
    {
        char* s = lilv_state_to_string (world().world, &host.urids.mapFeatureData, &host.urids.unmapFeatureData, state,
                                        "urn:vorlen:test", nullptr);
        std::string t = s != nullptr ? s : "";
        lilv_free (s);
        return t;
    }
};

// Nothing is run between restoring and activating, so the saved values must hold from the first
// sample. Equality is exact: both instances are the same code with the same values.
TEST_F (Lv2State, ASavedSessionRestoresFromItsFirstSample)
{
    const auto input = testSignal (9000);
    Host first (world(), Features::mapAndOptions, 256);
    ASSERT_TRUE (first.ok());
    first.set ("model", 3.0f);
    first.set ("depth", 0.95f);
    first.set ("sync", 1.0f);
    first.activate();
    const auto expected = first.process (input, 256);
    auto* state = save (first);
    ASSERT_NE (state, nullptr);

    Host second (world(), Features::mapAndOptions, 256);
    ASSERT_TRUE (second.ok());
    restore (second, state);
    EXPECT_EQ (second.controls[1], 3.0f);
    second.activate();
    EXPECT_EQ (maxDifference (second.process (input, 256), expected), 0.0f);
    lilv_state_free (state);
}

// pluginval's state check, as a host through lilv: random values, saved,
// other random values, restored (ports, then state): every value is back, in
// the ports and in the plug-in's own block.
TEST_F (Lv2State, RandomValuesRestore)
{
    const auto input = testSignal (512);
    uint32_t seed = 2024;
    const auto random = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // 24 bits fit a float exactly, so the result stays below 1 and random() * 4 cut to an
        // integer gives 0 to 3. The fixed seed makes a failure repeatable.
        return (float) (seed >> 8) / (float) (1u << 24);
    };
    const auto randomise = [&random] (Host& h) {
        h.set ("on", random() < 0.5f ? 0.0f : 1.0f);
        h.set ("model", (float) (int) (random() * 4.0f));
        for (const char* s : { "color", "spread", "depth", "speed" })
            h.set (s, random());
        h.set ("sync", random() < 0.5f ? 0.0f : 1.0f);
    };
    Host host (world(), Features::mapOnly);
    ASSERT_TRUE (host.ok());
    host.activate();
    for (int round = 0; round < 10; ++round)
    {
        randomise (host);
        // The plug-in reads the ports when it runs, so a run has to follow the change before save
        // can find the values in the plug-in's block.
        host.process (input, 256);
        auto* saved = save (host);
        ASSERT_NE (saved, nullptr);
        const auto values = host.controls;
        randomise (host);
        host.process (input, 256);
        restore (host, saved);
        EXPECT_EQ (host.controls, values) << round;
        // This run comes between restoring and saving again, so a plug-in that let old port values
        // win over the restored state would be caught.
        host.process (input, 256);
        auto* again = save (host);
        EXPECT_TRUE (lilv_state_equals (saved, again)) << round << "\n" << text (host, saved) << "\n" << text (host, again);
        lilv_state_free (again);
        lilv_state_free (saved);
    }
}

// A session of Vorlen 1.0's LV2: its own port symbols, and the block as the
// framework stored it. The values are those of the block.
TEST_F (Lv2State, AVersionOneSessionRestoresUnchanged)
{
    TempDir dir;
    const auto input = testSignal (12000);
    writeFloatWav (dir / "in.wav", input);
    // The block the 1.0 session holds, and what the renderer makes of it.
    const std::string session = std::string (VORLEN_TEST_DATA_DIR) + "/lv2-session-1.0.ttl";
    std::ifstream f (session);
    const std::string ttl ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE (ttl.empty()) << session;
    ASSERT_EQ (render (dir / "in.wav", dir / "out.wav", "--block 256 --state '" VORLEN_TEST_DATA_DIR "/lv2-session-1.0.block'"), "");
    const auto expected = readFloatWav (dir / "out.wav");

    Host host (world(), Features::mapAndOptions, 256);
    ASSERT_TRUE (host.ok());
    auto* state = lilv_state_new_from_string (world().world, &host.urids.mapFeatureData, ttl.c_str());
    ASSERT_NE (state, nullptr);
    restore (host, state);
    host.activate();
    const auto difference = maxDifference (host.process (input, 256), expected);
    std::printf ("1.0 session restored: max difference from vorlen-render --state %g\n", (double) difference);
    EXPECT_LE (difference, 1e-6f);

    // Saved again, it is a session of this version with the same block.
    auto* again = save (host);
    ASSERT_NE (again, nullptr);
    // Captures the quoted text of the block. The same pattern is applied to the old session and
    // the new one, and the captured texts must be identical.
    const std::regex block ("vorlen:StateString>\\s+\"([^\"]+)\"");
    std::smatch before, after;
    const auto savedText = text (host, again);
    ASSERT_TRUE (std::regex_search (ttl, before, block));
    ASSERT_TRUE (std::regex_search (savedText, after, block)) << savedText;
    EXPECT_EQ (after[1].str(), before[1].str());
    lilv_state_free (again);
    lilv_state_free (state);
}

TEST_F (Lv2State, WrongTypeAndDamagedTextChangeNothing)
{
    const auto input = testSignal (4096);
    Host host (world(), Features::mapOnly);
    ASSERT_TRUE (host.ok());
    host.set ("model", 2.0f);
    host.activate();
    host.process (input, 512);
    auto* saved = save (host);
    ASSERT_NE (saved, nullptr);
    const auto good = text (host, saved);

    // The groups are the statement up to the quote, the size and the data. Each replacement below
    // puts the first back and spoils what follows.
    const std::regex value ("(vorlen:StateString>\\s+)\"([0-9]+)\\.([^\"]*)\"");
    std::smatch m;
    ASSERT_TRUE (std::regex_search (good, m, value)) << good;
    const std::string damaged[] = {
        std::regex_replace (good, value, "$1\"$2.$3!!!\""),                    // characters outside the alphabet
        std::regex_replace (good, value, "$1\"999999.$3\""),                   // a size beyond the text
        std::regex_replace (good, value, "$1\"$2.\""),                         // nothing after the size
        std::regex_replace (good, value, "$1\"\""),                            // empty
        std::regex_replace (good, value, "$1\"$2.$3\"^^<http://lv2plug.in/ns/ext/atom#Int>"), // wrong type
        std::regex_replace (good, value, "$1 42"),                              // a number
    };
    for (const auto& t : damaged)
    {
        auto* state = lilv_state_new_from_string (world().world, &host.urids.mapFeatureData, t.c_str());
        if (state == nullptr)
            continue; // lilv itself refuses the text
        host.set ("model", 2.0f);
        restore (host, state);
        lilv_state_free (state);
        host.process (input, 512);
        auto* after = save (host);
        ASSERT_NE (after, nullptr);
        // Compared with the first save each time. The host is not rebuilt between texts, so damage
        // done by one could also show in those after it.
        EXPECT_TRUE (lilv_state_equals (saved, after)) << t << "\n" << text (host, after);
        lilv_state_free (after);
    }
    lilv_state_free (saved);
}

// The framework's base64 form of 1.0: "<size>.<six bits per character, lowest bits first>".
std::string frameworkBase64 (const std::vector<char>& bytes)
{
    static const char table[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    // Eight bits per byte, rounded up to whole groups of six: 3 bytes give (24 + 5) / 6 = 4
    // characters, 4 bytes give 37 / 6 = 6.
    const size_t numChars = ((bytes.size() << 3) + 5) / 6;
    std::string out = std::to_string (bytes.size()) + ".";
    for (size_t i = 0; i < numChars; ++i)
    {
        int v = 0;
        for (int b = 0; b < 6; ++b)
        {
            const size_t bit = i * 6 + (size_t) b;
            // Bits past the end count as zero. The single byte 1 becomes "1.A.": bit 0 gives index
            // 1, the letter A, and the second character is index 0, the dot.
            if (bit / 8 < bytes.size() && ((uint8_t) bytes[bit / 8] >> (bit % 8)) & 1)
                v |= 1 << b;
        }
        out += table[v];
    }
    return out;
}

// Puts each hostile block into a good session saved from this host and restores it while the
// instance is active. Port values and block must come out as they were before.
TEST_F (Lv2State, HostileBlocksChangeNothing)
{
    const auto input = testSignal (1024);
    Host host (world(), Features::mapOnly);
    ASSERT_TRUE (host.ok());
    host.set ("model", 3.0f);
    host.set ("color", 0.25f);
    host.activate();
    host.process (input, 512);
    auto* before = save (host);
    ASSERT_NE (before, nullptr);
    const auto good = text (host, before);
    const std::regex value ("\"[0-9]+\\.[A-Za-z0-9+.]*\"");
    // Without a match regex_replace would hand back the good text unchanged and the loop would
    // show nothing.
    ASSERT_TRUE (std::regex_search (good, value));

    for (auto& [what, bytes] : vorlen::hosting::hostileBlocks())
    {
        auto* hostile = lilv_state_new_from_string (world().world, &host.urids.mapFeatureData,
                                                    std::regex_replace (good, value, "\"" + frameworkBase64 (bytes) + "\"").c_str());
        // The text form is valid here and only the bytes inside are bad, so lilv has to accept it;
        // the plug-in is the one to refuse.
        ASSERT_NE (hostile, nullptr) << what;
        restore (host, hostile);
        lilv_state_free (hostile);
        host.process (input, 512);
        auto* after = save (host);
        EXPECT_TRUE (lilv_state_equals (before, after)) << what << "\n" << text (host, after);
        lilv_state_free (after);
    }
    lilv_state_free (before);
}

//==============================================================================
// Deactivate and activate, as hosts do on a new block size or sample rate.
// What a restore set survives any number of cycles; a port the host changes,
// while deactivated too, applies at the next run. Each activation plays as
// vorlen-render from the same values, and a save holds what plays.

// The framework's base64 form back to bytes: "<size>.<six bits per character, lowest first>".
std::vector<char> fromFrameworkBase64 (const std::string& text)
{
    static const std::string table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto dot = text.find ('.');
    if (dot == std::string::npos)
        return {};
    // The number before the dot fixes the length, and the bytes start at zero because the loop
    // below only sets bits. Text without a dot gives no bytes.
    std::vector<char> bytes ((size_t) std::stoul (text.substr (0, dot)));
    size_t bit = 0;
    for (size_t i = dot + 1; i < text.size(); ++i)
    {
        const auto v = table.find (text[i]);
        // A character outside the table is skipped without advancing the bit position. Bits beyond
        // the stated length are dropped, such as the last four of the twelve in "1.A.".
        for (int b = 0; b < 6 && v != std::string::npos; ++b, ++bit)
            if (bit / 8 < bytes.size() && ((v >> b) & 1) != 0)
                bytes[bit / 8] = (char) (bytes[bit / 8] | (1 << (bit % 8)));
    }
    return bytes;
}

// The parameter values a saved session's block holds, by parameter ID.
std::map<std::string, float> blockValues (const std::string& sessionText)
{
    std::map<std::string, float> values;
    std::smatch m;
    // No block in the text gives an empty map, which the caller's size check then reports.
    if (! std::regex_search (sessionText, m, std::regex ("vorlen:StateString>\\s+\"([^\"]+)\"")))
        return values;
    const auto bytes = fromFrameworkBase64 (m[1].str());
    const std::string xml (bytes.begin(), bytes.end());
    const std::regex param ("<PARAM id=\"([A-Za-z]+)\" value=\"([^\"]+)\"");
    for (auto it = std::sregex_iterator (xml.begin(), xml.end(), param); it != std::sregex_iterator(); ++it)
        values[(*it)[1].str()] = std::stof ((*it)[2].str());
    return values;
}

std::string versionOneSession()
{
    std::ifstream f (VORLEN_TEST_DATA_DIR "/lv2-session-1.0.ttl");
    return std::string ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
}

// The values of the 1.0 session's block, in port order.
const float versionOneValues[numControls] = { 1.0f, 2.0f, 0.35f, 0.6f, 0.85f, 0.42f, 0.0f };

struct LifecycleCase
{
    const char* name;
    bool portsWithState;         // the host sets the ports to the session's values as well
    float depthWhileDeactivated; // the port changed after the first run; NaN: no change
    bool portsConnectedLater = false; // the state restored before the control ports are connected
};

void PrintTo (const LifecycleCase& c, std::ostream* os) { *os << c.name; }

// Lv2State already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class Lv2Lifecycle : public Lv2State, public ::testing::WithParamInterface<LifecycleCase> {};

// Restores the 1.0 session, then plays it over four activations and finally reads the values back
// from a save. The first must sound like the session, the later ones like the session with the
// changed port, if the case has one.
TEST_P (Lv2Lifecycle, ARestoredSessionSurvivesReactivation)
{
    const auto c = GetParam();
    // NaN marks a case without a change, and needs isnan because NaN compares unequal even to
    // itself.
    const bool portChanged = ! std::isnan (c.depthWhileDeactivated);
    TempDir dir;
    const auto input = testSignal (6000);
    writeFloatWav (dir / "in.wav", input);
    const std::string state = "--block 256 --state '" VORLEN_TEST_DATA_DIR "/lv2-session-1.0.block'";
    ASSERT_EQ (render (dir / "in.wav", dir / "session.wav", state), "");
    // The expected sound after the change is the session with nothing but the depth replaced, so a
    // port change must not bring back other port values.
    if (portChanged)
        ASSERT_EQ (render (dir / "in.wav", dir / "changed.wav", state + " --depth " + std::to_string (c.depthWhileDeactivated)), "");
    const auto session = readFloatWav (dir / "session.wav");
    const auto changed = portChanged ? readFloatWav (dir / "changed.wav") : session;

    Host host (world(), Features::mapAndOptions, 256);
    ASSERT_TRUE (host.ok());
    if (c.portsWithState)
        for (int i = 0; i < numControls; ++i)
            host.controls[(size_t) i] = versionOneValues[i];
    auto* state1 = lilv_state_new_from_string (world().world, &host.urids.mapFeatureData, versionOneSession().c_str());
    ASSERT_NE (state1, nullptr);
    // Null pointers undo the connections the Host constructor made. The flag in the loop condition
    // makes both loops idle in other cases.
    for (uint32_t i = 0; c.portsConnectedLater && i < (uint32_t) numControls; ++i)
        lilv_instance_connect_port (host.instance, onPort + i, nullptr);
    restore (host, state1);
    lilv_state_free (state1);
    // Connecting a port does not count as a change by the host: in this case the controls were not
    // set to the session's values, and the first activation must still sound like the session.
    for (uint32_t i = 0; c.portsConnectedLater && i < (uint32_t) numControls; ++i)
        lilv_instance_connect_port (host.instance, onPort + i, &host.controls[i]);

    host.activate();
    EXPECT_LE (maxDifference (host.process (input, 256), session), 1e-6f) << "first activation";
    for (int activation = 2; activation <= 4; ++activation)
    {
        host.deactivate();
        // The port is changed once, between the first and second activation. The third and fourth
        // check that the new value lasts without being set again.
        if (activation == 2 && portChanged)
            host.set ("depth", c.depthWhileDeactivated);
        host.activate();
        EXPECT_LE (maxDifference (host.process (input, 256), changed), 1e-6f) << "activation " << activation;
    }

    auto* again = save (host);
    ASSERT_NE (again, nullptr);
    const auto saved = blockValues (text (host, again));
    lilv_state_free (again);
    const std::map<std::string, float> expected { { "On", 1.0f }, { "Model", 2.0f }, { "Color", 0.35f }, { "Spread", 0.6f },
        { "Depth", portChanged ? c.depthWhileDeactivated : 0.85f }, { "Speed", 0.42f }, { "Sync", 0.0f } };
    // Stops on a wrong count, because at() below throws for an ID that is not there.
    ASSERT_EQ (saved.size(), expected.size());
    for (const auto& [id, value] : expected)
        EXPECT_NEAR (saved.at (id), value, 1e-6f) << id;
}

INSTANTIATE_TEST_SUITE_P (Cases, Lv2Lifecycle, ::testing::Values (
    LifecycleCase { "StateOnly", false, NAN },
    LifecycleCase { "PortsAndState", true, NAN },
    LifecycleCase { "PortChangedWhileDeactivated", false, 0.2f },
    LifecycleCase { "PortsAndStateThenPortChanged", true, 0.2f },
    LifecycleCase { "StateBeforeThePortsAreConnected", false, NAN, true }));

//==============================================================================
// The factory bank as hosts list and load it through lilv: each preset sets the
// seven ports, and plays as vorlen-render's --preset with the same name.
class Lv2Presets : public Lv2State
{
protected:
    // The bank's presets in the bundle, by label.
    static std::map<std::string, const LilvNode*> byLabel (const LilvNodes* presets)
    {
        // The map holds pointers into presets, so the collection must not be freed while the
        // result is in use.
        std::map<std::string, const LilvNode*> found;
        auto* label = lilv_new_uri (world().world, LILV_NS_RDFS "label");
        LILV_FOREACH (nodes, i, presets)
        {
            const auto* preset = lilv_nodes_get (presets, i);
            lilv_world_load_resource (world().world, preset);
            if (auto* name = lilv_world_get (world().world, preset, label, nullptr))
            {
                // Two presets with one label would share an entry, and the count in the test below
                // would come out too low.
                found[lilv_node_as_string (name)] = preset;
                lilv_node_free (name);
            }
        }
        lilv_node_free (label);
        return found;
    }

    // The presets are the resources that name this plug-in and have the preset class. The caller
    // frees the collection.
    static LilvNodes* bundlePresets()
    {
        auto* presetClass = lilv_new_uri (world().world, LV2_PRESETS__Preset);
        auto* presets = lilv_plugin_get_related (world().plugin, presetClass);
        lilv_node_free (presetClass);
        return presets;
    }
};

// Checks each factory preset three ways: it can be found by label, it sets the seven ports to the
// table's values, and it sounds like the renderer's preset of that name. A fresh Host per preset
// keeps one from affecting the next.
TEST_F (Lv2Presets, EveryFactoryPresetLoadsAsTheRenderersPreset)
{
    using vorlen::presets::factoryPresets;
    auto* presets = bundlePresets();
    ASSERT_NE (presets, nullptr);
    const auto labels = byLabel (presets);
    // Together with the lookup of each name below, the equal count also rules out presets in the
    // bundle that the factory table does not have.
    EXPECT_EQ (labels.size(), factoryPresets.size());

    const auto input = testSignal (9000);
    TempDir dir;
    writeFloatWav (dir / "in.wav", input);
    for (const auto& preset : factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        const auto it = labels.find (preset.name);
        ASSERT_NE (it, labels.end());
        Host host (world(), Features::mapAndOptions, 256);
        ASSERT_TRUE (host.ok());
        auto* state = lilv_state_new_from_world (world().world, &host.urids.mapFeatureData, it->second);
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (lilv_state_get_num_properties (state), 0u); // port values only, the form every host reads
        restore (host, state);
        lilv_state_free (state);

        const float values[numControls] = { preset.on, preset.model, preset.color, preset.spread,
                                             preset.depth, preset.speed, preset.sync };
        for (int i = 0; i < numControls; ++i)
            EXPECT_EQ (host.controls[(size_t) i], values[i]) << controlSymbols[i];

        host.activate();
        const auto played = host.process (input, 256);
        ASSERT_EQ (render (dir / "in.wav", dir / "out.wav", std::string ("--block 256 --preset '") + preset.name + "'"), "");
        EXPECT_LE (maxDifference (played, readFloatWav (dir / "out.wav")), 1e-6f);
    }
    lilv_nodes_free (presets);
}

// A preset written by hand or by another tool: a value out of range is
// clamped, and a port it leaves out keeps the value it had.
TEST_F (Lv2Presets, OutOfRangeAndMissingValuesLeaveAValidInstance)
{
    Host host (world(), Features::mapAndOptions, 256);
    ASSERT_TRUE (host.ok());
    // Neither symbol occurs in the preset text, so both values have to be there after restoring
    // and be heard in the output.
    host.set ("model", 2.0f);
    host.set ("color", 0.3f);
    const std::string text = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                             "<urn:vorlen:test:odd> a pset:Preset ; lv2:appliesTo <" VORLEN_LV2_URI "> ;\n"
                             "    lv2:port [ lv2:symbol \"depth\" ; pset:value 7.0 ] ,\n"
                             "             [ lv2:symbol \"speed\" ; pset:value -3.0 ] .\n";
    auto* state = lilv_state_new_from_string (world().world, &host.urids.mapFeatureData, text.c_str());
    ASSERT_NE (state, nullptr);
    restore (host, state);
    lilv_state_free (state);
    EXPECT_EQ (host.controls[1], 2.0f);
    EXPECT_EQ (host.controls[2], 0.3f);

    const auto input = testSignal (6000);
    TempDir dir;
    writeFloatWav (dir / "in.wav", input);
    host.activate();
    const auto played = host.process (input, 256);
    // Depth 7.0 has to play as 1 and speed -3.0 as 0, the ends of their range. Model and color are
    // the ones set before the preset.
    ASSERT_EQ (render (dir / "in.wav", dir / "out.wav", "--block 256 --model BIPHA --color 0.3 --depth 1 --speed 0"), "");
    EXPECT_LE (maxDifference (played, readFloatWav (dir / "out.wav")), 1e-6f);
}


//==============================================================================
// Debian's lv2apply: no features at all, one frame per run, values with -c.
class Lv2Apply : public ::testing::TestWithParam<ModelCase> {};

TEST_P (Lv2Apply, EachModelIsTheRenderersOneFrameBlocks)
{
    const auto c = GetParam();
    TempDir dir;
    writeFloatWav (dir / "in.wav", testSignal (9600));
    // The renderer takes blocks of one frame to split the sound as lv2apply does. Values not named
    // here are left at their defaults on both sides.
    ASSERT_EQ (render (dir / "in.wav", dir / "out.wav", std::string ("--block 1 --model ") + c.name + " --depth 0.8 --speed 0.6"), "");
    // LV2_PATH points at the folder that holds the bundle, so lv2apply's own lilv looks for
    // plug-ins there. The int conversion writes a model as 2, not 2.000000.
    const std::string command = "LV2_PATH='" VORLEN_LV2_BUNDLE "/..' " VORLEN_LV2APPLY " -i '" + (dir / "in.wav") + "' -o '" + (dir / "apply.wav")
                              + "' -c model " + std::to_string ((int) c.value) + " -c depth 0.8 -c speed 0.6 " VORLEN_LV2_URI " > /dev/null 2>&1";
    ASSERT_EQ (std::system (command.c_str()), 0) << command;
    const auto difference = maxDifference (readFloatWav (dir / "apply.wav"), readFloatWav (dir / "out.wav"));
    std::printf ("lv2apply vs vorlen-render --block 1, %s: max difference %g\n", c.name, (double) difference);
    EXPECT_LE (difference, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P (Cases, Lv2Apply, ::testing::Values (
    ModelCase { "STONE", 0.0f }, ModelCase { "DPLUS", 1.0f }, ModelCase { "BIPHA", 2.0f }, ModelCase { "MF12", 3.0f }));
} // namespace
