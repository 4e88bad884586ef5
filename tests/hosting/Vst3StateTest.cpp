// The VST3 module's state entry as a host calls it: the component's setState,
// then the controller's setComponentState, through the SDK interfaces only;
// and what a host learns of a value it sent that the plug-in cannot hold.

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <public.sdk/source/common/memorystream.h>

#include "HostileStateBlocks.h"
#include "Vst3PieceStream.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Steinberg;
using namespace vorlen::hosting;

namespace Steinberg::Vst
{
DEF_CLASS_IID (IEditController)
DEF_CLASS_IID (IComponent)
DEF_CLASS_IID (IConnectionPoint)
DEF_CLASS_IID (IComponentHandler)
}

namespace
{
constexpr int numParams = 7; // On, Model, Color, Spread, Depth, Speed, Sync
const char* const paramIds[numParams] = { "On", "Model", "Color", "Spread", "Depth", "Speed", "Sync" };
using Values = std::array<double, numParams>;

// The host's end of the controller: records what the plug-in reports. The
// plug-in may report from its own message thread, hence the lock.
class RecordingHandler : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        edits.emplace_back (id, value);
        return kResultOk;
    }

    std::vector<std::pair<Vst::ParamID, double>> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (edits, {});
    }

private:
    std::mutex mutex;
    std::vector<std::pair<Vst::ParamID, double>> edits;
};

// Polls until the condition holds or the limit passes; true if it held.
template <typename Condition>
bool waitUntil (Condition condition, std::chrono::milliseconds limit = std::chrono::seconds (2))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

class Vst3State : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        handle = dlopen (VORLEN_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();
        auto entry = (bool (*) (void*)) dlsym (handle, "ModuleEntry");
        ASSERT_TRUE (entry != nullptr && entry (handle));
        auto getFactory = (IPluginFactory* (*) ()) dlsym (handle, "GetPluginFactory");
        ASSERT_NE (getFactory, nullptr);
        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    static void TearDownTestSuite()
    {
        if (factory != nullptr)
            factory->release();
        factory = nullptr;
        if (handle != nullptr)
        {
            if (auto exitFn = (bool (*) ()) dlsym (handle, "ModuleExit"))
                exitFn();
            dlclose (handle);
        }
        handle = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE (factory, nullptr);
        PClassInfo info {};
        ASSERT_EQ (factory->getClassInfo (0, &info), kResultOk);
        ASSERT_EQ (factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component), kResultOk);
        ASSERT_EQ (component->initialize (nullptr), kResultOk);
        ASSERT_EQ (factory->getClassInfo (1, &info), kResultOk);
        ASSERT_EQ (factory->createInstance (info.cid, Vst::IEditController::iid, (void**) &controller), kResultOk);
        ASSERT_EQ (controller->initialize (nullptr), kResultOk);

        componentPoint = FUnknownPtr<Vst::IConnectionPoint> (component);
        controllerPoint = FUnknownPtr<Vst::IConnectionPoint> (controller);
        ASSERT_TRUE (componentPoint && controllerPoint);
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        ASSERT_EQ (controller->setComponentHandler (&handler), kResultOk);

        for (int i = 0; i < numParams; ++i)
        {
            Vst::ParameterInfo p {};
            ASSERT_EQ (controller->getParameterInfo (i, p), kResultOk);
            ids[(size_t) i] = p.id;
        }
        for (int i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo p {};
            if (controller->getParameterInfo (i, p) == kResultOk && (p.flags & Vst::ParameterInfo::kIsBypass) != 0)
                bypassId = p.id;
        }
        ASSERT_NE (bypassId, Vst::kNoParamId);
    }

    void TearDown() override
    {
        if (componentPoint && controllerPoint)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        if (controller != nullptr)
        {
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
    }

    void set (const Values& v)
    {
        for (size_t i = 0; i < v.size(); ++i)
            controller->setParamNormalized (ids[i], v[i]);
    }

    Values read()
    {
        Values v {};
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = controller->getParamNormalized (ids[i]);
        return v;
    }

    // The host's bypass, which the framework's layer keeps beside the processor's state.
    void setBypass (bool on) { controller->setParamNormalized (bypassId, on ? 1.0 : 0.0); }
    bool bypassed() { return controller->getParamNormalized (bypassId) >= 0.5; }

    // A host that keeps its own copy of each value, as JUCE-based hosts and
    // validators do: what it sent, then what the plug-in reported through
    // performEdit, and after a restore what the controller holds.
    void hostSet (size_t i, double v)
    {
        hostView[i] = v;
        controller->setParamNormalized (ids[i], v);
    }

    Values hostRead()
    {
        for (auto& [id, value] : handler.take())
            hostView[(size_t) (std::find (ids.begin(), ids.end(), id) - ids.begin())] = value;
        return hostView;
    }

    // Reports that reached the host before the restore returned are older
    // than it: the host applies them first, then reads what was restored.
    void hostRestore (const std::vector<char>& bytes)
    {
        setState (bytes);
        hostRead();
        hostView = read();
    }

    std::vector<char> getState()
    {
        MemoryStream stream;
        EXPECT_EQ (component->getState (&stream), kResultOk);
        return { stream.getData(), stream.getData() + stream.getSize() };
    }

    // A host restores the processor first, then tells the controller.
    void setState (const std::vector<char>& bytes)
    {
        MemoryStream stream (const_cast<char*> (bytes.data()), (TSize) bytes.size());
        component->setState (&stream);
        int64 pos = 0;
        stream.seek (0, IBStream::kIBSeekSet, &pos);
        controller->setComponentState (&stream);
    }

    // The same through a stream that delivers the bytes in pieces.
    tresult setStateInPieces (const std::vector<char>& bytes, std::vector<int> pieces, bool tellsSize, int* reads = nullptr)
    {
        PieceStream stream (bytes, std::move (pieces), tellsSize);
        const auto result = component->setState (&stream);
        if (reads != nullptr)
            *reads = stream.reads;
        stream.seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (&stream);
        return result;
    }

    static inline void* handle = nullptr;
    static inline IPluginFactory* factory = nullptr;

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    FUnknownPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
    std::array<Vst::ParamID, numParams> ids {};
    Vst::ParamID bypassId = Vst::kNoParamId;
    RecordingHandler handler;
    Values hostView {};
};

// The stored value of one parameter in a state block, normalised.
double storedValue (const std::vector<char>& block, int param)
{
    const std::string text (block.begin(), block.end());
    std::smatch m;
    if (! std::regex_search (text, m, std::regex (std::string ("id=\"") + paramIds[param] + "\" value=\"([^\"]*)\"")))
        return -1.0;
    const double v = std::stod (m[1]);
    return param == 1 ? v / 3.0 : v;
}

// What the plug-in makes of a normalised value: switches on or off, the model
// one of four, the rest as single-precision floats.
Values meaning (const Values& v)
{
    Values m = v;
    m[0] = v[0] >= 0.5 ? 1.0 : 0.0;
    m[1] = std::round (v[1] * 3.0) / 3.0;
    m[6] = v[6] >= 0.5 ? 1.0 : 0.0;
    for (int i = 2; i < 6; ++i)
        m[(size_t) i] = (double) (float) v[(size_t) i];
    return m;
}

void expectNear (const Values& actual, const Values& expected, const std::string& what)
{
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1e-6) << what << ", parameter " << i;
}

struct RestoreCase
{
    Values before;  // set before the state is taken
    Values changed; // set between taking it and restoring it
};

class Vst3StateRestore : public Vst3State, public ::testing::WithParamInterface<RestoreCase> {};

// A host reads every parameter, takes the state, moves everything, restores
// the state and reads again: it must read what the state holds.
TEST_P (Vst3StateRestore, ControllerReadsTheRestoredState)
{
    const auto c = GetParam();
    set (c.before);
    const auto state = getState();
    set (c.changed);
    setState (state);
    expectNear (read(), meaning (c.before), "after restore");

    // The switches' canonical values are what the block holds, too.
    set (c.changed);
    setState (getState());
    expectNear (read(), meaning (c.changed), "after a second round");
}

INSTANTIATE_TEST_SUITE_P (Cases, Vst3StateRestore, ::testing::Values (
    RestoreCase { { 0.2444, 0.9, 0.25, 0.75, 0.9, 0.6, 0.8757 }, { 0.2146, 0.1, 0.5, 0.5, 0.5, 0.5, 0.2444 } },
    RestoreCase { { 0.8757, 0.4, 0.1, 0.2, 0.3, 0.4, 0.2444 }, { 0.9, 0.7, 0.9, 0.9, 0.9, 0.9, 0.0199 } },
    RestoreCase { { 0.2146, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0199 }, { 0.2444, 1.0, 1.0, 0.0, 1.0, 0.0, 0.8757 } },
    RestoreCase { { 1.0, 1.0, 0.8, 0.1, 0.5, 0.233, 0.0 }, { 0.0, 0.0, 0.2, 0.2, 0.2, 0.2, 1.0 } }));

} // namespace

// Each hostile block, with the host's bypass on and off: the values, the bypass
// and the next saved state stay as they were. A reader that hangs on one runs
// into the test's timeout.
TEST_F (Vst3State, HostileBlocksChangeNothing)
{
    const Values values { 0.0, 2.0 / 3.0, 0.25, 0.75, 0.9, 0.6, 1.0 };
    for (const bool bypass : { true, false })
        for (auto& b : hostileBlocks())
        {
            SCOPED_TRACE (std::string (b.what) + (bypass ? ", bypassed" : ""));
            set (values);
            setBypass (bypass);
            const auto before = getState();
            setState (b.bytes);
            expectNear (read(), values, b.what);
            EXPECT_EQ (bypassed(), bypass);
            EXPECT_EQ (getState(), before);
        }
}

namespace
{
struct TailCase
{
    const char* what;
    std::vector<char> tree;
    int bypass; // what it sets: 0 off, 1 on, -1 nothing
};

// The framework's own tail and its near relatives, then every hostile tree.
std::vector<TailCase> tailCases()
{
    std::vector<TailCase> cases {
        { "bypass on, as the framework writes it", bypassTree (true), 1 },
        { "bypass off, as the framework writes it", bypassTree (false), 0 },
        { "bypass as the int 1", bypassTreeWith ({ 1, 5, 1, 1, 0, 0, 0, 0 }), 1 },
        { "bypass as the int 0", bypassTreeWith ({ 1, 5, 1, 0, 0, 0, 0, 0 }), 0 },
        { "bypass as the text \"1\"", bypassTreeWith ({ 1, 3, 5, '1', 0, 0 }), -1 },
        { "bypass on and one byte more", [] { auto t = bypassTree (true); t.push_back (0); return t; }(), -1 },
        { "bypass on, cut before its child count", [] { auto t = bypassTree (true); t.pop_back(); return t; }(), -1 },
        { "bypass on with one child", bypassTreeWith ({ 1, 1, 2, 1, 1, 'a', 0, 0, 0 }), -1 },
        { "bypass on, then a second property", [] {
              std::vector<char> t;
              putName (t, "JUCEPrivateData");
              putCount (t, 2);
              putName (t, "Bypass");
              t.insert (t.end(), { 1, 1, 2 });
              putName (t, "Other");
              t.insert (t.end(), { 1, 1, 3, 0 });
              return t;
          }(), -1 },
        { "another tree's name", [] { auto t = bypassTree (true); t[0] = 'X'; return t; }(), -1 },
        { "an empty tree", [] { std::vector<char> t; putName (t, "JUCEPrivateData"); putCount (t, 0); putCount (t, 0); return t; }(), -1 },
    };
    for (auto& [what, tree] : hostilePrivateTrees())
        cases.push_back ({ what, tree, -1 });
    return cases;
}
} // namespace

// A state as a session holds it, with each private-data tail: the processor's
// own values restore whatever the tail holds; the host's bypass follows only
// the exact tree the framework writes.
TEST_F (Vst3State, PrivateDataSetsOnlyTheBypassItWasWrittenWith)
{
    const Values saved { 1.0, 1.0 / 3.0, 0.125, 0.5, 0.625, 0.25, 0.0 };
    const Values elsewhere { 0.0, 1.0, 0.75, 0.0, 0.1, 0.9, 1.0 };
    set (saved);
    const auto full = getState();
    const auto processorPart = std::vector<char> (full.begin(), full.begin() + (long) (full.size() - 8 - bypassTree (false).size() - 8 - 15));
    ASSERT_EQ (withPrivateData (processorPart, bypassTree (false)), full) << "the framework's tail is not where it was";

    for (const auto& c : tailCases())
        for (const bool before : { false, true })
        {
            SCOPED_TRACE (std::string (c.what) + (before ? ", bypassed before" : ""));
            set (elsewhere);
            setBypass (before);
            setState (withPrivateData (processorPart, c.tree));
            expectNear (read(), saved, c.what);
            EXPECT_EQ (bypassed(), c.bypass < 0 ? before : c.bypass == 1);
        }
}

// A saved state delivered in pieces (one byte a read, odd sizes, a size that
// changes from read to read), by a stream that tells its size and by one that
// does not: it restores exactly as when it arrives in one read.
TEST_F (Vst3State, StateDeliveredInPiecesRestoresAsInOneRead)
{
    const Values saved { 1.0, 2.0 / 3.0, 0.3, 0.7, 0.2, 0.8, 1.0 };
    set (saved);
    setBypass (true);
    const auto state = getState();
    const Values elsewhere { 0.0, 0.0, 0.9, 0.1, 0.9, 0.1, 0.0 };

    const std::vector<std::vector<int>> pieceSizes { { 1 }, { 2 }, { 7 }, { 100 }, { 4095 }, { 13, 1, 250, 3 }, {} };
    for (const bool tellsSize : { true, false })
        for (const auto& pieces : pieceSizes)
        {
            SCOPED_TRACE ((tellsSize ? "sized stream, pieces of " : "stream without a size, pieces of ")
                          + (pieces.empty() ? std::string ("any size") : std::to_string (pieces[0])));
            set (elsewhere);
            setBypass (false);
            int reads = 0;
            EXPECT_EQ (setStateInPieces (state, pieces, tellsSize, &reads), kResultTrue);
            expectNear (read(), saved, "after the restore");
            EXPECT_TRUE (bypassed());
            EXPECT_EQ (getState(), state);
            if (pieces == std::vector<int> { 1 })
                EXPECT_GE (reads, (int) state.size()) << "the stream did not deliver byte by byte";
        }
}

TEST_F (Vst3State, ValueWithAnAbsurdExponentTakesItsDefault)
{
    set ({ 0.0, 2.0 / 3.0, 0.25, 0.75, 0.9, 0.6, 1.0 });
    setState (textBlock ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters EditorW=\"900\" EditorH=\"350\">"
                         "<PARAM id=\"On\" value=\"1.0\"/><PARAM id=\"Depth\" value=\"1e9999999999\"/>"
                         "<PARAM id=\"Color\" value=\"0.125\"/></Parameters>"));
    const auto v = read();
    EXPECT_DOUBLE_EQ (v[0], 1.0);
    EXPECT_NEAR (v[2], 0.125, 1e-7);
    EXPECT_NEAR (v[4], 0.5, 1e-7); // Depth's default
}

namespace
{
struct SentValue
{
    int param;
    double start;     // the position before
    double sent;      // what the host sends
    double canonical; // what the plug-in does with it
};

void PrintTo (const SentValue& c, std::ostream* os)
{
    *os << paramIds[c.param] << " from " << c.start << " sent " << c.sent;
}

class Vst3SentValue : public Vst3State, public ::testing::WithParamInterface<SentValue> {};

// A host sends a value between a parameter's positions: once the plug-in has
// had its chance to report, the controller reads the position the processor
// runs, and the host was told it. A position sent stays as sent.
TEST_P (Vst3SentValue, HostLearnsThePositionThePlugInRuns)
{
    const auto c = GetParam();
    const auto id = ids[(size_t) c.param];
    controller->setParamNormalized (id, c.start);
    handler.take();

    controller->setParamNormalized (id, c.sent);
    const bool between = c.sent != c.canonical;
    std::vector<std::pair<Vst::ParamID, double>> edits;
    waitUntil ([&] {
        for (auto& e : handler.take())
            if (e.first == id)
                edits.push_back (e);
        return ! between || ! edits.empty();
    });

    EXPECT_NEAR (controller->getParamNormalized (id), c.canonical, 1e-7);
    EXPECT_NEAR (storedValue (getState(), c.param), c.canonical, 1e-7);
    if (between)
        ASSERT_FALSE (edits.empty()) << "the host was never told";
    for (auto& e : edits)
        EXPECT_NEAR (e.second, c.canonical, 1e-7);
}

INSTANTIATE_TEST_SUITE_P (Cases, Vst3SentValue, ::testing::Values (
    SentValue { 0, 1.0, 0.2444, 0.0 }, // On: off, by a value that reads as 0.2444
    SentValue { 0, 0.0, 0.2146, 0.0 }, // already off: the raw value alone must not stick
    SentValue { 0, 0.0, 0.8757, 1.0 },
    SentValue { 0, 1.0, 0.5, 1.0 },    // the framework's switch turns on at one half
    SentValue { 6, 0.0, 0.0199, 0.0 }, // Sync
    SentValue { 6, 1.0, 0.8757, 1.0 },
    SentValue { 6, 0.0, 0.5, 1.0 },
    SentValue { 6, 0.0, 1.0, 1.0 },
    SentValue { 1, 0.0, 0.45, 1.0 / 3.0 }, // Model: between DPLUS and BIPHA, runs DPLUS
    SentValue { 1, 1.0, 0.9, 1.0 }));

// A validator's restore check in its random test order: whatever an earlier
// test left, the host reads every parameter, takes the state, sets random
// values, restores the state and must read what it read before.
TEST_F (Vst3State, HostReadsWhatItSavedWhateverItSetBefore)
{
    std::mt19937 random (12);
    std::uniform_real_distribution<double> anyValue (0.0, 1.0);
    std::array<size_t, numParams> order;
    std::iota (order.begin(), order.end(), size_t { 0 });
    const auto setAll = [&] {
        std::shuffle (order.begin(), order.end(), random);
        for (auto i : order)
            hostSet (i, anyValue (random));
    };
    const auto isPosition = [] (double v, double steps) { return std::abs (v * steps - std::round (v * steps)) < 1e-6; };

    for (int round = 0; round < 6; ++round)
    {
        setAll();
        waitUntil ([&] {
            const auto v = hostRead();
            return isPosition (v[0], 1.0) && isPosition (v[1], 3.0) && isPosition (v[6], 1.0);
        });
        const auto before = hostRead();
        const auto state = getState();
        setAll();
        hostRestore (state);
        const auto after = hostRead();
        for (size_t i = 0; i < after.size(); ++i)
            EXPECT_NEAR (after[i], before[i], 0.1) << "round " << round << ", " << paramIds[i];
    }
}
} // namespace
