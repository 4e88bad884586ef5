// The VST3 module's state entry as a host calls it: the component's setState,
// then the controller's setComponentState, through the SDK interfaces only;
// what a host learns of a value it sent that the plug-in cannot hold, and of a
// restore (the plug-in tells it in the block's output parameter changes); and
// that neither a restore nor the instance's end waits on a report.

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <public.sdk/source/common/memorystream.h>

#include "HostileStateBlocks.h"
#include "Processor/ParameterTable.h"
#include "Vst3PieceStream.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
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
DEF_CLASS_IID (IAudioProcessor)
DEF_CLASS_IID (IConnectionPoint)
DEF_CLASS_IID (IComponentHandler)
DEF_CLASS_IID (IParameterChanges)
DEF_CLASS_IID (IParamValueQueue)
}

namespace
{
constexpr int numParams = (int) vorlen::numParameters;
// The IDs hosts have saved: written out, so a changed one fails here.
const char* const paramIds[] = { "On", "Model", "Color", "Spread", "Depth", "Speed", "Sync" };
static_assert (std::size (paramIds) == vorlen::numParameters, "a new parameter's host ID belongs in paramIds");
using Values = std::array<double, numParams>;

using Edit = std::pair<Vst::ParamID, double>;

// Waits on a flag another thread raises, with a generous limit; false if the
// limit passed first (a hang guard, not a timing check).
class Latch
{
public:
    void open()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        isOpen = true;
        changed.notify_all();
    }

    bool waitOpen (std::chrono::milliseconds limit = std::chrono::seconds (10))
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, limit, [this] { return isOpen; });
    }

    bool opened()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return isOpen;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;
};

// The host's end of the controller: records what the plug-in reports through
// performEdit, from whatever thread it calls. A test can make the call block,
// as a host that hands the edit to its busy UI thread would.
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
        {
            const std::lock_guard<std::mutex> lock (mutex);
            edits.emplace_back (id, value);
        }
        if (onEdit)
            onEdit();
        return kResultOk;
    }

    std::vector<Edit> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (edits, {});
    }

    std::function<void()> onEdit;

private:
    std::mutex mutex;
    std::vector<Edit> edits;
};

// A block's parameter changes: the host's points in, the plug-in's out.
class ValueQueue final : public Vst::IParamValueQueue
{
public:
    explicit ValueQueue (Vst::ParamID idIn) : id (idIn) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        const bool ok = FUnknownPrivate::iidEqual (iid, Vst::IParamValueQueue::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid);
        *obj = ok ? this : nullptr;
        return ok ? kResultOk : kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }
    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= (int32) points.size())
            return kResultFalse;
        offset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
    {
        index = (int32) points.size();
        points.emplace_back (offset, value);
        return kResultOk;
    }

    const Vst::ParamID id;
    std::vector<std::pair<int32, double>> points;
};

class ParameterChanges final : public Vst::IParameterChanges
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        const bool ok = FUnknownPrivate::iidEqual (iid, Vst::IParameterChanges::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid);
        *obj = ok ? this : nullptr;
        return ok ? kResultOk : kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < (int32) queues.size() ? queues[(size_t) index].get() : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        if (onAdd)
            onAdd();
        for (index = 0; index < (int32) queues.size(); ++index)
            if (queues[(size_t) index]->id == id)
                return queues[(size_t) index].get();
        queues.push_back (std::make_unique<ValueQueue> (id));
        return queues.back().get();
    }

    // The last value of each parameter, as a host applies a block's changes.
    std::vector<Edit> last() const
    {
        std::vector<Edit> v;
        for (auto& q : queues)
            if (! q->points.empty())
                v.emplace_back (q->id, q->points.back().second);
        return v;
    }

    std::function<void()> onAdd;
    std::vector<std::unique_ptr<ValueQueue>> queues;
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

    void SetUp() override { ASSERT_NO_FATAL_FAILURE (create()); }
    void TearDown() override { destroy(); }

    // A component and its controller, connected, with the host's handler, set
    // up for processing and started, as a host that is not playing.
    void create()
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

        processor = FUnknownPtr<Vst::IAudioProcessor> (component);
        ASSERT_TRUE (processor);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        ASSERT_EQ (component->setActive (true), kResultOk);
        processor->setProcessing (true);
    }

    void destroy()
    {
        if (processor)
        {
            processor->setProcessing (false);
            component->setActive (false);
            processor = nullptr;
        }
        if (componentPoint && controllerPoint)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        componentPoint = nullptr;
        controllerPoint = nullptr;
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
        controller = nullptr;
        component = nullptr;
    }

    // One block of silence with the host's parameter points at its start; the
    // plug-in's output changes land in `out`.
    void process (const std::vector<Edit>& in, ParameterChanges& out)
    {
        ParameterChanges inChanges;
        for (auto& [id, value] : in)
        {
            int32 index = 0, point = 0;
            inChanges.addParameterData (id, index)->addPoint (0, value, point);
        }
        std::array<std::array<float, blockSize>, 4> audio {};
        float* inputs[2] = { audio[0].data(), audio[1].data() };
        float* outputs[2] = { audio[2].data(), audio[3].data() };
        Vst::AudioBusBuffers inBus {}, outBus {};
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = inputs;
        outBus.channelBuffers32 = outputs;
        Vst::ProcessData data;
        data.numSamples = blockSize;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.inputParameterChanges = &inChanges;
        data.outputParameterChanges = &out;
        EXPECT_EQ (processor->process (data), kResultOk);
    }

    // A block as a host runs it: what the plug-in sends out, the host applies
    // to its own view and passes to the controller, as VST3 asks of a host.
    std::vector<Edit> hostBlock (const std::vector<Edit>& in = {})
    {
        ParameterChanges out;
        process (in, out);
        const auto edits = out.last();
        for (auto& [id, value] : edits)
        {
            hostView[index (id)] = value;
            controller->setParamNormalized (id, value);
        }
        return edits;
    }

    size_t index (Vst::ParamID id) const { return (size_t) (std::find (ids.begin(), ids.end(), id) - ids.begin()); }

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
    // validators do: what it sent, then what the plug-in reported, and after a
    // restore what the controller holds.
    void hostSet (size_t i, double v)
    {
        hostView[i] = v;
        controller->setParamNormalized (ids[i], v);
    }

    void hostRestore (const std::vector<char>& bytes)
    {
        setState (bytes);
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

    static constexpr int blockSize = 64;

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    FUnknownPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
    FUnknownPtr<Vst::IAudioProcessor> processor;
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

// How the host sends the value: through the controller while it is not
// playing, or as a point in a block.
enum class Route { controller, block };

class Vst3SentValue : public Vst3State, public ::testing::WithParamInterface<std::tuple<SentValue, Route>> {};

// A host sends a value between a parameter's positions: the next block's
// output tells it the position the processor runs (a block's value, in that
// same block), the controller then reads it (the host passes the output on),
// and so does the saved state. A
// position sent stays as sent, and nothing is reported for it. With no window
// open, nothing reaches the host outside a block: no performEdit, which VST3
// allows only from the host's UI thread.
TEST_P (Vst3SentValue, HostLearnsThePositionThePlugInRuns)
{
    const auto [c, route] = GetParam();
    const auto id = ids[(size_t) c.param];
    controller->setParamNormalized (id, c.start);
    hostBlock();

    std::vector<Edit> edits;
    if (route == Route::controller)
    {
        controller->setParamNormalized (id, c.sent);
        edits = hostBlock();
    }
    else
    {
        edits = hostBlock ({ { id, c.sent } });
    }

    const bool between = c.sent != c.canonical;
    EXPECT_EQ (edits.size(), between ? 1u : 0u);
    for (auto& e : edits)
    {
        EXPECT_EQ (e.first, id);
        EXPECT_NEAR (e.second, c.canonical, 1e-7);
    }
    if (between || route == Route::controller) // a point in a block alone never reaches the controller
        EXPECT_NEAR (controller->getParamNormalized (id), c.canonical, 1e-7);
    EXPECT_NEAR (storedValue (getState(), c.param), c.canonical, 1e-7);
    EXPECT_TRUE (hostBlock().empty()) << "reported once";
    EXPECT_TRUE (handler.take().empty());
}

INSTANTIATE_TEST_SUITE_P (Cases, Vst3SentValue, ::testing::Combine (::testing::Values (
    SentValue { 0, 1.0, 0.2444, 0.0 }, // On: off, by a value that reads as 0.2444
    SentValue { 0, 0.0, 0.2146, 0.0 }, // already off: the raw value alone must not stick
    SentValue { 0, 0.0, 0.8757, 1.0 },
    SentValue { 0, 1.0, 0.5, 1.0 },    // the framework's switch turns on at one half
    SentValue { 0, 0.0, 1.0, 1.0 },    // a position
    SentValue { 6, 0.0, 0.0199, 0.0 }, // Sync
    SentValue { 6, 1.0, 0.8757, 1.0 },
    SentValue { 6, 0.0, 0.5, 1.0 },
    SentValue { 6, 0.0, 1.0, 1.0 },
    SentValue { 1, 0.0, 0.45, 1.0 / 3.0 }, // Model: between DPLUS and BIPHA, runs DPLUS
    SentValue { 1, 1.0, 0.9, 1.0 },
    SentValue { 1, 0.0, 2.0 / 3.0, 2.0 / 3.0 }), ::testing::Values (Route::controller, Route::block)));

// A validator's restore check in its random test order: whatever an earlier
// test left, the host reads every parameter, takes the state, sets random
// values, restores the state and must read what it read before, blocks
// running in between as they do in a host.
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
        hostBlock();
        const auto before = hostView;
        EXPECT_TRUE (isPosition (before[0], 1.0) && isPosition (before[1], 3.0) && isPosition (before[6], 1.0)) << "round " << round;
        const auto state = getState();
        setAll();
        hostRestore (state);
        hostBlock();
        for (size_t i = 0; i < hostView.size(); ++i)
            EXPECT_NEAR (hostView[i], before[i], 1e-6) << "round " << round << ", " << paramIds[i];
    }
}

// After a restore the next block reports the restored positions, whatever
// the host held; and the controller reads them at once (setComponentState).
TEST_F (Vst3State, RestoredPositionsReachTheHostInTheNextBlock)
{
    set ({ 0.0, 1.0, 0.25, 0.75, 0.9, 0.6, 1.0 });
    const auto state = getState();
    set ({ 1.0, 0.0, 0.5, 0.5, 0.5, 0.5, 0.0 });
    hostBlock();

    setState (state);
    EXPECT_NEAR (read()[1], 1.0, 1e-7);
    auto edits = hostBlock();
    std::sort (edits.begin(), edits.end(), [this] (auto& a, auto& b) { return index (a.first) < index (b.first); });
    ASSERT_EQ (edits.size(), 3u);
    EXPECT_EQ (edits[0], Edit (ids[0], 0.0));
    EXPECT_EQ (edits[1], Edit (ids[1], 1.0));
    EXPECT_EQ (edits[2], Edit (ids[6], 1.0));
    EXPECT_TRUE (hostBlock().empty());
}

// A host's restore on its UI thread while the audio thread is inside the call
// that carries a report to the host (the block's output changes; performEdit
// for a plug-in that reports there), and that call waits for the UI thread, as
// a host that hands it over would: the restore must not wait for the report.
TEST_F (Vst3State, RestoreCompletesWhileAReportCallIntoTheHostBlocks)
{
    const auto state = getState();
    Latch inReport, restored;
    std::atomic<bool> gaveUp { false };
    const auto blockUntilRestored = [&] {
        inReport.open();
        if (! restored.waitOpen())
            gaveUp = true;
    };
    handler.onEdit = blockUntilRestored;

    controller->setParamNormalized (ids[1], 0.45); // Model between two positions: a report is due
    std::thread audio ([&] {
        ParameterChanges out;
        out.onAdd = blockUntilRestored;
        for (int n = 0; n < 1000 && ! inReport.opened(); ++n)
            process ({}, out);
    });
    ASSERT_TRUE (inReport.waitOpen()) << "no report reached the host";

    setState (state);
    const bool reportStillBlocked = ! restored.opened();
    restored.open();
    audio.join();
    handler.onEdit = nullptr;
    EXPECT_TRUE (reportStillBlocked && ! gaveUp) << "the restore waited for the report call";
    EXPECT_NEAR (read()[1], 0.0, 1e-7);
}

// A host ends an instance on its UI thread while a report is due, and would
// block any performEdit until that thread is free again: the end waits for no
// report (no lock on the framework's message thread, no call from it).
TEST_F (Vst3State, InstanceEndsWhileAReportIsDue)
{
    Latch inReport, destroyed;
    std::atomic<bool> gaveUp { false };
    handler.onEdit = [&] {
        inReport.open();
        if (! destroyed.waitOpen())
            gaveUp = true;
    };
    controller->setParamNormalized (ids[0], 0.2444);
    controller->setParamNormalized (ids[1], 0.45);
    inReport.waitOpen (std::chrono::milliseconds (200)); // a plug-in that reports by itself has done so by now

    destroy();
    const bool reportStillBlocked = ! destroyed.opened();
    destroyed.open();
    handler.onEdit = nullptr;
    EXPECT_TRUE (reportStillBlocked && ! gaveUp) << "the instance's end waited for a report";
    EXPECT_TRUE (handler.take().empty());
}

class Vst3Lifecycle : public Vst3State
{
protected:
    void SetUp() override { ASSERT_NE (factory, nullptr); }
};

// Instances made and ended one after another, each with a report due: the
// framework's message thread starts with the first and stops with the last
// every time; stopping it must never hang.
TEST_F (Vst3Lifecycle, InstancesComeAndGoOneAfterAnother)
{
    for (int n = 0; n < 40; ++n)
    {
        ASSERT_NO_FATAL_FAILURE (create());
        controller->setParamNormalized (ids[0], 0.2444);
        hostBlock();
        controller->setParamNormalized (ids[6], 0.8757);
        destroy();
    }
}
} // namespace
