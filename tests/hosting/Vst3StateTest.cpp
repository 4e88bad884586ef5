// The VST3 module's state entry as a host calls it: the component's setState,
// then the controller's setComponentState, through the SDK interfaces only.

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <public.sdk/source/common/memorystream.h>

#include "HostileStateBlocks.h"

#include <dlfcn.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace vorlen::hosting;

namespace Steinberg::Vst
{
DEF_CLASS_IID (IEditController)
DEF_CLASS_IID (IComponent)
DEF_CLASS_IID (IConnectionPoint)
}

namespace
{
constexpr int numParams = 7; // On, Model, Color, Spread, Depth, Speed, Sync
using Values = std::array<double, numParams>;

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

        for (int i = 0; i < numParams; ++i)
        {
            Vst::ParameterInfo p {};
            ASSERT_EQ (controller->getParameterInfo (i, p), kResultOk);
            ids[(size_t) i] = p.id;
        }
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

    static inline void* handle = nullptr;
    static inline IPluginFactory* factory = nullptr;

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    FUnknownPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
    std::array<Vst::ParamID, numParams> ids {};
};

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

TEST_F (Vst3State, HostileBlocksChangeNothing)
{
    const Values values { 0.0, 2.0 / 3.0, 0.25, 0.75, 0.9, 0.6, 1.0 };
    for (auto& b : hostileBlocks())
    {
        set (values);
        const auto start = std::chrono::steady_clock::now();
        setState (b.bytes);
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1)) << b.what;
        expectNear (read(), values, b.what);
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
