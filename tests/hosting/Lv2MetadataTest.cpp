// The LV2 bundle as an LV2 host sees it through lilv: the plug-in's class and
// maintainer, the model's scale points, and that the value a host sends for a
// model's label runs that model (compared with vorlen-render's output for it).

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Loads the built bundle into a lilv world, reads the plug-in's class, maintainer and parameters
// from it, then runs the plug-in to tie labels to sound. findParameter turns the bundle's
// description into plain values; the model test feeds each scale point's value to runPlugin and
// holds the audio against files the render tool wrote for the same input. writeFloatWav and
// readFloatWav carry that input and those results between the two processes. The tests share one
// World, which must outlive the plug-in pointer, nodes and instances taken from it.
constexpr const char* pluginUri = VORLEN_LV2_URI;
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Planar stereo audio.
struct Audio
{
    std::vector<float> left, right;
    size_t frames() const { return left.size(); }
};

//==============================================================================
// A WAV file of 32-bit float samples, the format vorlen-render writes by default.
void writeFloatWav (const std::string& path, const Audio& audio)
{
    const auto frames = (uint32_t) audio.frames();
    // Samples go out interleaved, left then right, so a frame takes 2 * 4 = 8 bytes. For the 24100
    // frames of the model test that makes 192800 bytes.
    const uint32_t dataBytes = frames * 8;
    std::ofstream f (path, std::ios::binary);
    const auto u32 = [&f] (uint32_t v) { f.write (reinterpret_cast<const char*> (&v), 4); };
    const auto u16 = [&f] (uint16_t v) { f.write (reinterpret_cast<const char*> (&v), 2); };
    f.write ("RIFF", 4);
    // The RIFF size counts what follows it: 4 for "WAVE", 26 for the fmt chunk (8 of header, 18 of
    // body), 12 for fact, 8 for the data header, then the samples. With 192800 bytes of samples
    // that is 192850. Adding or resizing a chunk means changing this sum.
    u32 (4 + 26 + 12 + 8 + dataBytes);
    f.write ("WAVEfmt ", 8);
    u32 (18);
    // Format tag 3 is IEEE float. The 18-byte body ends with a 16-bit extension size, written as 0
    // below, and the fact chunk after it gives the frame count.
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

// Reads a stereo float WAV chunk by chunk; empty when it is not one.
Audio readFloatWav (const std::string& path)
{
    std::ifstream f (path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
    // Copying with memcpy lets a field be read at an offset that is not aligned for its type.
    const auto u32 = [&bytes] (size_t at) { uint32_t v; std::memcpy (&v, bytes.data() + at, 4); return v; };
    const auto u16 = [&bytes] (size_t at) { uint16_t v; std::memcpy (&v, bytes.data() + at, 2); return v; };

    Audio audio;
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return audio;
    bool stereoFloat = false;
    // A chunk is an id, a 32-bit size and a body padded to an even length. A size of 18 moves on
    // by 8 + 18 = 26 bytes, a size of 5 by 8 + 6 = 14. Chunks with other ids, such as fact, are
    // stepped over by the same sum.
    for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + ((u32 (at + 4) + 1) & ~1u))
    {
        const std::string id (bytes.data() + at, 4);
        const size_t size = u32 (at + 4);
        // A chunk that claims more bytes than the file holds ends the walk, so a cut-off data
        // chunk gives none of its samples rather than a shorter signal.
        if (at + 8 + size > bytes.size())
            break;
        // Offsets count from the chunk's header: format tag at 8, channels at 10, bits per sample
        // at 22. 0xfffe is the extensible tag. Data is read only after a fitting fmt chunk, so the
        // order of the two matters.
        if (id == "fmt ")
            stereoFloat = (u16 (at + 8) == 3 || u16 (at + 8) == 0xfffe) && u16 (at + 10) == 2 && u16 (at + 22) == 32;
        if (id == "data" && stereoFloat)
        {
            // Stops before an incomplete last frame, which keeps left and right the same length.
            for (size_t i = 0; i + 8 <= size; i += 8)
            {
                float l, r;
                std::memcpy (&l, bytes.data() + at + 8 + i, 4);
                std::memcpy (&r, bytes.data() + at + 8 + i + 4, 4);
                audio.left.push_back (l);
                audio.right.push_back (r);
            }
        }
    }
    return audio;
}

// Tones and noise, different on each side, so every model's sweep shows.
Audio testSignal (size_t frames)
{
    Audio a;
    // The seed is fixed, so each call gives the same signal and runs can be compared. The
    // multiplication below wraps at 32 bits, which is defined for unsigned values.
    uint32_t seed = 12345;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits over 2^24 lie in [0, 1), which is stretched to [-1, 1): 0 gives -1 and
        // 8388608 gives 0.
        return (float) ((double) (seed >> 8) / (double) (1u << 24) * 2.0 - 1.0);
    };
    constexpr double twoPi = 6.283185307179586;
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / sampleRate;
        // Both sides draw from the one generator in turn, left first, so their noise differs as
        // well as their tones. Samples stay within 0.2 + 0.15 = 0.35.
        a.left.push_back ((float) (0.2 * std::sin (twoPi * 220.0 * t)) + 0.15f * noise());
        a.right.push_back ((float) (0.2 * std::sin (twoPi * 330.0 * t)) + 0.15f * noise());
    }
    return a;
}

float maxDifference (const Audio& a, const Audio& b)
{
    // Signals of different length, or two empty ones, count as infinitely far apart, so a failed
    // run cannot pass for a match. It would satisfy a check that two signals differ, which is why
    // the model test asserts the lengths first.
    if (a.frames() != b.frames() || a.frames() == 0)
        return INFINITY;
    float worst = 0.0f;
    for (size_t i = 0; i < a.frames(); ++i)
        worst = std::max ({ worst, std::abs (a.left[i] - b.left[i]), std::abs (a.right[i] - b.right[i]) });
    return worst;
}

//==============================================================================
// The parts of an LV2 host the plug-in asks for: URIDs, options, bounded blocks.
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        const auto it = ids.find (uri);
        if (it != ids.end())
            return it->second;
        // The right side of an assignment is evaluated first in C++17, so size() does not yet
        // count the new key: the first URI gets 0 + 1 = 1. LV2 reserves 0 for "no URID", so
        // numbering must not start there.
        return ids[uri] = (LV2_URID) ids.size() + 1;
    }

    // The feature carries this object's address, so the map must stay where it is, and alive, for
    // as long as an instance may call it.
    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };

private:
    std::map<std::string, LV2_URID> ids;
};

struct World
{
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;

    World()
    {
        // The system's LV2 vocabularies (they define the plug-in classes) and
        // the built bundle; not the user's plug-in folders, which may hold an
        // installed copy under the same URI.
        LilvNode* systemDir = lilv_new_string (world, VORLEN_LV2_SYSTEM_DIR);
        // Has to come before lilv_world_load_all, which searches this path.
        lilv_world_set_option (world, LILV_OPTION_LV2_PATH, systemDir);
        lilv_node_free (systemDir);
        lilv_world_load_all (world);
        // Bundle URIs name a directory and end in a slash; the comparison with the plug-in's
        // bundle URI below needs the same form.
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, (std::string (VORLEN_LV2_BUNDLE) + "/").c_str());
        lilv_world_load_bundle (world, bundle);

        LilvNode* uri = lilv_new_uri (world, pluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        // The lookup goes by URI alone, so a plug-in from another bundle could answer to it.
        // Treating that as not found makes SetUp fail instead of letting the tests describe a
        // different build.
        if (plugin != nullptr && ! lilv_node_equals (lilv_plugin_get_bundle_uri (plugin), bundle))
            plugin = nullptr;
        lilv_node_free (bundle);
        // lilv reads a plug-in's own data files only when something asks for them. findParameter
        // queries the world directly, which does not trigger that, so without this call it could
        // find no parameters.
        if (plugin != nullptr)
            lilv_plugin_get_num_ports (plugin); // loads the plug-in's description
    }

    ~World() { lilv_world_free (world); }

    LilvNode* uri (const char* u) const { return lilv_new_uri (world, u); }
};

using Node = std::unique_ptr<LilvNode, decltype (&lilv_node_free)>;
// For nodes the caller must free, as from lilv_world_get and the lilv_new functions. Nodes
// borrowed from a collection, a plug-in or a class must not be passed here, or they would be freed
// twice.
Node own (LilvNode* n) { return Node (n, &lilv_node_free); }

struct ScalePoint
{
    float value;
    std::string label;
    // Values are compared exactly, which suits the small whole numbers expected here. NaN equals
    // nothing, so a point without a numeric value cannot match.
    bool operator== (const ScalePoint& o) const { return value == o.value && label == o.label; }
};

void PrintTo (const ScalePoint& p, std::ostream* os) { *os << p.value << " \"" << p.label << "\""; }

struct Parameter
{
    std::string uri;
    // NaN marks a limit the bundle does not state. It is unequal to every number, so a missing
    // limit fails the range checks rather than passing as 0.
    float minimum = NAN, maximum = NAN;
    std::vector<ScalePoint> points; // in value order
};

// The plug-in's writable parameter with this label, as a host reads it.
Parameter findParameter (const World& w, const std::string& label)
{
    // The plug-in's patch:writable objects are its parameters, and each one's own statements give
    // label, range and points. When no label matches, the result keeps its empty uri, which
    // callers can test for.
    Parameter result;
    const auto subject = own (w.uri (pluginUri));
    const auto writable = own (w.uri (LV2_PATCH__writable));
    const auto rdfsLabel = own (w.uri ("http://www.w3.org/2000/01/rdf-schema#label"));
    const auto rdfValue = own (w.uri ("http://www.w3.org/1999/02/22-rdf-syntax-ns#value"));
    const auto scalePoint = own (w.uri (LV2_CORE__scalePoint));
    const auto minimum = own (w.uri (LV2_CORE__minimum));
    const auto maximum = own (w.uri (LV2_CORE__maximum));

    LilvNodes* params = lilv_world_find_nodes (w.world, subject.get(), writable.get(), nullptr);
    LILV_FOREACH (nodes, i, params)
    {
        const LilvNode* param = lilv_nodes_get (params, i);
        const auto name = own (lilv_world_get (w.world, param, rdfsLabel.get(), nullptr));
        if (name == nullptr || label != lilv_node_as_string (name.get()))
            continue;

        // param is borrowed from params, so its URI is copied into the result before the
        // collection is freed.
        result.uri = lilv_node_as_uri (param);
        if (const auto lo = own (lilv_world_get (w.world, param, minimum.get(), nullptr)))
            result.minimum = lilv_node_as_float (lo.get());
        if (const auto hi = own (lilv_world_get (w.world, param, maximum.get(), nullptr)))
            result.maximum = lilv_node_as_float (hi.get());

        LilvNodes* points = lilv_world_find_nodes (w.world, param, scalePoint.get(), nullptr);
        LILV_FOREACH (nodes, j, points)
        {
            const LilvNode* point = lilv_nodes_get (points, j);
            const auto value = own (lilv_world_get (w.world, point, rdfValue.get(), nullptr));
            const auto text = own (lilv_world_get (w.world, point, rdfsLabel.get(), nullptr));
            // A point without a label is kept with an empty name rather than dropped, so it shows
            // up as a mismatch against the expected list.
            result.points.push_back ({ value != nullptr && (lilv_node_is_float (value.get()) || lilv_node_is_int (value.get()))
                                           ? lilv_node_as_float (value.get())
                                           : NAN,
                                       text != nullptr ? lilv_node_as_string (text.get()) : "" });
        }
        lilv_nodes_free (points);
        // Statements come out of the RDF store in no promised order; sorting lets the tests
        // compare points as a list.
        std::sort (result.points.begin(), result.points.end(), [] (auto& a, auto& b) { return a.value < b.value; });
    }
    lilv_nodes_free (params);
    return result;
}

//==============================================================================
// One instance of the plug-in run as a host runs it: the given parameter is set
// through a patch:Set message in the first block, then the audio goes through
// in blocks.
Audio runPlugin (const World& w, const std::string& parameterUri, float value, const Audio& input)
{
    UridMap urids;
    int32_t maxBlock = blockSize;
    // The zeroed entry ends the list, as the null pointer ends features below. The first entry
    // points at maxBlock, so that variable has to live as long as the instance may read it.
    const LV2_Options_Option options[] {
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    LilvInstance* instance = lilv_plugin_instantiate (w.plugin, sampleRate, features);
    // The empty result has 0 frames, so the caller's length check reports the failure.
    if (instance == nullptr)
        return {};

    // Ports by what they are: audio in and out, the message ports, and
    // control ports left at their defaults.
    const auto numPorts = lilv_plugin_get_num_ports (w.plugin);
    std::vector<std::vector<float>> audioIn, audioOut;
    audioIn.reserve (numPorts);
    audioOut.reserve (numPorts);
    std::vector<uint64_t> inStore (1024), outStore (8192); // 8-byte aligned, as atoms need
    auto* inMessages = reinterpret_cast<uint8_t*> (inStore.data());
    auto* outMessages = reinterpret_cast<LV2_Atom*> (outStore.data());
    // Sized before any port is connected: the plug-in is given &controls[p], and a vector that
    // grew later would leave it with a stale address.
    std::vector<float> controls (numPorts, 0.0f);
    const auto isA = [&w] (const LilvPort* port, const char* cls) { return lilv_port_is_a (w.plugin, port, own (w.uri (cls)).get()); };
    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, p);
        const bool in = isA (port, LV2_CORE__InputPort);
        if (isA (port, LV2_CORE__AudioPort))
        {
            auto& buffers = in ? audioIn : audioOut;
            buffers.emplace_back ((size_t) blockSize);
            lilv_instance_connect_port (instance, p, buffers.back().data());
        }
        else if (isA (port, LV2_ATOM__AtomPort))
            lilv_instance_connect_port (instance, p, in ? (void*) inMessages : (void*) outMessages);
        else
        {
            // def stays null when the port states no default, and the control is then set to 0.
            LilvNode* def = nullptr;
            lilv_port_get_range (w.plugin, port, &def, nullptr, nullptr);
            controls[p] = def != nullptr ? lilv_node_as_float (def) : 0.0f;
            lilv_node_free (def);
            lilv_instance_connect_port (instance, p, &controls[p]);
        }
    }

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &urids.feature);
    const auto writeMessages = [&] (bool withSet) {
        // Starts again at the head of the input buffer for each block, so the previous block's
        // message is not delivered twice. Even without a message the plug-in gets a valid, empty
        // sequence.
        lv2_atom_forge_set_buffer (&forge, inMessages, inStore.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        if (withSet)
        {
            // Each event in a sequence starts with its time stamp; frame 0 makes the value due at
            // the start of the block.
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.map (parameterUri.c_str()));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);
        // Before a run, the output atom's size tells the plug-in how much room it has: 65536 - 8 =
        // 65528 bytes after the header. The plug-in overwrites the header with what it wrote, so
        // this is set anew for every block.
        outMessages->type = urids.map (LV2_ATOM__Chunk);
        outMessages->size = (uint32_t) (outStore.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
    };

    Audio output;
    // Only a stereo-in, stereo-out plug-in is run, since the loop below fills and reads exactly
    // two buffers each way. Otherwise the output stays empty.
    if (audioIn.size() == 2 && audioOut.size() == 2)
    {
        lilv_instance_activate (instance);
        for (size_t start = 0; start < input.frames(); start += blockSize)
        {
            // The last block may be shorter: 24100 frames make 47 blocks of 512 and one of 36.
            // Only n frames are copied back, as the rest of the buffer still holds the block
            // before.
            const auto n = std::min ((size_t) blockSize, input.frames() - start);
            std::copy_n (input.left.begin() + (long) start, n, audioIn[0].begin());
            std::copy_n (input.right.begin() + (long) start, n, audioIn[1].begin());
            writeMessages (start == 0);
            lilv_instance_run (instance, (uint32_t) n);
            output.left.insert (output.left.end(), audioOut[0].begin(), audioOut[0].begin() + (long) n);
            output.right.insert (output.right.end(), audioOut[1].begin(), audioOut[1].begin() + (long) n);
        }
        lilv_instance_deactivate (instance);
    }
    lilv_instance_free (instance);
    return output;
}

//==============================================================================
class Lv2Metadata : public ::testing::Test
{
protected:
    // One world serves the whole suite, because the tests only read from it.
    static void SetUpTestSuite() { world = new World(); }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }

    // A fatal failure in SetUp keeps the test body from running, so the tests can use
    // world->plugin without checking it.
    void SetUp() override { ASSERT_NE (world->plugin, nullptr) << "lilv does not list " << pluginUri << " in " VORLEN_LV2_BUNDLE; }

    static World* world;
};

World* Lv2Metadata::world = nullptr;

TEST_F (Lv2Metadata, PluginIsAPhaserWithAMailtoMaintainer)
{
    const auto* cls = lilv_plugin_class_get_uri (lilv_plugin_get_class (world->plugin));
    EXPECT_STREQ (lilv_node_as_uri (cls), LV2_CORE__PhaserPlugin);

    // Still a plain lv2:Plugin for hosts that look for that type only.
    const auto subject = own (world->uri (pluginUri));
    const auto type = own (world->uri ("http://www.w3.org/1999/02/22-rdf-syntax-ns#type"));
    const auto plain = own (world->uri (LV2_CORE__Plugin));
    EXPECT_TRUE (lilv_world_ask (world->world, subject.get(), type.get(), plain.get()));

    const auto email = own (lilv_plugin_get_author_email (world->plugin));
    ASSERT_NE (email, nullptr);
    EXPECT_TRUE (lilv_node_is_uri (email.get()));
    EXPECT_STREQ (lilv_node_as_uri (email.get()), "mailto:support@mervo.audio");
}

// Every stepped parameter's points are plain values in its range, with their names.
TEST_F (Lv2Metadata, ScalePointsArePlainValuesWithTheirNames)
{
    // Points are listed in ascending order of value, the order findParameter returns them in.
    const struct
    {
        const char* label;
        float minimum, maximum;
        std::vector<ScalePoint> points;
    } cases[] {
        { "MODEL", 0.0f, 3.0f, { { 0.0f, "STONE" }, { 1.0f, "DPLUS" }, { 2.0f, "BIPHA" }, { 3.0f, "MF12" } } },
        { "ON", 0.0f, 1.0f, { { 0.0f, "Off" }, { 1.0f, "On" } } },
        { "SYNC", 0.0f, 1.0f, { { 0.0f, "Off" }, { 1.0f, "On" } } },
    };
    for (const auto& c : cases)
    {
        const auto p = findParameter (*world, c.label);
        // A missing parameter ends the test here, while the checks after it report each mismatch
        // and go on.
        ASSERT_FALSE (p.uri.empty()) << c.label;
        EXPECT_EQ (p.minimum, c.minimum) << c.label;
        EXPECT_EQ (p.maximum, c.maximum) << c.label;
        EXPECT_EQ (p.points, c.points) << c.label;
    }
}

// For each label a host offers, the value it sends runs the model of that name:
// the plug-in's output is vorlen-render's for that model and no other's.
TEST_F (Lv2Metadata, EachModelLabelRunsThatModel)
{
    const auto model = findParameter (*world, "MODEL");
    ASSERT_EQ (model.points.size(), 4u);

    // An array rather than a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char dir[] = "/tmp/vorlen-lv2-XXXXXX";
    ASSERT_NE (mkdtemp (dir), nullptr);
    const std::string in = std::string (dir) + "/in.wav";
    // 24000 + 100 frames is not a multiple of 512, so a short last block is tested too.
    const auto input = testSignal ((size_t) sampleRate / 2 + 100);
    writeFloatWav (in, input);

    // The same session through the render tool: model set after preparation,
    // before the first block, as the host's message does.
    std::map<std::string, Audio> rendered;
    for (const auto* name : { "STONE", "DPLUS", "BIPHA", "MF12" })
    {
        const std::string out = std::string (dir) + "/" + name + ".wav";
        // The quotes keep paths with spaces in one piece for the shell. The block length is the
        // one runPlugin uses, giving for example "--block 512 --set 0:Model=STONE".
        const std::string command = "'" VORLEN_RENDER_TOOL "' '" + in + "' '" + out + "' --block " + std::to_string (blockSize)
                                  + " --set 0:Model=" + name;
        ASSERT_EQ (std::system (command.c_str()), 0) << command;
        rendered[name] = readFloatWav (out);
        ASSERT_EQ (rendered[name].frames(), input.frames()) << name;
    }

    for (const auto& point : model.points)
    {
        const auto output = runPlugin (*world, model.uri, point.value, input);
        ASSERT_EQ (output.frames(), input.frames()) << point.label;
        for (const auto& [name, audio] : rendered)
        {
            // Four points against four renders make 16 comparisons: 4 must agree within 1e-6 and
            // 12 must differ by more than 1e-3. A difference between the two limits fails either
            // way, so a near match is not taken for the right model or for another one.
            const auto difference = maxDifference (output, audio);
            if (name == point.label)
                EXPECT_LE (difference, 1e-6f) << "value " << point.value << " should run " << name;
            else
                EXPECT_GT (difference, 1e-3f) << "value " << point.value << " (" << point.label << ") runs " << name;
        }
    }

    std::filesystem::remove_all (dir);
}
} // namespace
