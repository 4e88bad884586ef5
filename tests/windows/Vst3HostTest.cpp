// Loads the Windows VST3 module the way a VST3 host does and checks what hosts
// and saved sessions rely on: the factory and its two classes, their IDs in the
// Windows byte layout, the parameters, the plug-in's window, audio through every
// model compared with the Linux render of the same schedule, and the module's
// version block, icons and manifest.
//
//   VorlenVst3HostTest <Vorlen.vst3 bundle> <reference render> <icon.ico>

#include <windows.h>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include "RenderSchedule.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace Steinberg;
namespace render = vorlen::render;

namespace
{
// Every check ends in one of these two counters, and failed alone decides between exit code 0 and
// 1 once the module has loaded.
int passed = 0;
int failed = 0;

// Counts the check, prints only failures and hands the condition back, so a caller can write if (!
// expect (...)) return; and skip steps that depend on it. The message is built by the caller even
// when the check passes.
bool expect (bool ok, const std::string& what)
{
    ++(ok ? passed : failed);
    if (! ok)
        std::printf ("FAIL: %s\n", what.c_str());
    return ok;
}

// Compares content, not pointers. Both arguments must be non-null, terminated strings, since
// strcmp and the message read them to the end.
bool expectText (const char* actual, const char* expected, const std::string& what)
{
    return expect (std::strcmp (actual, expected) == 0, what + ": \"" + actual + "\", expected \"" + expected + "\"");
}

// Turns UTF-16 text into something printf and expectText can take. Units of 128 and above become
// '?', so a title with an unexpected accented letter still shows up as a mismatch. The input must
// end in a zero unit.
std::string narrow (const char16* s)
{
    std::string out;
    for (; *s != 0; ++s)
        out += *s < 128 ? (char) *s : '?';
    return out;
}

// As parameters a and b are plain pointers, so the length has to come from the type: sizeof (TUID)
// is 16, while sizeof (a) would be the size of a pointer.
bool sameId (const TUID a, const TUID b) { return std::memcmp (a, b, sizeof (TUID)) == 0; }

std::string hex (const void* data, size_t size)
{
    std::string out;
    char byte[4];
    for (size_t i = 0; i < size; ++i)
    {
        // Reading through unsigned char keeps a byte such as 0xEF from being sign-extended and
        // printed as FFFFFFEF. Two digits and the terminator fit in the four-character buffer, and
        // 0x0A gives "0A".
        std::snprintf (byte, sizeof (byte), "%02X", ((const unsigned char*) data)[i]);
        out += byte;
    }
    return out;
}

// The class IDs as the 16 bytes a Windows host stores: the first word little
// endian, the second as two little-endian halves, the codes big endian.
const unsigned char processorId[16] = { 0x01, 0xEF, 0xCD, 0xAB, 0x82, 0x91, 0xEB, 0xFA,
                                        'M', 'E', 'R', 'V', 'V', 'O', 'R', 'L' };
// Undoing the byte order here gives 0xABCDEF01 for the first word and, from the halves 34 12 and
// CD AB, 0x1234ABCD for the second. The processor's ID differs only in that second word, which is
// 0x9182FAEB.
const unsigned char controllerId[16] = { 0x01, 0xEF, 0xCD, 0xAB, 0x34, 0x12, 0xCD, 0xAB,
                                         'M', 'E', 'R', 'V', 'V', 'O', 'R', 'L' };

// Asks an object for another of its interfaces and returns null if the object is null or refuses.
// Interface and iid must name the same interface, because the void pointer is cast without a
// check. On success the caller holds a reference and has to release it.
template <typename Interface>
Interface* query (FUnknown* object, const TUID iid)
{
    void* result = nullptr;
    if (object == nullptr || object->queryInterface (iid, &result) != kResultOk)
        return nullptr;
    return static_cast<Interface*> (result);
}

// One parameter change at the start of a block, as most hosts send automation.
class ParameterQueue final : public Vst::IParamValueQueue
{
public:
    // The value is normalised, 0 to 1, as the schedule stores it, and the id is the hashed number
    // from vst3ParamId.
    ParameterQueue (Vst::ParamID idIn, double valueIn) : id (idIn), value (valueIn) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        *obj = (sameId (iid, FUnknown_iid) || sameId (iid, Vst::IParamValueQueue_iid)) ? this : nullptr;
        return *obj != nullptr ? kResultOk : kNoInterface;
    }
    // The queues live inside a vector on the test's stack, so reference counts are ignored: a
    // release() from the plug-in must not delete them.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 1; }
    // Point 0 is the only one and sits at sample offset 0, so the new value applies from the first
    // sample of the block. Any other index returns kResultFalse and leaves the outputs untouched.
    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& valueOut) override
    {
        if (index != 0)
            return kResultFalse;
        sampleOffset = 0;
        valueOut = value;
        return kResultTrue;
    }
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

private:
    Vst::ParamID id;
    double value;
};

// The list of changes passed to one process call. It owns its queues by value and, like them,
// ignores reference counts, so it has to outlive the call it is passed to.
class ParameterChanges final : public Vst::IParameterChanges
{
public:
    // Filled before process() is called and not touched during it. getParameterData returns
    // pointers into this vector, which would dangle if it grew while the plug-in held one.
    std::vector<ParameterQueue> queues;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        *obj = (sameId (iid, FUnknown_iid) || sameId (iid, Vst::IParameterChanges_iid)) ? this : nullptr;
        return *obj != nullptr ? kResultOk : kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        // A null result for an index out of range keeps a wrong index from reading past the
        // vector.
        return index >= 0 && index < (int32) queues.size() ? &queues[(size_t) index] : nullptr;
    }
    // This list is input only, so a request to add a queue is refused with null.
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }
};

//==============================================================================
void checkFactory (IPluginFactory& factory)
{
    PFactoryInfo info {};
    expect (factory.getFactoryInfo (&info) == kResultOk, "getFactoryInfo");
    expectText (info.vendor, "Mervo", "factory vendor");
    expect (std::strlen (info.url) > 0, "factory vendor URL is set");
    expect (std::strlen (info.email) > 0, "factory vendor e-mail is set");
    expect ((info.flags & PFactoryInfo::kUnicode) != 0, "factory strings are marked Unicode");

    expect (factory.countClasses() == 2, "factory lists two classes, got " + std::to_string (factory.countClasses()));

    struct Expected { const unsigned char* id; const char* category; };
    // The order matters: entry 0 is compared with the factory's class 0 and entry 1 with class 1,
    // so the processor has to be listed before the controller.
    const Expected classes[] = { { processorId, kVstAudioEffectClass }, { controllerId, kVstComponentControllerClass } };

    // Each successful query adds a reference, returned at the end of this function. The detailed
    // checks below are skipped one by one if an interface is missing, so a missing one costs one
    // clear failure rather than a crash.
    auto* factory2 = query<IPluginFactory2> (&factory, IPluginFactory2_iid);
    auto* factory3 = query<IPluginFactory3> (&factory, IPluginFactory3_iid);
    expect (factory2 != nullptr && factory3 != nullptr, "factory offers IPluginFactory2 and IPluginFactory3");

    for (int32 i = 0; i < 2; ++i)
    {
        const auto label = "class " + std::to_string (i + 1);
        PClassInfo c {};
        expect (factory.getClassInfo (i, &c) == kResultOk, label + " getClassInfo");
        // The ID is raw bytes that may contain zeros, so it is compared with memcmp over all 16
        // and printed as hex.
        expect (std::memcmp (c.cid, classes[i].id, 16) == 0,
                label + " ID " + hex (c.cid, 16) + ", expected " + hex (classes[i].id, 16));
        expectText (c.category, classes[i].category, label + " category");
        expectText (c.name, "Vorlen", label + " name");
        expect (c.cardinality == PClassInfo::kManyInstances, label + " cardinality is many instances");

        if (factory2 != nullptr)
        {
            PClassInfo2 c2 {};
            expect (factory2->getClassInfo2 (i, &c2) == kResultOk, label + " getClassInfo2");
            expectText (c2.subCategories, "Fx|Modulation", label + " subcategories");
            expectText (c2.vendor, "Mervo", label + " vendor");
            expectText (c2.version, VORLEN_VERSION_STRING, label + " version");
            // The SDK the framework's VST3 layer is built with, as the Linux module reports it.
            expectText (c2.sdkVersion, "VST 3.7.2", label + " SDK version");
            expect (c2.classFlags == 0, label + " class flags are 0");
        }
        if (factory3 != nullptr)
        {
            PClassInfoW cw {};
            expect (factory3->getClassInfoUnicode (i, &cw) == kResultOk, label + " getClassInfoUnicode");
            expectText (narrow (cw.name).c_str(), "Vorlen", label + " Unicode name");
            expectText (narrow (cw.vendor).c_str(), "Mervo", label + " Unicode vendor");
        }
    }
    if (factory2 != nullptr) factory2->release();
    if (factory3 != nullptr) factory3->release();
}

void checkParameters (Vst::IEditController& controller)
{
    // IDs and titles run in parallel and follow the controller's own parameter order. The numbers
    // are hashes of the IDs, not the titles: "On" gives 31 * 79 + 110 = 2559. Renaming an ID would
    // therefore change the number that saved sessions store.
    const char* const ids[] = { "On", "Model", "Color", "Spread", "Depth", "Speed", "Sync" };
    const char* const titles[] = { "ON", "MODEL", "COLOR", "SPREAD", "DEPTH", "SPEED", "SYNC" };
    const int32 count = controller.getParameterCount();
    expect (count == 8, "seven parameters and the host bypass, got " + std::to_string (count));

    // Both limits are needed: count guards the controller if it has fewer parameters, and 8 guards
    // the seven-entry arrays if it has more. Index 7 is taken to be the bypass.
    for (int32 i = 0; i < count && i < 8; ++i)
    {
        Vst::ParameterInfo info {};
        controller.getParameterInfo (i, info);
        const auto title = narrow (info.title);
        if (i < 7)
        {
            expectText (title.c_str(), titles[i], "parameter " + std::to_string (i) + " title");
            expect (info.id == render::vst3ParamId (ids[i]),
                    std::string ("parameter ") + ids[i] + " number " + std::to_string (info.id));
        }
        else
        {
            expectText (title.c_str(), "Bypass", "bypass parameter title");
            expect (info.id == render::vst3ParamId (render::hostBypassId), "bypass parameter number is 'byps'");
            expect ((info.flags & Vst::ParameterInfo::kIsBypass) != 0, "bypass parameter is flagged as bypass");
        }
    }
}

// Windows delivers messages for a window only on the thread that created it, so the editor can
// paint only while this loop runs on the test's own thread.
void pumpMessages (DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    // The unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to
    // 0x00000010 it gives 32 ms. Comparing against a precomputed end time would not.
    while (GetTickCount() - start < milliseconds)
    {
        MSG msg;
        while (PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage (&msg);
            DispatchMessageW (&msg);
        }
        Sleep (10);
    }
}

// Distinct colours on a grid over the window: the embedded pictures and the
// typeface give hundreds; a window whose pictures failed to decode, a few.
size_t distinctColours (HWND window)
{
    RECT r {};
    GetClientRect (window, &r);
    HDC dc = GetDC (window);
    std::set<COLORREF> colours;
    // Reads every fourth pixel in both directions, which at 900 x 350 is 225 * 88 = 19800 samples.
    // GetPixel is slow, and a sample of this size is plenty for the threshold of 500 used by
    // checkEditor.
    for (LONG y = 0; y < r.bottom; y += 4)
        for (LONG x = 0; x < r.right; x += 4)
            colours.insert (GetPixel (dc, x, y));
    ReleaseDC (window, dc);
    return colours.size();
}

// Opens the plug-in's window inside a host window, as a host does, lets it paint, closes it.
void checkEditor (Vst::IEditController& controller)
{
    IPlugView* view = controller.createView (Vst::ViewType::kEditor);
    // Without a view there is nothing to attach or release, so the rest is skipped.
    if (! expect (view != nullptr, "controller creates the editor view"))
        return;
    expect (view->isPlatformTypeSupported (kPlatformTypeHWND) == kResultTrue, "editor view supports HWND");
    expect (view->canResize() == kResultTrue, "editor view is resizable");
    // The size is read before attaching because the host window is created to match it.
    ViewRect size {};
    view->getSize (&size);
    expect (size.getWidth() == 900 && size.getHeight() == 350,
            "editor opens at 900 x 350, got " + std::to_string (size.getWidth()) + " x " + std::to_string (size.getHeight()));

    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW (nullptr);
    windowClass.lpszClassName = L"VorlenTestHostWindow";
    RegisterClassW (&windowClass);
    // The window has to be visible, or the editor would receive no paint messages and the colour
    // count would mean nothing. A failed class registration shows up here too, as a null window.
    HWND parent = CreateWindowExW (0, windowClass.lpszClassName, L"Vorlen", WS_POPUP | WS_VISIBLE, 0, 0,
                                   size.getWidth(), size.getHeight(), nullptr, nullptr, windowClass.hInstance, nullptr);
    if (expect (parent != nullptr, "host window created"))
    {
        expect (view->attached (parent, kPlatformTypeHWND) == kResultOk, "editor attaches to the host window");
        // Two seconds of message handling give the editor time to create its child window, lay
        // itself out and paint before its pixels are read.
        pumpMessages (2000);
        HWND editor = GetWindow (parent, GW_CHILD);
        if (expect (editor != nullptr, "editor window is a child of the host window"))
        {
            const auto colours = distinctColours (editor);
            std::printf ("editor: %zu distinct colours\n", colours);
            expect (colours > 500, "editor paints its pictures (" + std::to_string (colours) + " distinct colours)");
        }
        // The view is detached while the parent still exists. DestroyWindow also destroys child
        // windows, so the other order would pull the editor's window away from under the view.
        expect (view->removed() == kResultOk, "editor detaches");
        // Lets messages left over from the detach be handled before the parent goes.
        pumpMessages (200);
        DestroyWindow (parent);
    }
    view->release();
}

// Runs the shared schedule through the processor and compares with the Linux render.
void checkProcessing (Vst::IComponent& component, const std::vector<float>& expected)
{
    auto* processor = query<Vst::IAudioProcessor> (&component, Vst::IAudioProcessor_iid);
    if (! expect (processor != nullptr, "component offers IAudioProcessor"))
        return;

    Vst::SpeakerArrangement stereoIn = Vst::SpeakerArr::kStereo, stereoOut = Vst::SpeakerArr::kStereo;
    // Bus layout, bus activation, setupProcessing, setActive and setProcessing follow in the order
    // VST3 prescribes. The shutdown after the render loop undoes the last two in reverse.
    expect (processor->setBusArrangements (&stereoIn, 1, &stereoOut, 1) == kResultTrue, "stereo in, stereo out accepted");
    Vst::SpeakerArrangement monoIn = Vst::SpeakerArr::kMono;
    expect (processor->setBusArrangements (&monoIn, 1, &stereoOut, 1) != kResultTrue, "mono in, stereo out refused");
    // Asks for stereo again, so that the render does not depend on what the refused mono request
    // left behind.
    processor->setBusArrangements (&stereoIn, 1, &stereoOut, 1);
    expect (processor->canProcessSampleSize (Vst::kSample64) != kResultTrue, "double precision not offered");

    component.activateBus (Vst::kAudio, Vst::kInput, 0, true);
    component.activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, render::maxBlockSize, render::sampleRate };
    expect (processor->setupProcessing (setup) == kResultOk, "setupProcessing 48 kHz");
    expect (component.setActive (true) == kResultOk, "setActive");
    expect (processor->getLatencySamples() == 0, "latency 0");
    // Half a second at 48000 Hz is 24000 samples.
    expect (processor->getTailSamples() == (uint32) (0.5 * render::sampleRate), "tail of 0.5 s");
    processor->setProcessing (true);

    // The buffers are allocated once at the largest block size and never resized, so the raw
    // pointers taken below stay valid for the whole render. Shorter blocks use only the first n
    // samples.
    std::vector<float> in[render::numChannels], out[render::numChannels];
    float* inPtrs[render::numChannels];
    float* outPtrs[render::numChannels];
    for (int ch = 0; ch < render::numChannels; ++ch)
    {
        in[ch].resize (render::maxBlockSize);
        out[ch].resize (render::maxBlockSize);
        inPtrs[ch] = in[ch].data();
        outPtrs[ch] = out[ch].data();
    }

    std::vector<float> rendered;
    rendered.reserve (expected.size());
    bool processedAll = true;

    for (int block = 0; block < render::numBlocks; ++block)
    {
        const int n = render::blockSize (block);
        const auto start = render::blockStart (block);

        // A fresh list for each block, so a change is sent once and not repeated. Block 0 gets
        // seven queues, block 260 two (Spread and Depth), and most blocks an empty list.
        ParameterChanges changes;
        for (const auto& change : render::schedule())
            if (change.block == block)
                changes.queues.emplace_back (render::vst3ParamId (change.id), (double) change.value);

        // The state flags tell the plug-in which fields are filled in, so a field without its flag
        // would be ignored. The position comes from the block's start frame: block 10 starts at
        // frame 3297, which is 3297 / 48000 * 2 = 0.137375 quarter notes.
        Vst::ProcessContext context {};
        context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid
                        | Vst::ProcessContext::kTimeSigValid | Vst::ProcessContext::kProjectTimeMusicValid;
        context.sampleRate = render::sampleRate;
        context.projectTimeSamples = start;
        context.tempo = render::tempoBpm;
        context.timeSigNumerator = 4;
        context.timeSigDenominator = 4;
        context.projectTimeMusic = render::ppqAt (start);

        // The input depends only on channel and absolute frame, not on how the signal is cut into
        // blocks. It is written anew for every block.
        for (int ch = 0; ch < render::numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                in[ch][(size_t) i] = render::inputSample (ch, start + i);

        Vst::AudioBusBuffers inBus {}, outBus {};
        inBus.numChannels = outBus.numChannels = render::numChannels;
        inBus.channelBuffers32 = inPtrs;
        outBus.channelBuffers32 = outPtrs;

        // Fields not set here stay zero or null, among them outputParameterChanges, so the plug-in
        // is given no list to report changes in.
        Vst::ProcessData data {};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = n;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.inputParameterChanges = &changes;
        data.processContext = &context;

        // The call stands to the left of && on purpose: after one failure the later blocks are
        // still processed and the output keeps its full length.
        processedAll = processor->process (data) == kResultOk && processedAll;

        // Stores left then right for each frame, the layout of the reference file. Channel and
        // frame can thus be recovered from an index: sample 7 is the right channel of frame 3.
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < render::numChannels; ++ch)
                rendered.push_back (out[ch][(size_t) i]);
    }
    expect (processedAll, "every process call succeeds");

    processor->setProcessing (false);
    component.setActive (false);
    processor->release();

    // The comparison below indexes both vectors with one counter, so they must be equally long. A
    // full render is 90 rounds of the ten-block pattern, 90 * 3297 = 296730 frames or 593460
    // samples.
    if (! expect (rendered.size() == expected.size(), "rendered length matches the reference"))
        return;

    // Same code, same schedule: only the two C libraries' last bits may differ.
    const double tolerance = 1.0e-5;
    // worst tracks only samples whose reference value is finite, while mismatches counts samples
    // of every kind, each channel on its own.
    double worst = 0.0;
    size_t worstAt = 0, mismatches = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const float e = expected[i], a = rendered[i];
        bool same;
        // NaN never equals itself, so it needs its own test. An infinity must match in sign as
        // well, and subtracting two equal infinities would give NaN rather than 0.
        if (std::isnan (e))
            same = std::isnan (a);
        else if (std::isinf (e))
            same = a == e;
        else
        {
            // A NaN or infinity where the reference is finite counts as an infinite difference. A
            // NaN difference would fail the > test and never be reported as the worst.
            const double d = std::isfinite (a) ? std::fabs ((double) a - (double) e) : HUGE_VAL;
            if (d > worst) { worst = d; worstAt = i; }
            same = d <= tolerance;
        }
        mismatches += same ? 0 : 1;
    }
    std::printf ("processing: %zu frames, largest difference from the Linux render %.3g at frame %zu\n",
                 expected.size() / render::numChannels, worst, worstAt / render::numChannels);
    expect (mismatches == 0, "output equals the Linux render within 1e-5 (" + std::to_string (mismatches) + " samples differ)");
}

//==============================================================================
std::wstring queryVersionString (const std::vector<char>& block, const wchar_t* name)
{
    // The table name is language and code page in hex: 0409 is US English and 04E4 is 1252, the
    // same pair checkVersionResource expects in the translation entry.
    std::wstring path = std::wstring (L"\\StringFileInfo\\040904E4\\") + name;
    void* value = nullptr;
    UINT length = 0;
    // The placeholder differs from every expected string, so a missing entry fails the caller's
    // comparison and is named in its message.
    if (! VerQueryValueW (block.data(), path.c_str(), &value, &length) || value == nullptr)
        return L"<missing>";
    return std::wstring ((const wchar_t*) value);
}

void checkVersionResource (const std::wstring& modulePath)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW (modulePath.c_str(), &handle);
    if (! expect (size > 0, "module has a version block"))
        return;
    // VerQueryValueW returns pointers into this buffer rather than copies, so it has to outlive
    // fixed and translation.
    std::vector<char> block (size);
    GetFileVersionInfoW (modulePath.c_str(), 0, size, block.data());

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (expect (VerQueryValueW (block.data(), L"\\", (void**) &fixed, &length) && fixed != nullptr, "fixed version part"))
    {
        const std::string dotted = VORLEN_VERSION_STRING ".0";
        expect (fixed->dwFileVersionMS == VORLEN_VERSION_MS && fixed->dwFileVersionLS == VORLEN_VERSION_LS, "file version " + dotted);
        expect (fixed->dwProductVersionMS == VORLEN_VERSION_MS && fixed->dwProductVersionLS == VORLEN_VERSION_LS, "product version " + dotted);
    }

    WORD* translation = nullptr;
    // The entry is a list of language and code page pairs of two WORDs each. Four bytes are needed
    // for the first pair, the only one examined.
    if (expect (VerQueryValueW (block.data(), L"\\VarFileInfo\\Translation", (void**) &translation, &length) && length >= 4,
                "translation entry"))
        expect (translation[0] == 0x0409 && translation[1] == 1252, "US English, code page 1252");

    const std::string narrowVersion = VORLEN_VERSION_STRING;
    const std::wstring version (narrowVersion.begin(), narrowVersion.end());
    const struct { const wchar_t* name; std::wstring value; } strings[] = {
        { L"CompanyName", L"Mervo" }, { L"FileDescription", L"Vorlen" }, { L"FileVersion", version },
        { L"ProductName", L"Vorlen" }, { L"ProductVersion", version },
    };
    for (const auto& s : strings)
    {
        const auto actual = queryVersionString (block, s.name);
        std::string label (s.name, s.name + wcslen (s.name));
        expect (actual == s.value, "version string " + label + " = \"" + std::string (actual.begin(), actual.end()) + "\"");
    }
}

// Returns a pointer into the loaded module, or null with size 0 if the resource is not there.
// Nothing has to be freed, but the pointer is valid only until FreeLibrary.
const void* resourceData (HMODULE module, const wchar_t* name, const wchar_t* type, DWORD& size)
{
    HRSRC found = FindResourceW (module, name, type);
    size = found != nullptr ? SizeofResource (module, found) : 0;
    HGLOBAL loaded = found != nullptr ? LoadResource (module, found) : nullptr;
    return loaded != nullptr ? LockResource (loaded) : nullptr;
}

#pragma pack(push, 2)
struct IconDirEntry { BYTE width, height, colours, reserved; WORD planes, bitCount; DWORD bytes; DWORD offset; };
// With 2-byte packing this is 14 bytes, as stored in the resource; default alignment would pad it
// to 16 and every entry after the first would be read from the wrong place. It matches the file's
// entry except that an image ID replaces the file offset.
struct GroupIconEntry { BYTE width, height, colours, reserved; WORD planes, bitCount; DWORD bytes; WORD id; };
#pragma pack(pop)

// Both icon groups hold exactly the images of the product icon file.
void checkIcons (HMODULE module, const std::vector<char>& icoFile)
{
    // An icon file starts with three WORDs: reserved, type (1 for icons) and image count. The size
    // test comes first, so the type is not read from a file that is too short.
    const bool fileOk = icoFile.size() > 6 && *(const WORD*) &icoFile[2] == 1;
    if (! expect (fileOk, "product icon file readable"))
        return;
    const WORD count = *(const WORD*) &icoFile[4];
    const auto* fileEntries = (const IconDirEntry*) &icoFile[6];

    for (const wchar_t* group : { L"IDI_ICON1", L"IDI_ICON2" })
    {
        const std::string label (group, group + wcslen (group));
        DWORD size = 0;
        const auto* dir = (const BYTE*) resourceData (module, group, MAKEINTRESOURCEW (14), size); // RT_GROUP_ICON
        if (! expect (dir != nullptr && size >= 6, "icon group " + label + " present"))
            continue;
        expect (*(const WORD*) (dir + 4) == count, label + " has " + std::to_string (count) + " images");

        const auto* entries = (const GroupIconEntry*) (dir + 6);
        // The second condition stops at the end of the resource if the group holds fewer images
        // than the file. A 34-byte group has room for two entries, 6 + 2 * 14, and the wrong count
        // has already been reported above.
        for (WORD i = 0; i < count && 6 + (i + 1) * sizeof (GroupIconEntry) <= size; ++i)
        {
            DWORD imageSize = 0;
            // The group only describes its images; the pixels are separate resources found by ID.
            // Images are compared by position, so the group must list them in the file's order.
            const void* image = resourceData (module, MAKEINTRESOURCEW (entries[i].id), MAKEINTRESOURCEW (3), imageSize); // RT_ICON
            const auto& f = fileEntries[i];
            const bool same = image != nullptr && entries[i].width == f.width && imageSize == f.bytes
                              && f.offset + f.bytes <= icoFile.size()
                              && std::memcmp (image, &icoFile[f.offset], f.bytes) == 0;
            expect (same, label + " image " + std::to_string (i) + " equals the icon file's");
        }

        // Loaded without LR_SHARED, so the icon belongs to the test and has to be destroyed.
        HICON icon = (HICON) LoadImageW (module, group, IMAGE_ICON, 32, 32, 0);
        expect (icon != nullptr, label + " loads as a 32 px icon");
        if (icon != nullptr)
            DestroyIcon (icon);
    }
}

void checkManifest (HMODULE module)
{
    DWORD size = 0;
    const auto* text = (const char*) resourceData (module, MAKEINTRESOURCEW (2), MAKEINTRESOURCEW (24), size); // RT_MANIFEST
    if (! expect (text != nullptr, "module manifest present"))
        return;
    // Resource text has no guaranteed terminator, so the string is built with the explicit size.
    // The searches below match literal text, so different quoting, spacing or attribute order
    // would fail them.
    const std::string manifest (text, size);
    expect (manifest.find ("level=\"asInvoker\"") != std::string::npos, "manifest asks for asInvoker");
    expect (manifest.find ("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"") != std::string::npos,
            "manifest depends on common controls 6.0.0.0");
}

// A file that cannot be opened gives an empty vector, which checkIcons reports through its size
// test.
std::vector<char> readFile (const char* path)
{
    std::ifstream in (path, std::ios::binary);
    return std::vector<char> (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
}

// Each char becomes one wchar_t without any code page conversion, so the text is expected to be
// plain ASCII.
std::wstring widen (const std::string& s) { return std::wstring (s.begin(), s.end()); }
} // namespace

int main (int argc, char** argv)
{
    // Exit code 2 marks wrong usage, apart from 1 for failed checks.
    if (argc != 4)
    {
        std::printf ("usage: VorlenVst3HostTest <Vorlen.vst3 bundle> <reference render> <icon.ico>\n");
        return 2;
    }

    // A host finds the module inside the bundle under the architecture folder.
    const auto modulePath = widen (std::string (argv[1]) + "/Contents/x86_64-win/Vorlen.vst3");
    // A missing or unsuitable reference is counted as a failure, but the checks that do not need
    // it still run.
    std::vector<float> expected;
    expect (render::readRender (argv[2], expected), std::string ("reference render readable: ") + argv[2]);

    HMODULE module = LoadLibraryW (modulePath.c_str());
    // Without a loaded module there are no exports to call and no resources to inspect, so the
    // test ends here.
    if (! expect (module != nullptr, "LoadLibrary of the module in the bundle"))
    {
        std::printf ("%d passed, %d failed\n", passed, failed);
        return 1;
    }

    using InitFn = bool (PLUGIN_API*)();
    using FactoryFn = IPluginFactory* (PLUGIN_API*)();
    auto initDll = (InitFn) (void*) GetProcAddress (module, "InitDll");
    auto exitDll = (InitFn) (void*) GetProcAddress (module, "ExitDll");
    auto getFactory = (FactoryFn) (void*) GetProcAddress (module, "GetPluginFactory");
    expect (initDll != nullptr && exitDll != nullptr && getFactory != nullptr,
            "exports InitDll, ExitDll and GetPluginFactory");

    if (initDll != nullptr && exitDll != nullptr && getFactory != nullptr)
    {
        // InitDll has to run before the factory is requested.
        expect (initDll(), "InitDll succeeds");
        IPluginFactory* factory = getFactory();
        if (expect (factory != nullptr, "GetPluginFactory returns a factory"))
        {
            checkFactory (*factory);

            void* obj = nullptr;
            // The IDs are passed as raw 16-byte arrays; the cast to FIDString does not make them
            // text. Success is judged by the returned pointer, which is why obj starts as null.
            factory->createInstance ((FIDString) processorId, (FIDString) Vst::IComponent_iid, &obj);
            auto* component = static_cast<Vst::IComponent*> (obj);
            // Cleared so that a failed second call cannot leave the component's pointer to be
            // mistaken for a controller.
            obj = nullptr;
            factory->createInstance ((FIDString) controllerId, (FIDString) Vst::IEditController_iid, &obj);
            auto* controller = static_cast<Vst::IEditController*> (obj);

            if (expect (component != nullptr && controller != nullptr, "processor and controller created"))
            {
                expect (component->initialize (nullptr) == kResultOk, "processor initialize");
                expect (controller->initialize (nullptr) == kResultOk, "controller initialize");

                TUID controllerClass {};
                component->getControllerClassId (controllerClass);
                expect (std::memcmp (controllerClass, controllerId, 16) == 0, "processor names the controller class");

                auto* componentPoint = query<Vst::IConnectionPoint> (component, Vst::IConnectionPoint_iid);
                auto* controllerPoint = query<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint_iid);
                if (expect (componentPoint != nullptr && controllerPoint != nullptr, "both offer IConnectionPoint"))
                {
                    // Processor and controller are separate objects, so the host links them in
                    // both directions before the parameters and the editor are used. Both links
                    // are undone before terminate().
                    componentPoint->connect (controllerPoint);
                    controllerPoint->connect (componentPoint);
                    checkParameters (*controller);
                    checkEditor (*controller);
                }

                checkProcessing (*component, expected);

                if (componentPoint != nullptr && controllerPoint != nullptr)
                {
                    componentPoint->disconnect (controllerPoint);
                    controllerPoint->disconnect (componentPoint);
                    componentPoint->release();
                    controllerPoint->release();
                }
                controller->terminate();
                component->terminate();
            }
            // Outside the block above, so that if only one of the two objects was created it is
            // still released.
            if (controller != nullptr) controller->release();
            if (component != nullptr) component->release();
            factory->release();
        }
    }

    // This check reads the file by path. The icon and manifest checks read through the module
    // handle and so have to come before FreeLibrary.
    checkVersionResource (modulePath);
    checkIcons (module, readFile (argv[3]));
    checkManifest (module);

    // ExitDll runs after the factory and its objects are released and before FreeLibrary unmaps
    // the code it lives in.
    if (exitDll != nullptr)
        expect (exitDll(), "ExitDll succeeds");
    FreeLibrary (module);

    std::printf ("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
