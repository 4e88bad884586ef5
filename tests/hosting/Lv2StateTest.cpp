// The LV2 bundle's state restore as a host runs it through lilv: values the
// plug-in reports to the host after a restore, hostile state blocks, and what
// the host learns of a value it sent that the plug-in cannot hold.

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include "HostileStateBlocks.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace vorlen::hosting;

namespace
{
// Drives one plug-in instance per test through value messages, state saving and state restoring,
// and checks what it reports back. The Lv2State fixture owns the lilv world, the instance and the
// buffers its ports are connected to; runBlock sends values, runs a block and returns the reported
// ones by URID. stateHolding swaps the block inside a saved state for other bytes, which is how
// the tests hand damaged or handmade blocks to the restore. Values travel as arrays indexed like
// paramIds, and the URIDs the tests compare come from the fixture's own map.
constexpr int numParams = 7;
// The order is the index used throughout: meaning() and the test cases rely on 0 being On, 1
// Model, 4 Depth and 6 Sync. SetUp appends each id to the plug-in's URI to form the parameter's
// URI, so the spelling matters as well.
const char* const paramIds[numParams] = { "On", "Model", "Color", "Spread", "Depth", "Speed", "Sync" };
using Values = std::array<float, numParams>; // plain values as LV2 carries them

struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;

    LV2_URID map (const char* uri)
    {
        auto it = ids.find (uri);
        if (it != ids.end())
            return it->second;
        uris.emplace_back (uri);
        // The URI is stored first, so the new size is its id: the first one gets 1, found again at
        // uris[0]. 0 stays free, as LV2 uses it for "no URID".
        return ids[uri] = (LV2_URID) uris.size();
    }

    const char* unmap (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }
};

// The framework's LV2 layer stores the block in its own base64 form:
// "<size>.<six bits per character, lowest bits first>".
std::string frameworkBase64 (const std::vector<char>& bytes)
{
    static const char table[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    // Rounds the bit count up to whole characters: 1 byte gives (8 + 5) / 6 = 2 characters, 3
    // bytes give 29 / 6 = 4.
    const size_t numChars = ((bytes.size() << 3) + 5) / 6;
    std::string out = std::to_string (bytes.size()) + ".";
    for (size_t i = 0; i < numChars; ++i)
    {
        int v = 0;
        for (int b = 0; b < 6; ++b)
        {
            const size_t bit = i * 6 + (size_t) b;
            // Bits past the last byte count as 0, which fills up the final character. For the
            // single byte 0x41, with bits 0 and 6 set, the first character takes bits 0 to 5 and
            // gets v = 1, and the second starts at bit 6 and gets v = 1 too.
            if (bit / 8 < bytes.size() && ((uint8_t) bytes[bit / 8] >> (bit % 8)) & 1)
                v |= 1 << b;
        }
        out += table[v];
    }
    return out;
}

class Lv2State : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world = lilv_world_new();
        auto* bundle = lilv_new_file_uri (world, nullptr, VORLEN_LV2_BUNDLE "/");
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        auto* uri = lilv_new_uri (world, VORLEN_LV2_URI);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        ASSERT_NE (plugin, nullptr);

        // The callbacks get the fixture's address and use its urids. The feature structs are
        // members, not locals, because the instance and the later save and restore calls still
        // need them after SetUp returns.
        mapFeatureData = { this, [] (LV2_URID_Map_Handle h, const char* u) { return static_cast<Lv2State*> (h)->urids.map (u); } };
        unmapFeatureData = { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<Lv2State*> (h)->urids.unmap (id); } };
        blockLength = blockSize;
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids.map (LV2_ATOM__Int), &blockLength };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        mapFeature = { LV2_URID__map, &mapFeatureData };
        unmapFeature = { LV2_URID__unmap, &unmapFeatureData };
        optionsFeature = { LV2_OPTIONS__options, options };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        // The list ends with a null pointer, as LV2 requires. It is used for instantiating, saving
        // and restoring alike.
        features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

        instance = lilv_plugin_instantiate (plugin, 48000.0, features.data());
        ASSERT_NE (instance, nullptr);

        // The buffers get their size before their addresses are handed to the ports; resizing them
        // later could leave the plug-in with stale pointers.
        for (auto& ch : audio)
            ch.assign (blockSize, 0.0f);
        // Ports are connected by fixed index here, so these numbers must follow the order in which
        // the bundle declares its ports.
        lilv_instance_connect_port (instance, 0, audio[0].data());
        lilv_instance_connect_port (instance, 1, audio[1].data());
        lilv_instance_connect_port (instance, 2, audio[2].data());
        lilv_instance_connect_port (instance, 3, audio[3].data());
        lilv_instance_connect_port (instance, 4, inBuffer.data());
        lilv_instance_connect_port (instance, 5, outBuffer.data());
        lilv_instance_connect_port (instance, 6, &latency);
        lilv_instance_connect_port (instance, 7, &freeWheeling);
        lilv_instance_connect_port (instance, 8, &enabled);
        lilv_instance_activate (instance);

        for (int i = 0; i < numParams; ++i)
            paramUrids[(size_t) i] = urids.map ((std::string (VORLEN_LV2_URI) + ":" + paramIds[i]).c_str());
        runBlock(); // settle: the first block reports every value
    }

    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp has failed, and then there may be no
        // instance. The instance goes before the world, which holds the plug-in's description.
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        lilv_world_free (world);
    }

    // One block; `values`, if given, are sent as patch:Set messages first.
    // Returns what the plug-in reported back.
    std::map<LV2_URID, float> runBlock (const Values* values = nullptr)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &mapFeatureData);
        // Each call writes the sequence from the start of the buffer, so a call without values
        // sends an empty sequence and not the last messages again.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (inBuffer.data()), inBuffer.size() * sizeof (inBuffer[0]));
        LV2_Atom_Forge_Frame seq;
        lv2_atom_forge_sequence_head (&forge, &seq, 0);
        if (values != nullptr)
        {
            for (size_t i = 0; i < values->size(); ++i)
            {
                LV2_Atom_Forge_Frame obj;
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &obj, 0, urids.map (LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, paramUrids[i]);
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
                lv2_atom_forge_float (&forge, (*values)[i]);
                lv2_atom_forge_pop (&forge, &obj);
            }
        }
        lv2_atom_forge_pop (&forge, &seq);

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (outBuffer.data());
        out->atom.type = 0;
        // On entry the size tells the plug-in how much room follows the header: 4096 * 8 - 8 =
        // 32760 bytes. The plug-in replaces it with the size of what it wrote, which the loop
        // after the run depends on.
        out->atom.size = (uint32_t) (outBuffer.size() * sizeof (outBuffer[0]) - sizeof (LV2_Atom));

        lilv_instance_run (instance, blockSize);

        std::map<LV2_URID, float> reported;
        const auto setUrid = urids.map (LV2_PATCH__Set), propertyUrid = urids.map (LV2_PATCH__property),
                   valueUrid = urids.map (LV2_PATCH__value), floatUrid = urids.map (LV2_ATOM__Float);
        LV2_ATOM_SEQUENCE_FOREACH (out, ev)
        {
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
            // The type is tested first, so the body is read as an object only when it is one.
            if (ev->body.type != urids.map (LV2_ATOM__Object) || obj->body.otype != setUrid)
                continue;
            // Both start as null because the lookup sets only the keys it finds; a message lacking
            // either is passed over.
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (obj, propertyUrid, &property, valueUrid, &value, 0);
            // Only float values count. If a parameter is reported more than once in a block, the
            // last report is the one kept.
            if (property != nullptr && value != nullptr && value->type == floatUrid)
                reported[reinterpret_cast<const LV2_Atom_URID*> (property)->body] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }
        return reported;
    }

    LilvState* saveState()
    {
        // The callback offers no value for any port, so the state holds only what the plug-in
        // itself stores. The caller owns the result and frees it with lilv_state_free.
        return lilv_state_new_from_instance (plugin, instance, &mapFeatureData, nullptr, nullptr, nullptr, nullptr,
                                             [] (const char*, void*, uint32_t* size, uint32_t* type) -> const void*
                                             {
                                                 *size = 0;
                                                 *type = 0;
                                                 return nullptr;
                                             },
                                             nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    }

    void restore (const LilvState* state)
    {
        // No function for setting port values is passed, in keeping with saveState, which records
        // none. The plug-in's reports are picked up by the next runBlock.
        lilv_state_restore (state, instance, nullptr, nullptr, 0, features.data());
    }

    std::string stateText (const LilvState* state)
    {
        // lilv allocates this text, so it is copied into a string and released with lilv_free.
        char* s = lilv_state_to_string (world, &mapFeatureData, &unmapFeatureData, state, "urn:vorlen:test", nullptr);
        std::string text = s != nullptr ? s : "";
        lilv_free (s);
        return text;
    }

    // The saved state with its block replaced by other bytes.
    LilvState* stateHolding (const LilvState* saved, const std::vector<char>& block)
    {
        // The pattern finds a quoted literal of the form frameworkBase64 writes: digits, a dot,
        // then characters of its table. That table has no '$', which regex_replace would treat
        // specially in the replacement. All else in the state stays as saved, so only the block
        // can cause a different outcome.
        const auto text = std::regex_replace (stateText (saved), std::regex ("\"[0-9]+\\.[A-Za-z0-9+.]*\""),
                                              "\"" + frameworkBase64 (block) + "\"");
        return lilv_state_new_from_string (world, &mapFeatureData, text.c_str());
    }

    static constexpr uint32_t blockSize = 256;
    UridMap urids;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    LV2_URID_Map mapFeatureData {};
    LV2_URID_Unmap unmapFeatureData {};
    int32_t blockLength = 0;
    LV2_Options_Option options[2] {};
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;
    std::array<std::vector<float>, 4> audio;
    // 64-bit elements give the 8-byte alignment atoms need.
    std::vector<uint64_t> inBuffer = std::vector<uint64_t> (4096), outBuffer = std::vector<uint64_t> (4096);
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    std::array<LV2_URID, numParams> paramUrids {};
};

// What the plug-in makes of a plain value: switches on or off, one of four models.
Values meaning (const Values& v)
{
    // Switches turn on from 0.5 and the model goes to the nearest whole number; the other values
    // pass through. In the first restore case On 0.2444 becomes 0, Model stays 2 and Sync 0.8757
    // becomes 1.
    Values m = v;
    m[0] = v[0] >= 0.5f ? 1.0f : 0.0f;
    m[1] = std::round (v[1]);
    m[6] = v[6] >= 0.5f ? 1.0f : 0.0f;
    return m;
}

struct RestoreCase
{
    Values before;  // set before the state is saved
    Values changed; // set between saving and restoring
};

class Lv2StateRestore : public Lv2State, public ::testing::WithParamInterface<RestoreCase> {};

// The host sets values, saves a state, changes the values, restores the state
// and runs one block: the plug-in reports every restored value to the host,
// so a host that shows or records them shows the state.
TEST_P (Lv2StateRestore, HostLearnsTheRestoredValues)
{
    const auto c = GetParam();
    runBlock (&c.before);
    auto* state = saveState();
    ASSERT_NE (state, nullptr);
    runBlock (&c.changed);

    restore (state);
    // The values have to arrive in the very first block after the restore; nothing here waits for
    // a later one.
    const auto reported = runBlock();
    // The state was saved after `before` was sent, so these are the values expected, in the form
    // the plug-in runs them and not as they were sent.
    const auto expected = meaning (c.before);
    for (int i = 0; i < numParams; ++i)
    {
        const auto it = reported.find (paramUrids[(size_t) i]);
        ASSERT_NE (it, reported.end()) << paramIds[i] << " not reported after the restore";
        EXPECT_NEAR (it->second, expected[(size_t) i], 1e-6) << paramIds[i];
    }
    lilv_state_free (state);
}

// In the last case nothing changes between saving and restoring, so a plug-in that reported only
// values that differ would fail it.
INSTANTIATE_TEST_SUITE_P (Cases, Lv2StateRestore, ::testing::Values (
    RestoreCase { { 0.2444f, 2.0f, 0.25f, 0.75f, 0.9f, 0.6f, 0.8757f }, { 0.2146f, 2.0f, 0.25f, 0.5f, 0.5f, 0.5f, 0.9f } },
    RestoreCase { { 0.8757f, 1.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.2444f }, { 0.9f, 3.0f, 0.1f, 0.2f, 0.9f, 0.9f, 0.0199f } },
    RestoreCase { { 1.0f, 0.0f, 0.8f, 0.1f, 0.5f, 0.233f, 0.0f }, { 1.0f, 0.0f, 0.8f, 0.1f, 0.5f, 0.233f, 0.0f } }));

struct SentValue
{
    int param;
    float sent;
    float position; // what the plug-in runs
};

void PrintTo (const SentValue& c, std::ostream* os)
{
    *os << paramIds[c.param] << " sent " << c.sent;
}

class Lv2SentValue : public Lv2State, public ::testing::WithParamInterface<SentValue> {};

// The host sends a value between two positions; the plug-in tells it, in a
// later block, the position it runs.
TEST_P (Lv2SentValue, HostLearnsThePositionThePlugInRuns)
{
    const auto c = GetParam();
    Values values { 1.0f, 0.0f, 0.8f, 0.1f, 0.5f, 0.233f, 0.0f };
    // Puts the plug-in in a known position first, On at 1 and Sync at 0; what it reports here is
    // not looked at.
    runBlock (&values);
    values[(size_t) c.param] = c.sent;
    auto reported = runBlock (&values);

    const auto urid = paramUrids[(size_t) c.param];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    // The report may take some blocks to come, so empty blocks are run with a 1 ms pause until it
    // does, for 2 seconds at most. Each turn replaces `reported`, and the loop stops at the first
    // block that names the parameter.
    while (! reported.count (urid) && std::chrono::steady_clock::now() < end)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
        reported = runBlock();
    }
    ASSERT_TRUE (reported.count (urid)) << "the host was never told";
    EXPECT_FLOAT_EQ (reported.at (urid), c.position);
}

// Includes values that leave the running position as it was, such as Sync 0.2146 while already
// off: the host still holds 0.2146 and must be told 0. On at 0.5 checks that the threshold itself
// counts as on.
INSTANTIATE_TEST_SUITE_P (Cases, Lv2SentValue, ::testing::Values (
    SentValue { 0, 0.2444f, 0.0f }, // On, turning off
    SentValue { 6, 0.2146f, 0.0f }, // Sync, already off
    SentValue { 6, 0.8757f, 1.0f },
    SentValue { 0, 0.5f, 1.0f },
    SentValue { 1, 1.4f, 1.0f }, // Model
    SentValue { 1, 2.6f, 3.0f }));

TEST_F (Lv2State, HostileBlocksChangeNothing)
{
    const auto blocks = hostileBlocks();

    const Values values { 0.0f, 2.0f, 0.25f, 0.75f, 0.9f, 0.6f, 1.0f };
    runBlock (&values);
    auto* before = saveState();
    ASSERT_NE (before, nullptr);

    for (auto& [what, bytes] : blocks)
    {
        auto* hostile = stateHolding (before, bytes);
        ASSERT_NE (hostile, nullptr) << what;
        // Only the restore is timed, so a block that makes it loop or work for too long fails even
        // if it changes nothing in the end.
        const auto start = std::chrono::steady_clock::now();
        restore (hostile);
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1)) << what;
        lilv_state_free (hostile);

        // Runs a block before saving, so that a change the plug-in applies only while processing
        // would show in the saved state.
        runBlock();
        auto* after = saveState();
        // Each state is compared with the one saved at the start. The instance is not reset
        // between blocks, so a change made by one of them would show up in later rounds as well.
        EXPECT_TRUE (lilv_state_equals (before, after)) << what << "\n" << stateText (after);
        lilv_state_free (after);
    }
    lilv_state_free (before);
}

TEST_F (Lv2State, ReplacedBlockIsWhatTheRestoreReads)
{
    // Guards the test above: a state built the same way with a real block restores it.
    const Values values { 0.0f, 2.0f, 0.25f, 0.75f, 0.9f, 0.6f, 1.0f };
    // Depth is set to 0.9 first, so the 0.125 reported at the end can only have come from the
    // replaced block.
    runBlock (&values);
    auto* saved = saveState();
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters EditorW=\"900\" EditorH=\"350\">"
                             "<PARAM id=\"Depth\" value=\"0.125\"/></Parameters>";
    auto* replaced = stateHolding (saved, textBlock (text));
    ASSERT_NE (replaced, nullptr);
    restore (replaced);
    const auto reported = runBlock();
    ASSERT_TRUE (reported.count (paramUrids[4]));
    // 0.125 is a power of two and exact in binary, so the trip through text and back loses
    // nothing.
    EXPECT_FLOAT_EQ (reported.at (paramUrids[4]), 0.125f);
    lilv_state_free (replaced);
    lilv_state_free (saved);
}
} // namespace
