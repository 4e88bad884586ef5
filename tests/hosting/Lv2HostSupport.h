/*
 * Gives the LV2 tests one way to compare sound. testSignal makes a repeatable input, writeFloatWav
 * hands it to a command-line tool, readFloatWav takes the result back, and maxDifference reduces
 * two recordings to one number. Host plays the same input through the plug-in: its constructor
 * instantiates and connects the ports, the caller sets values and activates, and process then runs
 * it block by block. Host borrows a World, which must outlive it, and owns the URID map, option
 * values and port buffers that the instance holds pointers to.
 */
#pragma once

// What the LV2 tests share: float WAV files for vorlen-render and lv2apply,
// a test signal, a URID map, and a lilv host for the built bundle.

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace vorlen::lv2test
{
constexpr double sampleRate = 48000.0;

// Port indices of the bundle.
enum : uint32_t
{
    // The seven controls sit together from onPort (4) to syncPort (10), so control i is port
    // onPort + i. The values must equal the indices in the bundle's Turtle data; numPorts, last,
    // comes out as 15.
    inL, inR, outL, outR,
    onPort, modelPort, colourPort, spreadPort, depthPort, speedPort, syncPort,
    enabledPort, freeWheelPort, latencyPort, controlPort, numPorts
};
constexpr int numControls = 7;
// Same order as the enum from onPort on: one index serves this array, Host::controls and the port
// number, e.g. "depth" is 4 here and port 8 there.
inline const char* const controlSymbols[numControls] = { "on", "model", "color", "spread", "depth", "speed", "sync" };

struct Audio
{
    std::vector<float> left, right;
    size_t frames() const { return left.size(); }
};

inline void writeFloatWav (const std::string& path, const Audio& audio)
{
    const auto frames = (uint32_t) audio.frames();
    const uint32_t dataBytes = frames * 8;
    std::ofstream f (path, std::ios::binary);
    const auto u32 = [&f] (uint32_t v) { f.write (reinterpret_cast<const char*> (&v), 4); };
    const auto u16 = [&f] (uint16_t v) { f.write (reinterpret_cast<const char*> (&v), 2); };
    f.write ("RIFF", 4);
    // The RIFF size leaves out its own eight bytes: 4 for "WAVE", 26 for the format chunk (8 +
    // 18), 12 for the fact chunk, 8 for the data header, then the samples. 100 frames give 50 +
    // 800 = 850.
    u32 (4 + 26 + 12 + 8 + dataBytes);
    f.write ("WAVEfmt ", 8);
    u32 (18);
    u16 (3);
    u16 (2);
    u32 ((uint32_t) sampleRate);
    u32 ((uint32_t) sampleRate * 8);
    u16 (8);
    u16 (32);
    u16 (0);
    f.write ("fact", 4);
    u32 (4);
    u32 (frames);
    f.write ("data", 4);
    u32 (dataBytes);
    for (size_t i = 0; i < audio.frames(); ++i)
    {
        f.write (reinterpret_cast<const char*> (&audio.left[i]), 4);
        f.write (reinterpret_cast<const char*> (&audio.right[i]), 4);
    }
}

// A stereo 32-bit float WAV; empty when it is not one.
inline Audio readFloatWav (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
    const auto u32 = [&bytes] (size_t at) { uint32_t v; std::memcpy (&v, bytes.data() + at, 4); return v; };
    const auto u16 = [&bytes] (size_t at) { uint16_t v; std::memcpy (&v, bytes.data() + at, 2); return v; };

    Audio audio;
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return audio;
    bool stereoFloat = false;
    // Steps from chunk to chunk. Bodies are padded to an even length, so a size of 5 advances by 8
    // + 6 = 14 bytes.
    for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + ((u32 (at + 4) + 1) & ~1u))
    {
        const std::string id (bytes.data() + at, 4);
        const size_t size = u32 (at + 4);
        if (at + 8 + size > bytes.size())
            break;
        // The format must come before the data, or the data is passed over. 0xfffe is the
        // extensible tag, accepted beside plain float.
        if (id == "fmt ")
            stereoFloat = (u16 (at + 8) == 3 || u16 (at + 8) == 0xfffe) && u16 (at + 10) == 2 && u16 (at + 22) == 32;
        if (id == "data" && stereoFloat)
            for (size_t i = 0; i + 8 <= size; i += 8)
            {
                float l, r;
                std::memcpy (&l, bytes.data() + at + 8 + i, 4);
                std::memcpy (&r, bytes.data() + at + 8 + i + 4, 4);
                audio.left.push_back (l);
                audio.right.push_back (r);
            }
    }
    return audio;
}

// Tones and noise, different on each side, so every model's sweep shows.
inline Audio testSignal (size_t frames)
{
    Audio a;
    // The seed starts afresh in each call, so equal lengths give equal samples and separate tests
    // can compare their results.
    uint32_t seed = 12345;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (float) ((double) (seed >> 8) / (double) (1u << 24) * 2.0 - 1.0);
    };
    constexpr double twoPi = 6.283185307179586;
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / sampleRate;
        a.left.push_back ((float) (0.2 * std::sin (twoPi * 220.0 * t)) + 0.15f * noise());
        a.right.push_back ((float) (0.2 * std::sin (twoPi * 330.0 * t)) + 0.15f * noise());
    }
    return a;
}

// Largest sample difference. Different lengths or no frames count as infinite, so a render that
// produced nothing cannot pass as equal.
inline float maxDifference (const Audio& a, const Audio& b)
{
    if (a.frames() != b.frames() || a.frames() == 0)
        return INFINITY;
    float worst = 0.0f;
    for (size_t i = 0; i < a.frames(); ++i)
    {
        const float d = std::max (std::abs (a.left[i] - b.left[i]), std::abs (a.right[i] - b.right[i]));
        if (! (d <= worst)) // NaN counts as the worst
            worst = std::isnan (d) ? INFINITY : d;
    }
    return worst;
}

// A temporary folder, removed with the object.
struct TempDir
{
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/vorlen-lv2-XXXXXX";
        // mkdtemp writes the final name into the array. On failure the path stays empty and the
        // destructor removes nothing.
        path = mkdtemp (name) != nullptr ? name : "";
    }
    ~TempDir()
    {
        if (! path.empty())
            std::system (("rm -rf '" + path + "'").c_str());
    }
    std::string operator/ (const std::string& file) const { return path + "/" + file; }
};

#ifdef VORLEN_RENDER_TOOL
// Returns an empty string on success and the failed command otherwise, so that a comparison with
// "" prints the command. The options go to the shell as they are; values with spaces need their
// own quotes.
inline std::string render (const std::string& in, const std::string& out, const std::string& options)
{
    const std::string command = "'" VORLEN_RENDER_TOOL "' '" + in + "' '" + out + "' " + options + " > /dev/null";
    return std::system (command.c_str()) == 0 ? std::string() : "failed: " + command;
}
#endif

class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        const auto it = ids.find (uri);
        if (it != ids.end())
            return it->second;
        uris.emplace_back (uri);
        // Ids are handed out from 1 in order of first use, since 0 means no URID; unmap takes id -
        // 1 as the index.
        return ids[uri] = (LV2_URID) uris.size();
    }
    const char* unmap (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    // These structs hold the address of this map, and the features below hold the address of the
    // structs, so a UridMap has to stay where it was built.
    LV2_URID_Map mapFeatureData { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeatureData { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*> (h)->unmap (id); } };
    LV2_Feature mapFeature { LV2_URID__map, &mapFeatureData };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmapFeatureData };

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

// The bundle in a lilv world of its own.
struct World
{
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;

    World()
    {
        // lilv takes a bundle's URI with a trailing slash. Only this bundle is loaded, so
        // installed plug-ins play no part, and plugin stays null when the URI is not in it.
        auto* bundle = lilv_new_file_uri (world, nullptr, VORLEN_LV2_BUNDLE "/");
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        auto* uri = lilv_new_uri (world, VORLEN_LV2_URI);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }
    ~World() { lilv_world_free (world); }
    World (const World&) = delete;
    World& operator= (const World&) = delete;
};

enum class Features
{
    none,
    mapOnly,
    mapAndOptions, // urid:map, options with a maximum block, bounded blocks
};

// One instance as a host drives it.
class Host
{
public:
    // The announced maximum reaches the plug-in only with Features::mapAndOptions. The instance
    // holds pointers into this object, so a Host must not be copied or moved.
    Host (const World& w, Features f, int32_t announcedMaxBlock = 512) : world (w), maxBlock (announcedMaxBlock)
    {
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                       urids.map (LV2_ATOM__Int), &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        optionsFeature = { LV2_OPTIONS__options, options };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        if (f != Features::none)
            features.push_back (&urids.mapFeature);
        if (f == Features::mapAndOptions)
            for (auto* x : { &urids.unmapFeature, &optionsFeature, &boundedFeature })
                features.push_back (x);
        features.push_back (nullptr);

        instance = lilv_plugin_instantiate (world.plugin, sampleRate, features.data());
        if (instance == nullptr)
            return;
        for (int i = 0; i < numControls; ++i)
        {
            auto* sym = lilv_new_string (world.world, controlSymbols[i]);
            const auto* port = lilv_plugin_get_port_by_symbol (world.plugin, sym);
            lilv_node_free (sym);
            LilvNode* def = nullptr;
            if (port != nullptr)
                lilv_port_get_range (world.plugin, port, &def, nullptr, nullptr);
            // Each control starts at the bundle's own default; NaN stands for a port or default
            // that was not found.
            controls[(size_t) i] = def != nullptr ? lilv_node_as_float (def) : NAN;
            lilv_node_free (def);
        }
        for (uint32_t c = 0; c < (uint32_t) numControls; ++c)
            lilv_instance_connect_port (instance, onPort + c, &controls[c]);
        lilv_instance_connect_port (instance, enabledPort, &enabled);
        lilv_instance_connect_port (instance, freeWheelPort, &freeWheel);
        lilv_instance_connect_port (instance, latencyPort, &latency);
        lilv_instance_connect_port (instance, controlPort, atoms.data());
        clearAtoms();
    }

    ~Host()
    {
        if (instance != nullptr)
        {
            if (active)
                lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool ok() const { return instance != nullptr; }

    void activate()
    {
        lilv_instance_activate (instance);
        active = true;
    }

    // As hosts do on a new block size or sample rate, before activating again.
    void deactivate()
    {
        lilv_instance_deactivate (instance);
        active = false;
    }

    // Writes the value the connected port points to, so the plug-in can read it at its next run.
    // An unknown symbol is ignored without notice.
    void set (const char* symbol, float value)
    {
        for (int i = 0; i < numControls; ++i)
            if (std::strcmp (controlSymbols[i], symbol) == 0)
                controls[(size_t) i] = value;
    }

    // An empty event sequence for the next run.
    void clearAtoms()
    {
        lv2_atom_forge_init (&forge, &urids.mapFeatureData);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atoms.data()), atoms.size() * sizeof (atoms[0]));
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    }

    // A rolling transport at `bpm`, `beat` quarter notes in, at frame 0 of the next run.
    void sendPosition (double bpm, double beat)
    {
        // Call it between clearAtoms and the run, as the callback of process does: the sequence is
        // still open then.
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_TIME__Position));
        lv2_atom_forge_key (&forge, urids.map (LV2_TIME__speed));
        lv2_atom_forge_float (&forge, 1.0f);
        lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float (&forge, (float) bpm);
        lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beat));
        lv2_atom_forge_double (&forge, beat);
        lv2_atom_forge_pop (&forge, &object);
    }

    // Runs `audio` through in runs of `block` frames; `each`, if given, is
    // called before every run with the run's first frame.
    template <typename BeforeRun>
    Audio process (const Audio& in, int block, BeforeRun each)
    {
        Audio out { std::vector<float> (in.frames()), std::vector<float> (in.frames()) };
        std::vector<float> l, r;
        for (size_t start = 0; start < in.frames(); start += (size_t) block)
        {
            const auto n = std::min ((size_t) block, in.frames() - start);
            // The callback comes before the sequence is closed, so it can set ports and append
            // events for this very run.
            each (start);
            // Separate buffers per run, as hosts that copy into their own ports do.
            l.assign (in.left.begin() + (long) start, in.left.begin() + (long) (start + n));
            r.assign (in.right.begin() + (long) start, in.right.begin() + (long) (start + n));
            // assign may move the buffers and the outputs advance by a block, so the audio ports
            // are connected anew for every run.
            lilv_instance_connect_port (instance, inL, l.data());
            lilv_instance_connect_port (instance, inR, r.data());
            lilv_instance_connect_port (instance, outL, out.left.data() + start);
            lilv_instance_connect_port (instance, outR, out.right.data() + start);
            lv2_atom_forge_pop (&forge, &sequence);
            lilv_instance_run (instance, (uint32_t) n);
            // Starts an empty sequence at once, or the events just played would be sent again.
            clearAtoms();
        }
        return out;
    }

    Audio process (const Audio& in, int block)
    {
        return process (in, block, [] (size_t) {});
    }

    const World& world;
    UridMap urids;
    int32_t maxBlock;
    LV2_Options_Option options[2] {};
    LV2_Feature optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;
    LilvInstance* instance = nullptr;
    bool active = false;
    std::array<float, numControls> controls {};
    // Latency starts at -1, a value that shows whether the plug-in has written the port.
    float enabled = 1.0f, freeWheel = 0.0f, latency = -1.0f;
    // 64-bit elements give the sequence the 8-byte alignment LV2 atoms need; 1024 of them hold
    // 8192 bytes.
    std::vector<uint64_t> atoms = std::vector<uint64_t> (1024);
    LV2_Atom_Forge forge {};
    LV2_Atom_Forge_Frame sequence {};
};
} // namespace vorlen::lv2test
