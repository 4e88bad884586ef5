// vorlen-idle: what idle instances cost a host. Loads a built module as a host
// does (VST3 with its edit controller connected, CLAP with a host main loop
// that offers timer and file-descriptor support, LV2 through lilv), makes N
// instances, runs one block through each, then idles with no audio and no
// window and reports, for the whole process:
//   CPU        user + system time from getrusage, as a share of one core
//   wake-ups   voluntary + involuntary context switches a second (getrusage)
//   threads    entries in /proc/self/task
//
//   vorlen-idle vst3 MODULE.so [N] [SECONDS]
//   vorlen-idle clap MODULE.clap [N] [SECONDS] [--no-timer] [--no-fd]
//   vorlen-idle lv2 BUNDLE_DIR URI [N] [SECONDS]
//
// It prints one line: format, instances, CPU %, wake-ups/s, threads. Figures
// are measured, not asserted; tools/idle/measure.sh makes the table.

#include <clap/clap.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Steinberg::Vst
{
// The SDK headers declare these interface ids without storage; the definitions here supply what
// the createInstance and queryInterface calls below refer to.
DEF_CLASS_IID (IComponent)
DEF_CLASS_IID (IAudioProcessor)
DEF_CLASS_IID (IEditController)
DEF_CLASS_IID (IConnectionPoint)
DEF_CLASS_IID (IComponentHandler)
} // namespace Steinberg::Vst

namespace
{
using Clock = std::chrono::steady_clock;
// Shared by the three hosts below, so the formats are set up and run under the same conditions.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A snapshot of counters that run from the start of the process. One snapshot says little;
// measure() takes two and uses the difference, which leaves out the cost of loading and setting
// up.
struct Usage
{
    double cpuSeconds = 0.0;
    long switches = 0;
    Clock::time_point when;

    static Usage now()
    {
        rusage r {};
        getrusage (RUSAGE_SELF, &r);
        Usage u;
        // A timeval splits a time into whole seconds and microseconds: 2 s and 500000 us add up to
        // 2.5 s. User and system time are joined this way into one figure.
        u.cpuSeconds = (double) r.ru_utime.tv_sec + (double) r.ru_utime.tv_usec * 1e-6 + (double) r.ru_stime.tv_sec
                       + (double) r.ru_stime.tv_usec * 1e-6;
        u.switches = r.ru_nvcsw + r.ru_nivcsw;
        u.when = Clock::now();
        return u;
    }
};

// The kernel keeps one directory per thread, named by its id, so the main thread counts too. The
// test on the first character skips "." and "..". If the directory cannot be opened the result is
// 0.
int threadCount()
{
    int n = 0;
    if (DIR* d = opendir ("/proc/self/task"))
    {
        while (const dirent* e = readdir (d))
            n += e->d_name[0] != '.' ? 1 : 0;
        closedir (d);
    }
    return n;
}

// Settles for a second, then measures `seconds` of idling; `idle` runs the
// host's main thread until the given time.
void measure (const char* format, int instances, double seconds, const std::function<void (Clock::time_point)>& idle)
{
    // The settling second keeps work left over from set-up, such as threads starting or first
    // callbacks, out of the figures.
    idle (Clock::now() + std::chrono::seconds (1));
    const auto before = Usage::now();
    // The end is counted from the snapshot's own clock reading. Going through microseconds keeps
    // fractions: 0.5 s becomes 500000 us.
    idle (before.when + std::chrono::microseconds ((long long) (seconds * 1e6)));
    const auto after = Usage::now();
    // The divisor is the time that really passed, not the time asked for, because idle may return
    // late.
    const double wall = std::chrono::duration<double> (after.when - before.when).count();
    // With 0.01 s of CPU time and 50 switches over 5 s this prints 0.200 % and 10.0 wake-ups/s.
    // The share is of one core, so several busy threads can exceed 100 %. Threads are counted
    // here, while the callers still hold their instances.
    std::printf ("%s %d instance%s: CPU %.3f %% of a core, %.1f wake-ups/s, %d threads\n", format, instances,
                 instances == 1 ? "" : "s", 100.0 * (after.cpuSeconds - before.cpuSeconds) / wall,
                 (double) (after.switches - before.switches) / wall, threadCount());
}

// The idle function for the VST3 and LV2 hosts, which have no main-loop work to do. The main
// thread stays blocked, so what is measured comes almost wholly from the plug-ins' own threads.
void sleepUntil (Clock::time_point end)
{
    std::this_thread::sleep_until (end);
}

//==============================================================================
// VST3: the component and its controller, connected, with a component handler.
namespace vst3
{
using namespace Steinberg;

struct Handler final : Vst::IComponentHandler
{
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = this;
        return kResultOk;
    }
    // The handler lives on the stack of run(), so the counts are constants and a release never
    // deletes it. It must outlive the controllers that hold its address.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    // Edits are acknowledged and dropped, as there is no automation or project to record them in.
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }
};

// Takes the instances through the VST3 life cycle: create, connect, set up, run one block, idle,
// then undo it all in reverse. The result becomes the exit code of the process.
int run (const char* path, int count, double seconds)
{
    // RTLD_NOW resolves the functions at load time, so a missing symbol is reported here and not
    // in the middle of a measurement. RTLD_LOCAL keeps the module's symbols from being used by
    // libraries loaded later.
    void* module = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
    {
        std::fprintf (stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    // On Linux a VST3 module exports ModuleEntry, which takes the dlopen handle and has to succeed
    // before the factory is asked for. The condition below keeps that order: the entry is called
    // last, and getFactory after it.
    auto entry = (bool (*) (void*)) dlsym (module, "ModuleEntry");
    auto getFactory = (IPluginFactory* (*) ()) dlsym (module, "GetPluginFactory");
    if (entry == nullptr || getFactory == nullptr || ! entry (module))
        return 1;
    IPluginFactory* factory = getFactory();

    // Each pointer stands for one reference that the teardown releases. Several may lead to the
    // same object seen through different interfaces, but queryInterface adds a reference each
    // time, so they are still released one by one.
    struct Instance
    {
        Vst::IComponent* component = nullptr;
        Vst::IAudioProcessor* processor = nullptr;
        Vst::IEditController* controller = nullptr;
        Vst::IConnectionPoint* componentPoint = nullptr;
        Vst::IConnectionPoint* controllerPoint = nullptr;
    };
    Handler handler;
    std::vector<Instance> instances ((size_t) count);
    // One set of buffers serves all instances, because they are processed one after another and
    // nobody reads the output. The first two are the input channels, the last two the output
    // channels.
    std::vector<float> buffers[4];
    for (auto& b : buffers)
        b.assign (blockSize, 0.0f);
    float* in[2] = { buffers[0].data(), buffers[1].data() };
    float* out[2] = { buffers[2].data(), buffers[3].data() };

    for (auto& i : instances)
    {
        PClassInfo info {};
        // Relies on the order of classes in the factory: the component at index 0, its controller
        // at index 1.
        factory->getClassInfo (0, &info);
        if (factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &i.component) != kResultOk)
            return 1;
        i.component->initialize (nullptr);
        factory->getClassInfo (1, &info);
        if (factory->createInstance (info.cid, Vst::IEditController::iid, (void**) &i.controller) != kResultOk)
            return 1;
        i.controller->initialize (nullptr);
        i.component->queryInterface (Vst::IConnectionPoint::iid, (void**) &i.componentPoint);
        i.controller->queryInterface (Vst::IConnectionPoint::iid, (void**) &i.controllerPoint);
        // Connected both ways, since each side sends its messages through the point it was given.
        // Both objects are initialised by now, which has to come first.
        i.componentPoint->connect (i.controllerPoint);
        i.controllerPoint->connect (i.componentPoint);
        i.controller->setComponentHandler (&handler);

        i.component->queryInterface (Vst::IAudioProcessor::iid, (void**) &i.processor);
        // The order from here matters in VST3: the set-up and the bus activation are done while
        // the component is inactive, then it is made active, and processing is switched on last.
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
        i.processor->setupProcessing (setup);
        i.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        i.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        i.component->setActive (true);
        i.processor->setProcessing (true);
        Vst::AudioBusBuffers inBus {}, outBus {};
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = in;
        outBus.channelBuffers32 = out;
        // The constructor clears the remaining fields, so the block carries no events, parameter
        // changes or transport.
        Vst::ProcessData data;
        data.numSamples = blockSize;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        // The buses are locals of this pass of the loop, so their addresses hold for this call and
        // no longer.
        i.processor->process (data);
    }

    // The instances stay active and in the processing state while they idle, as in a host that has
    // stopped sending audio.
    measure ("VST3", count, seconds, sleepUntil);

    for (auto& i : instances)
    {
        // Undoes the set-up from the last step back: stop, deactivate, disconnect, then drop the
        // references. terminate() comes before the final release of its object, which may delete
        // it.
        i.processor->setProcessing (false);
        i.component->setActive (false);
        i.componentPoint->disconnect (i.controllerPoint);
        i.controllerPoint->disconnect (i.componentPoint);
        i.componentPoint->release();
        i.controllerPoint->release();
        i.processor->release();
        i.controller->terminate();
        i.controller->release();
        i.component->terminate();
        i.component->release();
    }
    // The factory's code lives in the module, so its reference has to go before ModuleExit and
    // dlclose.
    factory->release();
    if (auto exitFn = (bool (*) ()) dlsym (module, "ModuleExit"))
        exitFn();
    dlclose (module);
    return 0;
}
} // namespace vst3

//==============================================================================
// CLAP: a host main loop on this thread: it polls the descriptors the plug-ins
// registered, runs their timers when due and answers callback requests.
namespace clap
{
struct Loop;

// The plug-in is given the address of the inner host struct and keeps it, so a Host must stay at
// one address for as long as its plug-in lives.
struct Host
{
    clap_host host {};
    Loop* loop = nullptr;
    const clap_plugin* plugin = nullptr;
};

// One loop serves all instances, as a host's main thread does. The timers and descriptors are
// touched on that thread without a lock; the list of callback requests is the part shared with
// other threads.
struct Loop
{
    bool offerTimer = true, offerFd = true;
    struct Timer { Host* owner; clap_id id; int periodMs; Clock::time_point due; };
    struct Fd { Host* owner; int fd; clap_posix_fd_flags_t flags; };
    std::vector<Timer> timers;
    std::vector<Fd> fds;
    // Callback requests may come from any thread.
    std::mutex requestLock;
    std::vector<Host*> callbackRequests;
    // A pipe that interrupts poll(): request_callback writes to [1], and run() watches [0].
    int wake[2] { -1, -1 };
    // Ids come from this one counter for all instances, so an id alone identifies a timer.
    clap_id nextTimer = 1;

    // Each round sleeps until something is due or arrives, then serves callback requests,
    // descriptors and timers in that order. The end time is checked between rounds, so a slow
    // callback can make it return late.
    void run (Clock::time_point end)
    {
        for (;;)
        {
            const auto now = Clock::now();
            if (now >= end)
                return;
            auto until = end;
            for (auto& t : timers)
                until = std::min (until, t.due);
            // The wake pipe is entry 0 and the plug-ins' descriptors follow in the order of the
            // list.
            std::vector<pollfd> p { { wake[0], POLLIN, 0 } };
            for (auto& f : fds)
                p.push_back ({ f.fd, (short) ((f.flags & CLAP_POSIX_FD_READ ? POLLIN : 0) | (f.flags & CLAP_POSIX_FD_WRITE ? POLLOUT : 0)), 0 });
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (until - now).count();
            // A timer that is already overdue gives a negative wait. It is raised to 0 because
            // poll() takes a negative timeout as waiting without limit.
            poll (p.data(), (nfds_t) p.size(), (int) std::max<long long> (0, ms));

            if (p[0].revents != 0)
            {
                char drain[64];
                // Reads until the non-blocking pipe is empty; a byte left behind would end the
                // next poll() at once. Emptying it before taking the list matters: a request that
                // arrives in between leaves its byte for another round, so it is not lost.
                while (read (wake[0], drain, sizeof (drain)) > 0) {}
                std::vector<Host*> requests;
                {
                    // The list is taken in one step and the lock dropped before the plug-ins are
                    // called. A plug-in that requests another callback from on_main_thread would
                    // otherwise block on this same lock.
                    const std::lock_guard<std::mutex> lock (requestLock);
                    requests = std::exchange (callbackRequests, {});
                }
                for (auto* h : requests)
                    h->plugin->on_main_thread (h->plugin);
            }
            const auto ready = fds;
            for (size_t i = 0; i < ready.size(); ++i)
                if (p[i + 1].revents != 0)
                    if (auto* ext = (const clap_plugin_posix_fd_support*) ready[i].owner->plugin->get_extension (ready[i].owner->plugin, CLAP_EXT_POSIX_FD_SUPPORT))
                        ext->on_fd (ready[i].owner->plugin, ready[i].fd, CLAP_POSIX_FD_READ);
            const auto later = Clock::now();
            // A copy, because on_timer may register or unregister timers and so change the list
            // being walked.
            const auto due = timers;
            for (auto& t : due)
                if (t.due <= later)
                {
                    // The next due time is set before the call, so the time spent in on_timer does
                    // not lengthen the period. It counts from now and not from the old due time: a
                    // 100 ms timer due at 1000 and served at 1030 is next due at 1130, and missed
                    // ticks are not made up.
                    for (auto& live : timers)
                        if (live.id == t.id)
                            live.due = later + std::chrono::milliseconds (live.periodMs);
                    if (auto* ext = (const clap_plugin_timer_support*) t.owner->plugin->get_extension (t.owner->plugin, CLAP_EXT_TIMER_SUPPORT))
                        ext->on_timer (t.owner->plugin, t.id);
                }
        }
    }
};

// Leads from the C struct the plug-in holds back to our Host. run() sets host_data before it
// creates the plug-in, which may call back from its first moment.
Host& self (const clap_host* h) { return *static_cast<Host*> (h->host_data); }

// Plug-ins ask here for host services by name. The tables are static because a plug-in may keep
// the pointer, and their lambdas capture nothing, so that they convert to C function pointers;
// they find their state through self().
const void* extension (const clap_host* h, const char* id)
{
    static const clap_host_timer_support timerSupport {
        [] (const clap_host* h, uint32_t period, clap_id* id) {
            auto& loop = *self (h).loop;
            *id = loop.nextTimer++;
            // The stored period is at least 1 ms. With a period of 0 the timer would be due again
            // as soon as it was rescheduled.
            loop.timers.push_back ({ &self (h), *id, (int) std::max<uint32_t> (period, 1), Clock::now() + std::chrono::milliseconds (period) });
            return true;
        },
        [] (const clap_host* h, clap_id id) {
            auto& t = self (h).loop->timers;
            t.erase (std::remove_if (t.begin(), t.end(), [id] (auto& x) { return x.id == id; }), t.end());
            return true;
        }
    };
    static const clap_host_posix_fd_support fdSupport {
        [] (const clap_host* h, int fd, clap_posix_fd_flags_t flags) {
            self (h).loop->fds.push_back ({ &self (h), fd, flags });
            return true;
        },
        [] (const clap_host* h, int fd, clap_posix_fd_flags_t flags) {
            // Matched by owner as well as number, since two instances may register the same
            // descriptor.
            for (auto& f : self (h).loop->fds)
                if (f.owner == &self (h) && f.fd == fd)
                    f.flags = flags;
            return true;
        },
        [] (const clap_host* h, int fd) {
            auto& f = self (h).loop->fds;
            f.erase (std::remove_if (f.begin(), f.end(), [&] (auto& x) { return x.owner == &self (h) && x.fd == fd; }), f.end());
            return true;
        }
    };
    // Offered with empty bodies: this host keeps no parameter list or automation that would need
    // refreshing.
    static const clap_host_params params {
        [] (const clap_host*, clap_param_rescan_flags) {},
        [] (const clap_host*, clap_id, clap_param_clear_flags) {},
        [] (const clap_host*) {},
    };
    auto& loop = *self (h).loop;
    // A service switched off on the command line falls through to nullptr, so the plug-in sees a
    // host without it and the cost of its other way of working can be measured.
    if (loop.offerTimer && std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timerSupport;
    if (loop.offerFd && std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &fdSupport;
    if (std::strcmp (id, CLAP_EXT_PARAMS) == 0) return &params;
    return nullptr;
}

// Creates the instances, runs one block through each and idles in the loop above, which stands in
// for the host's main thread.
int run (const char* path, int count, double seconds, bool offerTimer, bool offerFd)
{
    void* module = dlopen (path, RTLD_NOW | RTLD_LOCAL);
    // clap_entry is a struct exported as data, not a function, so the symbol's address is used
    // directly.
    const auto* entry = module != nullptr ? (const clap_plugin_entry*) dlsym (module, "clap_entry") : nullptr;
    if (entry == nullptr || ! entry->init (path))
    {
        std::fprintf (stderr, "cannot load %s\n", path);
        return 1;
    }
    const auto* factory = (const clap_plugin_factory*) entry->get_factory (CLAP_PLUGIN_FACTORY_ID);
    const auto* descriptor = factory->get_plugin_descriptor (factory, 0);

    // Declared before the hosts, so it is destroyed after them; they hold its address.
    Loop loop;
    loop.offerTimer = offerTimer;
    loop.offerFd = offerFd;
    // Non-blocking at both ends: the drain in the loop must stop when the pipe is empty, and a
    // plug-in thread asking for a callback must not hang when it is full.
    if (pipe2 (loop.wake, O_NONBLOCK | O_CLOEXEC) != 0)
        return 1;
    // Held by pointer so that growing the vector does not move a Host whose address a plug-in has
    // kept.
    std::vector<std::unique_ptr<Host>> hosts;
    std::vector<float> buffers[4];
    for (auto& b : buffers)
        b.assign (blockSize, 0.0f);
    float* in[2] = { buffers[0].data(), buffers[1].data() };
    float* out[2] = { buffers[2].data(), buffers[3].data() };

    for (int n = 0; n < count; ++n)
    {
        auto h = std::make_unique<Host>();
        h->loop = &loop;
        h->host.clap_version = CLAP_VERSION;
        h->host.host_data = h.get();
        h->host.name = "vorlen-idle";
        h->host.vendor = "Mervo";
        h->host.url = "";
        h->host.version = "1";
        h->host.get_extension = extension;
        h->host.request_restart = [] (const clap_host*) {};
        h->host.request_process = [] (const clap_host*) {};
        h->host.request_callback = [] (const clap_host* host) {
            auto& loop = *self (host).loop;
            {
                // The request is recorded before the wake byte is written. The other way round,
                // the loop could consume the byte, find an empty list and leave the request until
                // something else woke it.
                const std::lock_guard<std::mutex> lock (loop.requestLock);
                loop.callbackRequests.push_back (&self (host));
            }
            // The value is never looked at. A failed write to a full pipe can be ignored, because
            // the bytes already in it wake the loop.
            const char byte = 1;
            (void) ! write (loop.wake[1], &byte, 1);
        };
        h->plugin = factory->create_plugin (factory, &h->host, descriptor->id);
        // The calls run left to right and stop at the first failure, which keeps the order CLAP
        // asks for: init, activate, start_processing. Blocks may hold from 1 to 512 frames.
        if (h->plugin == nullptr || ! h->plugin->init (h->plugin) || ! h->plugin->activate (h->plugin, sampleRate, 1, blockSize)
            || ! h->plugin->start_processing (h->plugin))
            return 1;
        clap_audio_buffer inBus { in, nullptr, 2, 0, 0 }, outBus { out, nullptr, 2, 0, 0 };
        // An empty input list, and below it an output list that accepts events and drops them.
        // Both are needed because a plug-in may call them without checking.
        clap_input_events noEvents { nullptr, [] (const clap_input_events*) { return 0u; },
                                     [] (const clap_input_events*, uint32_t) -> const clap_event_header* { return nullptr; } };
        clap_output_events sink { nullptr, [] (const clap_output_events*, const clap_event_header*) { return true; } };
        clap_process process {};
        process.frames_count = blockSize;
        // -1 tells the plug-in that no steady sample clock is available.
        process.steady_time = -1;
        process.audio_inputs = &inBus;
        process.audio_outputs = &outBus;
        process.audio_inputs_count = process.audio_outputs_count = 1;
        process.in_events = &noEvents;
        process.out_events = &sink;
        h->plugin->process (h->plugin, &process);
        hosts.push_back (std::move (h));
    }

    const std::string label = std::string ("CLAP (") + (offerTimer ? "timer" : "no timer") + ", " + (offerFd ? "fd" : "no fd") + ")";
    // Timers and callbacks asked for during set-up are first served here, in the settling second.
    // The loop's own wake-ups count in the result, since the figures cover the whole process.
    measure (label.c_str(), count, seconds, [&loop] (Clock::time_point end) { loop.run (end); });

    for (auto& h : hosts)
    {
        // The reverse of the set-up. The plug-in may still call the host while it is destroyed,
        // for instance to unregister a timer, so the Host and the loop are kept until later.
        h->plugin->stop_processing (h->plugin);
        h->plugin->deactivate (h->plugin);
        h->plugin->destroy (h->plugin);
    }
    entry->deinit();
    dlclose (module);
    return 0;
}
} // namespace clap

//==============================================================================
// LV2 through lilv: every port connected, the controls at their defaults.
namespace lv2
{
// Gives each URI a number that stays the same for the whole run. It is shared by the instances and
// the host's own structs, so all of them agree on the types.
struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    static LV2_URID map (LV2_URID_Map_Handle h, const char* uri)
    {
        auto& ids = static_cast<UridMap*> (h)->ids;
        const auto it = ids.find (uri);
        // The right-hand side is evaluated before the new entry is inserted, so the first URI gets
        // 1 and the second 2. 0 is reserved in LV2 for "no id".
        return it != ids.end() ? it->second : (ids[uri] = (LV2_URID) ids.size() + 1);
    }
};

int run (const char* bundle, const char* uri, int count, double seconds)
{
    LilvWorld* world = lilv_world_new();
    // lilv expects a bundle URI to end in a slash, hence the one added here. Just this bundle is
    // loaded, not those installed on the system.
    auto* bundleNode = lilv_new_file_uri (world, nullptr, (std::string (bundle) + "/").c_str());
    lilv_world_load_bundle (world, bundleNode);
    lilv_node_free (bundleNode);
    auto* uriNode = lilv_new_uri (world, uri);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    lilv_node_free (uriNode);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "no plug-in %s in %s\n", uri, bundle);
        return 1;
    }

    // The map, options and features are passed by address and plug-ins may keep them, so they live
    // in this function until the instances are freed.
    UridMap urids;
    LV2_URID_Map map { &urids, UridMap::map };
    int32_t maxBlock = blockSize;
    LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, UridMap::map (&urids, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
          UridMap::map (&urids, LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr }
    };
    // The bounded-block feature promises that no run exceeds the maximum given in the options; the
    // single run below uses exactly that length.
    LV2_Feature mapFeature { LV2_URID__map, &map }, optionsFeature { LV2_OPTIONS__options, options },
        boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    auto* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
    auto* controlClass = lilv_new_uri (world, LILV_URI_CONTROL_PORT);
    auto* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);

    // Plug-ins keep the port addresses, so each instance owns its storage. When audio or atoms
    // grows, the inner vectors move but their heap blocks stay where they are, and the connected
    // addresses remain good.
    struct Instance
    {
        LilvInstance* instance = nullptr;
        std::vector<std::vector<float>> audio;
        std::vector<float> controls;
        std::vector<std::vector<uint8_t>> atoms;
    };
    std::vector<Instance> instances ((size_t) count);
    for (auto& i : instances)
    {
        i.instance = lilv_plugin_instantiate (plugin, sampleRate, features);
        if (i.instance == nullptr)
            return 1;
        // Sized once for all ports, because the plug-in gets addresses of single elements and a
        // later resize would move them.
        i.controls.assign (numPorts, 0.0f);
        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, p);
            if (lilv_port_is_a (plugin, port, audioClass))
            {
                i.audio.emplace_back (blockSize, 0.0f);
                lilv_instance_connect_port (i.instance, p, i.audio.back().data());
            }
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                // Stays null when the port declares no default; the value is then 0, and freeing a
                // null node does nothing.
                LilvNode* def = nullptr;
                lilv_port_get_range (plugin, port, &def, nullptr, nullptr);
                i.controls[p] = def != nullptr ? lilv_node_as_float (def) : 0.0f;
                lilv_node_free (def);
                lilv_instance_connect_port (i.instance, p, &i.controls[p]);
            }
            else
            {
                // An atom port: an empty sequence in, room for one out.
                i.atoms.emplace_back (4096, 0);
                auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (i.atoms.back().data());
                seq->atom.type = UridMap::map (&urids, LV2_ATOM__Sequence);
                // The size leaves out the 8-byte atom header. For an input it covers the sequence
                // body alone, which means no events; for an output it states the room available,
                // 4096 - 8 = 4088 bytes.
                seq->atom.size = lilv_port_is_a (plugin, port, inputClass) ? sizeof (LV2_Atom_Sequence_Body) : 4096 - sizeof (LV2_Atom);
                lilv_instance_connect_port (i.instance, p, seq);
            }
        }
    }
    for (auto& i : instances)
    {
        lilv_instance_activate (i.instance);
        lilv_instance_run (i.instance, blockSize);
    }

    measure ("LV2", count, seconds, sleepUntil);

    for (auto& i : instances)
    {
        lilv_instance_deactivate (i.instance);
        lilv_instance_free (i.instance);
    }
    // The nodes and the plug-in description depend on the world, so it is freed last.
    lilv_node_free (audioClass);
    lilv_node_free (controlClass);
    lilv_node_free (inputClass);
    lilv_world_free (world);
    return 0;
}
} // namespace lv2
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> args (argv + 1, argv + argc);
    bool offerTimer = true, offerFd = true;
    // The switches are taken out wherever they stand, so the positions of the other arguments do
    // not shift: in "clap M.clap --no-fd 4" the 4 is still args[2]. The comma expression sets the
    // flag and then returns true to remove the argument.
    args.erase (std::remove_if (args.begin(), args.end(), [&] (const std::string& a) {
                    if (a == "--no-timer") return (offerTimer = false), true;
                    if (a == "--no-fd") return (offerFd = false), true;
                    return false;
                }),
                args.end());
    // Reads an optional number by position: "clap M.clap 8" gives 8 instances and the default 5
    // seconds.
    const auto number = [&args] (size_t i, double fallback) { return i < args.size() ? std::atof (args[i].c_str()) : fallback; };

    if (args.size() >= 2 && args[0] == "vst3")
        return vst3::run (args[1].c_str(), (int) number (2, 1), number (3, 5.0));
    if (args.size() >= 2 && args[0] == "clap")
        return clap::run (args[1].c_str(), (int) number (2, 1), number (3, 5.0), offerTimer, offerFd);
    // The plug-in URI takes one more place here, so the numbers start at index 3.
    if (args.size() >= 3 && args[0] == "lv2")
        return lv2::run (args[1].c_str(), args[2].c_str(), (int) number (3, 1), number (4, 5.0));

    std::fprintf (stderr, "usage: vorlen-idle vst3 MODULE.so [N] [SECONDS]\n"
                          "       vorlen-idle clap MODULE.clap [N] [SECONDS] [--no-timer] [--no-fd]\n"
                          "       vorlen-idle lv2 BUNDLE_DIR URI [N] [SECONDS]\n");
    // 2 means wrong usage; 1 is returned by the hosts when something could not be loaded or
    // started.
    return 2;
}
