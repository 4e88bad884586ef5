// Scans the built VST3 module through the SDK interfaces only, as a host's
// plug-in scanner does: nothing of the plug-in's own code is linked in.

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace Steinberg;

namespace Steinberg::Vst
{
// The headers only declare each interface's iid; this defines it for the four used below.
// createInstance takes the iids of the component and the controller, and FUnknownPtr queries with
// the other two, so leaving one out fails at link time.
DEF_CLASS_IID (IEditController)
DEF_CLASS_IID (IComponent)
DEF_CLASS_IID (IConnectionPoint)
DEF_CLASS_IID (IUnitInfo)
}

namespace
{
// Stops at the terminator or after 128 units, so a title that fills the whole array is still read
// within bounds. A unit outside ASCII becomes '?', which is enough here because the expected names
// are plain ASCII.
std::string toUtf8 (const Vst::String128 s)
{
    std::string out;
    for (int i = 0; i < 128 && s[i] != 0; ++i)
        out += s[i] < 128 ? (char) s[i] : '?';
    return out;
}

// The built module, or the one VORLEN_VST3_MODULE names (the package tests
// point it at an installed bundle).
const char* modulePath()
{
    const char* installed = std::getenv ("VORLEN_VST3_MODULE");
    // A variable that is set but empty counts as unset and falls back to the built module.
    return installed != nullptr && *installed != 0 ? installed : VORLEN_VST3_BINARY;
}

std::string versionFromFile()
{
    // Reading with >> takes the first word only, so a trailing newline does not matter. A file
    // that cannot be opened gives an empty string, which then fails the version comparison.
    std::ifstream in (VORLEN_VERSION_FILE);
    std::string version;
    in >> version;
    return version;
}

class Vst3Module : public ::testing::Test
{
protected:
    // Runs once per suite, so the suite derived from this fixture loads the module again for
    // itself. ModuleEntry has to succeed before the factory is asked for. A failed ASSERT leaves
    // the later pointers null, which the teardown allows for.
    static void SetUpTestSuite()
    {
        handle = dlopen (modulePath(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << modulePath() << ": " << dlerror();

        using EntryFn = bool (*) (void*);
        auto entry = (EntryFn) dlsym (handle, "ModuleEntry");
        ASSERT_NE (entry, nullptr);
        ASSERT_TRUE (entry (handle));

        using FactoryFn = IPluginFactory* (*) ();
        auto getFactory = (FactoryFn) dlsym (handle, "GetPluginFactory");
        ASSERT_NE (getFactory, nullptr);
        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    // Undoes the setup in reverse: the factory is released and ModuleExit called while the
    // module's code is still mapped, and dlclose comes last. The pointers are cleared because they
    // are static and the next suite uses them again.
    static void TearDownTestSuite()
    {
        if (factory != nullptr)
            factory->release();
        factory = nullptr;
        if (handle != nullptr)
        {
            using ExitFn = bool (*) ();
            if (auto exitFn = (ExitFn) dlsym (handle, "ModuleExit"))
                exitFn();
            dlclose (handle);
        }
        handle = nullptr;
    }

    static PClassInfo2 classInfo (int32 index)
    {
        // Starts zeroed, so a failed query returns empty fields. The checks are EXPECT because
        // ASSERT cannot be used in a function that returns a value.
        PClassInfo2 info {};
        FUnknownPtr<IPluginFactory2> f2 (factory);
        EXPECT_TRUE (f2);
        if (f2)
            EXPECT_EQ (f2->getClassInfo2 (index, &info), kResultOk);
        return info;
    }

    static inline void* handle = nullptr;
    static inline IPluginFactory* factory = nullptr;
};

// Class IDs are four 32-bit words; off Windows the SDK stores each word big-endian.
std::array<uint8, 16> expectedCid (uint32 second)
{
    // The shifts run 24, 16, 8, 0, so the first word gives the bytes AB, CD, EF, 01 and the second
    // word begins at byte 4.
    const uint32 words[4] = { 0xABCDEF01u, second, 0x4D455256u /* MERV */, 0x564F524Cu /* VORL */ };
    std::array<uint8, 16> bytes {};
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            bytes[(size_t) (w * 4 + b)] = (uint8) (words[w] >> (24 - 8 * b));
    return bytes;
}

// TUID holds plain chars, which may be signed: 0xAB could read as -85. The cast to uint8 makes it
// 171 again, and the array, unlike a decayed pointer, compares by content.
std::array<uint8, 16> cidBytes (const TUID cid)
{
    std::array<uint8, 16> bytes {};
    for (int i = 0; i < 16; ++i)
        bytes[(size_t) i] = (uint8) cid[i];
    return bytes;
}
} // namespace

TEST_F (Vst3Module, FactoryInfo)
{
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Mervo");
    EXPECT_STREQ (info.url, "https://vorlen.mervo.audio");
    EXPECT_STREQ (info.email, "support@mervo.audio");
    EXPECT_TRUE (info.flags & PFactoryInfo::kUnicode);
    EXPECT_EQ (factory->countClasses(), 2);
}

// One expected factory entry. The class ids differ in their second word only, so that is all a row
// carries; expectedCid supplies the other three.
struct ClassRow
{
    int index;
    const char* category;
    uint32 secondWord;
};

class Vst3Classes : public Vst3Module, public ::testing::WithParamInterface<ClassRow> {};

TEST_P (Vst3Classes, IdentityAndClassId)
{
    const auto row = GetParam();
    const auto info = classInfo (row.index);
    EXPECT_STREQ (info.category, row.category);
    EXPECT_STREQ (info.name, "Vorlen");
    EXPECT_STREQ (info.vendor, "Mervo");
    EXPECT_STREQ (info.subCategories, "Fx|Modulation");
    EXPECT_EQ (std::string (info.version), versionFromFile());
    EXPECT_STREQ (info.sdkVersion, "VST 3.7.2");
    EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
    EXPECT_EQ (info.classFlags, 0u);
    EXPECT_EQ (cidBytes (info.cid), expectedCid (row.secondWord));
}

INSTANTIATE_TEST_SUITE_P (Classes, Vst3Classes, ::testing::Values (
    ClassRow { 0, "Audio Module Class", 0x9182FAEBu },
    ClassRow { 1, "Component Controller Class", 0x1234ABCDu }),
    [] (const ::testing::TestParamInfo<ClassRow>& p) { return p.param.index == 0 ? "Processor" : "Controller"; });

// Creates the processor and the controller from the factory, connects them, then checks the
// parameter list and the program names before taking both down.
TEST_F (Vst3Module, ControllerPublishesSevenParametersAndBypass)
{
    // A host creates both halves and connects them before asking for parameters.
    Vst::IComponent* component = nullptr;
    ASSERT_EQ (factory->createInstance (classInfo (0).cid, Vst::IComponent::iid, (void**) &component), kResultOk);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    Vst::IEditController* controller = nullptr;
    ASSERT_EQ (factory->createInstance (classInfo (1).cid, Vst::IEditController::iid, (void**) &controller), kResultOk);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);

    FUnknownPtr<Vst::IConnectionPoint> componentPoint (component), controllerPoint (controller);
    ASSERT_TRUE (componentPoint && controllerPoint);
    // Each connect tells one side about the other, so both calls are needed for messages to pass
    // both ways.
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);

    const std::vector<std::string> expected { "ON", "MODEL", "COLOR", "SPREAD", "DEPTH", "SPEED", "SYNC", "Bypass" };
    // An ASSERT, because the loop below indexes the expected names by the controller's own count.
    ASSERT_EQ (controller->getParameterCount(), (int32) expected.size());
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo p {};
        ASSERT_EQ (controller->getParameterInfo (i, p), kResultOk);
        EXPECT_EQ (toUtf8 (p.title), expected[(size_t) i]);
        const bool isBypass = (p.flags & Vst::ParameterInfo::kIsBypass) != 0;
        // Checks both directions: the last parameter must carry the bypass flag, and the seven
        // before it must not.
        EXPECT_EQ (isBypass, i == 7) << i;
        EXPECT_FALSE (p.flags & Vst::ParameterInfo::kIsProgramChange);
    }

    // The validator rejects a published program without a name.
    FUnknownPtr<Vst::IUnitInfo> units (controller);
    ASSERT_TRUE (units);
    // A controller with no program lists passes, as the loop then has nothing to check.
    for (int32 list = 0; list < units->getProgramListCount(); ++list)
    {
        Vst::ProgramListInfo listInfo {};
        ASSERT_EQ (units->getProgramListInfo (list, listInfo), kResultOk);
        EXPECT_EQ (listInfo.programCount, 1);
        Vst::String128 name {};
        ASSERT_EQ (units->getProgramName (listInfo.id, 0, name), kResultOk);
        EXPECT_EQ (toUtf8 (name), "Default");
    }

    // Takes the pair down in order: disconnect both ways, then terminate each half before
    // releasing it. The FUnknownPtr objects hold their own references until the end of the scope.
    componentPoint->disconnect (controllerPoint);
    controllerPoint->disconnect (componentPoint);
    controller->terminate();
    controller->release();
    component->terminate();
    component->release();
}
