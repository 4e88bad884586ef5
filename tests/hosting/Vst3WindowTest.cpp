// The VST3 module's window on Linux, as hosts open it there: the host's frame
// offers its run loop (IRunLoop, which VST3 asks of every Linux host), the
// host's thread runs the framework while the window is open, and the
// plug-in's own message thread stops until the window closes. The window
// paints, the phase screen animates while audio runs, and closing it hands
// everything back; twice over, as a user opens and closes a window.

#include <gtest/gtest.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace Steinberg;

namespace Steinberg
{
// Opens the plug-in's editor in a real X11 window with the test thread acting as the host, and
// checks its pixels, the thread count and what stays registered. The fixture loads the module,
// connects component and controller and starts audio before the test body; TearDown takes this
// down again and unloads the library last. In each round the editor registers descriptors and
// timers with a new Frame, and the test loop alternates audio blocks, Frame::serve and X events.
// The component keeps running across both rounds.
DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugFrame)
namespace Vst
{
DEF_CLASS_IID (IEditController)
DEF_CLASS_IID (IComponent)
DEF_CLASS_IID (IAudioProcessor)
DEF_CLASS_IID (IConnectionPoint)
} // namespace Vst
namespace Linux
{
DEF_CLASS_IID (IRunLoop)
DEF_CLASS_IID (IEventHandler)
DEF_CLASS_IID (ITimerHandler)
} // namespace Linux
} // namespace Steinberg

#ifdef None
 #undef None
#endif

namespace
{
using Clock = std::chrono::steady_clock;

// The host's frame and its run loop: the descriptors and timers the plug-in
// registers, served from the host's thread.
class Frame final : public IPlugFrame, public Linux::IRunLoop
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // Both bases derive from FUnknown, so a request for FUnknown has to settle on one of them,
        // here IPlugFrame. The casts matter because the two interfaces are separate subobjects
        // with their own addresses.
        if (FUnknownPrivate::iidEqual (iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            *obj = static_cast<IPlugFrame*> (this);
        else if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
            *obj = static_cast<Linux::IRunLoop*> (this);
        else
            *obj = nullptr;
        return *obj != nullptr ? kResultOk : kNoInterface;
    }
    // Counting does nothing, since the frame lives on the test's stack: it has to outlive the
    // view's use of it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // Grants whatever size is asked for by handing it straight back to the view; the parent window
    // is not resized.
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* size) override { return view->onSize (size); }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        fds.push_back ({ handler, fd });
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        // Removal goes by handler alone, so a handler registered for several descriptors loses
        // them all in one call.
        fds.erase (std::remove_if (fds.begin(), fds.end(), [handler] (auto& f) { return f.first == handler; }), fds.end());
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        timers.push_back ({ handler, (int) ms, Clock::now() + std::chrono::milliseconds (ms) });
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        timers.erase (std::remove_if (timers.begin(), timers.end(), [handler] (auto& t) { return t.handler == handler; }), timers.end());
        return kResultOk;
    }

    // One turn of the host's loop: what is ready of the plug-in's descriptors,
    // then its due timers.
    void serve (int waitMs)
    {
        std::vector<pollfd> watched;
        for (auto& f : fds)
            watched.push_back ({ f.second, POLLIN, 0 });
        // With no descriptors this is a plain wait of waitMs. revents starts at 0, so a timeout or
        // an interrupted poll calls no handler.
        poll (watched.data(), (nfds_t) watched.size(), waitMs);
        // A handler may register or unregister descriptors while it runs, which would upset a loop
        // over fds itself. The copy keeps entry i paired with watched[i].
        const auto ready = fds;
        for (size_t i = 0; i < watched.size() && i < ready.size(); ++i)
            if (watched[i].revents != 0)
                ready[i].first->onFDIsSet (ready[i].second);
        const auto now = Clock::now();
        // Walks a copy for the same reason: onTimer may add or remove timers.
        for (const auto t : std::vector<Timer> (timers))
            if (t.due <= now)
            {
                // Re-arms the live entry before the callback, which may change the list. The next
                // due time counts from now, so a 10 ms timer due at 100 ms but served at 135 ms is
                // next due at 145 ms: missed ticks are dropped, not made up.
                for (auto& live : timers)
                    if (live.handler == t.handler)
                        live.due = now + std::chrono::milliseconds (live.periodMs);
                t.handler->onTimer();
            }
    }

    std::vector<std::pair<Linux::IEventHandler*, int>> fds;
    struct Timer
    {
        Linux::ITimerHandler* handler;
        int periodMs;
        Clock::time_point due;
    };
    std::vector<Timer> timers;
};

// The threads of this process. (The plug-in's message thread has no name the
// system keeps: it is longer than a thread name may be.)
int threadCount()
{
    // The directory holds one entry per thread; the dot test leaves out "." and "..". If it can't
    // be opened the count is 0.
    int n = 0;
    if (DIR* d = opendir ("/proc/self/task"))
    {
        while (const dirent* e = readdir (d))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir (d);
    }
    return n;
}

class Vst3Window : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a display the test is skipped, unless the second variable demands one; then it
        // fails, so a machine meant to run it can't pass over it silently.
        if (std::getenv ("DISPLAY") == nullptr)
        {
            if (std::getenv ("VORLEN_REQUIRE_DISPLAY") != nullptr)
                FAIL() << "no display";
            GTEST_SKIP() << "no display";
        }
        handle = dlopen (VORLEN_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();
        auto entry = (bool (*) (void*)) dlsym (handle, "ModuleEntry");
        // The module's entry function has to succeed before its factory is asked for, and on Linux
        // it takes the library handle.
        ASSERT_TRUE (entry != nullptr && entry (handle));
        auto getFactory = (IPluginFactory* (*) ()) dlsym (handle, "GetPluginFactory");
        ASSERT_NE (getFactory, nullptr);
        factory = getFactory();

        // The test relies on the factory's order: class 0 is created as the component, class 1 as
        // the edit controller.
        PClassInfo info {};
        ASSERT_EQ (factory->getClassInfo (0, &info), kResultOk);
        ASSERT_EQ (factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component), kResultOk);
        ASSERT_EQ (component->initialize (nullptr), kResultOk);
        ASSERT_EQ (factory->getClassInfo (1, &info), kResultOk);
        ASSERT_EQ (factory->createInstance (info.cid, Vst::IEditController::iid, (void**) &controller), kResultOk);
        ASSERT_EQ (controller->initialize (nullptr), kResultOk);
        componentPoint = FUnknownPtr<Vst::IConnectionPoint> (component);
        controllerPoint = FUnknownPtr<Vst::IConnectionPoint> (controller);
        // Each side is told of the other, so messages can pass both ways between component and
        // controller.
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);

        processor = FUnknownPtr<Vst::IAudioProcessor> (component);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 64, 48000.0 };
        // VST3 wants the set-up while the component is inactive, so this comes before setActive.
        // The 64 frames are the largest block allowed, and processNoise sends exactly that.
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        ASSERT_EQ (component->setActive (true), kResultOk);
        processor->setProcessing (true);

        // Xlib's default handler ends the process on a protocol error; this one ignores the error
        // and lets the test carry on to its checks.
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp failed or skipped, so each step checks that
        // its object was made.
        if (processor)
        {
            processor->setProcessing (false);
            component->setActive (false);
        }
        // The smart pointers are cleared by hand because the fixture's members are destroyed only
        // after this method, when the library holding the objects' code has been closed.
        processor = nullptr;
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
        if (factory != nullptr)
            factory->release();
        if (display != nullptr)
            XCloseDisplay (display);
        if (handle != nullptr)
        {
            // Runs after the plug-in's objects are released and before dlclose, while the module's
            // code is still loaded.
            if (auto exitFn = (bool (*) ()) dlsym (handle, "ModuleExit"))
                exitFn();
            dlclose (handle);
        }
    }

    // A block of noise, so the phase screen lights up.
    void processNoise()
    {
        std::array<std::array<float, 64>, 2> audio {};
        for (auto& channel : audio)
            for (auto& x : channel)
                x = (float) ((seed = seed * 1664525u + 1013904223u) >> 8) / (float) (1u << 24) - 0.5f;
        float* channels[2] = { audio[0].data(), audio[1].data() };
        Vst::AudioBusBuffers bus {};
        bus.numChannels = 2;
        bus.channelBuffers32 = channels;
        Vst::ProcessData data;
        data.numSamples = 64;
        data.numInputs = data.numOutputs = 1;
        // Input and output share one bus, so the block is processed in place and the result is
        // dropped with the array.
        data.inputs = data.outputs = &bus;
        processor->process (data);
    }

    std::vector<unsigned long> picture (Window window, int w, int h)
    {
        std::vector<unsigned long> pixels;
        // Reading the parent also takes in the visible parts of its child windows, which is how
        // the editor's pixels are caught. A failed read returns an empty list.
        if (XImage* image = XGetImage (display, window, 0, 0, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap))
        {
            // Every second pixel each way is enough to compare: a 400 by 300 window gives 200 *
            // 150 = 30000 values.
            for (int y = 0; y < h; y += 2)
                for (int x = 0; x < w; x += 2)
                    pixels.push_back (XGetPixel (image, x, y));
            XDestroyImage (image);
        }
        return pixels;
    }

    void* handle = nullptr;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    FUnknownPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
    FUnknownPtr<Vst::IAudioProcessor> processor;
    Display* display = nullptr;
    // Carries on from block to block, so successive blocks hold different noise.
    uint32_t seed = 1;
};

TEST_F (Vst3Window, OpensPaintsAnimatesAndClosesInTheHostsRunLoop)
{
    // Taken after SetUp, so the plug-in's own message thread is already in the count.
    const int threadsBefore = threadCount();
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE ("window " + std::to_string (round + 1));
        Frame frame;
        IPlugView* view = controller->createView (Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        ASSERT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);
        ViewRect size {};
        ASSERT_EQ (view->getSize (&size), kResultOk);
        const int w = size.getWidth(), h = size.getHeight();
        ASSERT_GT (w * h, 0);

        // Beside where the other window tests open theirs, so that running
        // side by side none covers another's pictures.
        const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 960, 0, (unsigned) w, (unsigned) h, 0, 0, 0);
        XMapWindow (display, parent);
        // Waits until the server has handled the requests, so the window exists before its id is
        // passed to the plug-in.
        XSync (display, False);
        ASSERT_EQ (view->setFrame (&frame), kResultOk);
        ASSERT_EQ (view->attached ((void*) parent, kPlatformTypeX11EmbedWindowID), kResultOk);
        EXPECT_FALSE (frame.fds.empty()) << "the framework's descriptors are registered with the host's loop";
        // One fewer than before: the plug-in's message thread has ended and the host has started
        // none in its place.
        EXPECT_EQ (threadCount(), threadsBefore - 1) << "the host's thread runs the framework while the window is open";

        // The host's thread: audio, then the plug-in's descriptors and timers
        // as they come due, then its own window's events.
        const auto run = [&] (int ms) {
            const auto end = Clock::now() + std::chrono::milliseconds (ms);
            while (Clock::now() < end)
            {
                processNoise();
                // Waits at most 1 ms for descriptors, so audio blocks keep coming while the editor
                // is idle.
                frame.serve (1);
                while (XPending (display) > 0)
                {
                    XEvent e;
                    XNextEvent (display, &e);
                }
            }
        };
        // Gives the editor time to paint before the first picture; the later 500 ms gives the
        // phase screen time to change.
        run (1500);
        const auto first = picture (parent, w, h);
        run (500);
        const auto second = picture (parent, w, h);
        // An empty picture has no colours and a blank window very few, so either fails here.
        EXPECT_GT (std::set<unsigned long> (first.begin(), first.end()).size(), 500u) << "the window paints";
        EXPECT_NE (first, second) << "the phase screen animates";

        EXPECT_EQ (view->removed(), kResultOk);
        // The view lets go of the frame before it is released, and both happen before frame leaves
        // scope at the end of the round.
        view->setFrame (nullptr);
        view->release();
        EXPECT_TRUE (frame.fds.empty() && frame.timers.empty()) << "the host's loop holds nothing of a closed window";
        EXPECT_EQ (threadCount(), threadsBefore) << "the plug-in's thread runs the framework again";
        XDestroyWindow (display, parent);
    }
}
} // namespace
