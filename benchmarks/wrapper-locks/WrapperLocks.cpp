// Which locks the framework's VST3 and CLAP wrappers take on the audio thread,
// how often per block and for how long. The built modules are loaded as hosts
// load them and driven from this thread, the host's audio thread: blocks of
// 512 frames at 48 kHz with a playing transport, with and without automation
// (parameter changes in the process data, parameter events in the CLAP input
// events). This program defines pthread_mutex_lock and friends, which the
// modules' calls resolve to (the framework's CriticalSection and std::mutex are
// pthread mutexes); on the audio thread each lock is recorded.
//
// Two phases per run: in the first blocks every lock records its call stack
// (symbolised against the module's symbol table with nm), which names each
// mutex; the blocks after that record only the time from acquiring to
// releasing (and the wait to acquire), so the stack walks inflate no hold.
//
//   vorlen-wrapper-locks [--blocks N]

#include <Vst3Module.h>

#include "clap/ClapTestHost.h"
#include "hosting/Vst3TestBlock.h"

#include <clap/clap.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Steinberg::Vst
{
// The SDK headers declare these interface ids without defining them. Each id that the code below
// queries for, such as the one FUnknownPtr asks for in runVst3, needs one definition in the
// program or the link fails.
DEF_CLASS_IID (IAudioProcessor)
DEF_CLASS_IID (IParameterChanges)
DEF_CLASS_IID (IParamValueQueue)
}

//==============================================================================
// The probe: fixed storage, filled only on the audio thread, never allocating.
namespace probe
{
// The kind says which call took the lock. It is stored with each record but takes no part in
// matching a release to its hold, because the mutex address alone decides that.
enum Kind : std::uint8_t { lock, trylock, rdlock, wrlock };
// This is how many return addresses a traced lock keeps. siteOf drops the frames of the lock
// wrappers, so the depth has to be well above the four names it prints.
constexpr int depth = 14;

// One lock attempt seen during the traced blocks. It is written before the lock is tried, so a
// trylock that fails leaves a record here too, although it never becomes a hold.
struct Traced
{
    const void* mutex;
    Kind kind;
    int frames;
    void* stack[depth];
};

// One completed hold from the measured blocks, written when the lock is released. The block number
// lets report count locks per block, and the times are nanoseconds of the monotonic clock.
struct Timed
{
    const void* mutex;
    Kind kind;
    std::uint32_t block;
    std::uint64_t waitNs, holdNs;
    bool contended;
};

// A lock the audio thread holds right now. It carries the acquire time and the wait from
// acquired() to released(), where it turns into a Timed record or is forgotten if the release
// falls in a traced block.
struct Held
{
    const void* mutex;
    Kind kind;
    std::uint64_t acquired, waitNs;
    bool contended;
};

// The arrays have static storage, so recording needs no allocation on the audio thread. At most
// 65536 traces and 4194304 holds fit in one run. Further ones are skipped without a count, because
// dropped counts something else, the locks that found the held table full.
constexpr size_t tracedCapacity = 1 << 16, timedCapacity = 1 << 22;
Traced traced[tracedCapacity];
Timed timed[timedCapacity];
size_t numTraced = 0, numTimed = 0, dropped = 0;
// The locks now held, in the first numHeld slots. Removal moves the last entry into the gap, so
// after locks are released out of order the slots no longer follow the order of acquiring.
Held held[64];
int numHeld = 0;

// Per thread, so that locks taken by other threads, such as the framework's own, go straight to
// the real functions. The run loops raise it just before the first block and lower it after the
// last.
thread_local bool audioThread = false;
thread_local bool inside = false; // the probe's own calls lock nothing twice
// Plain variables are enough here: the thread that drives the blocks writes them, and the probe
// reads them only after active() has found itself on that same thread.
bool tracing = false;
std::uint32_t block = 0;

inline std::uint64_t now()
{
    timespec t;
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (std::uint64_t) t.tv_sec * 1000000000ull + (std::uint64_t) t.tv_nsec;
}

// Each wrapper asks this first. With inside raised, a lock taken by the stack walker itself goes
// to the real function instead of starting another walk without end.
inline bool active() { return audioThread && ! inside; }

// Runs before the lock is tried, so the cost of the stack walk falls ahead of the start time and
// not into the measured wait. Outside the traced blocks, or once the trace array is full, it does
// nothing.
inline void before (const void* mutex, Kind kind)
{
    if (! tracing || numTraced >= tracedCapacity)
        return;
    inside = true;
    auto& t = traced[numTraced++];
    t.mutex = mutex;
    t.kind = kind;
    t.frames = backtrace (t.stack, depth);
    inside = false;
}

// Called once the lock is owned. The time read here ends the wait and begins the hold: a start of
// 1000 ns and a reading of 1250 ns give a wait of 250 ns. If 64 locks are already held, the new
// one is only counted as dropped, and its release will find no entry.
inline void acquired (const void* mutex, Kind kind, std::uint64_t start, bool contended = false)
{
    const auto t = now();
    if (numHeld < (int) std::size (held))
        held[numHeld++] = { mutex, kind, t, t - start, contended };
    else
        ++dropped;
}

// Called before the real unlock and reads the clock first, so the bookkeeping below stays out of
// the recorded hold. A mutex with no entry, for example one locked before the probe became active,
// is passed over.
inline void released (const void* mutex)
{
    const auto t = now();
    // Searching from the newest entry down means that when a recursive mutex is held twice, the
    // inner acquire is normally the one matched with the first release.
    for (int i = numHeld - 1; i >= 0; --i)
        if (held[i].mutex == mutex)
        {
            // The phase is checked at the release and not at the acquire. Holds released in a
            // traced block leave no timing, since stack walks of locks nested inside them would
            // have lengthened them.
            if (! tracing && numTimed < timedCapacity)
                timed[numTimed++] = { mutex, held[i].kind, block, held[i].waitNs, t - held[i].acquired, held[i].contended };
            held[i] = held[--numHeld];
            return;
        }
}

template <typename Fn>
Fn real (const char* name)
{
    // RTLD_NEXT looks past this program to the next library that defines the name. An ordinary
    // lookup could return the wrapper itself, which would then call itself forever.
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace probe

extern "C" {
int pthread_mutex_lock (pthread_mutex_t* m)
{
    static auto fn = probe::real<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    if (! probe::active())
        return fn (m);
    static auto tryFn = probe::real<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    probe::before (m, probe::lock);
    const auto start = probe::now();
    // Taken at once, or only after another thread let go of it.
    int r = tryFn (m);
    // The first try tells an uncontended lock from one that someone else holds, which the plain
    // call cannot report. On EBUSY the blocking call follows, and the wait covers both. A
    // recursive mutex this thread already owns succeeds at once and does not count as contended.
    const bool contended = r == EBUSY;
    if (contended)
        r = fn (m);
    // An error result leaves no hold behind, so a later unlock cannot be paired with a lock that
    // was never taken. The caller gets the real return code in either case.
    if (r == 0)
        probe::acquired (m, probe::lock, start, contended);
    return r;
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    static auto fn = probe::real<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    if (! probe::active())
        return fn (m);
    probe::before (m, probe::trylock);
    const auto start = probe::now();
    const int r = fn (m);
    // A try that fails holds nothing, so it appears among the traces but gives no timing.
    if (r == 0)
        probe::acquired (m, probe::trylock, start);
    return r;
}

int pthread_mutex_unlock (pthread_mutex_t* m)
{
    static auto fn = probe::real<int (*) (pthread_mutex_t*)> ("pthread_mutex_unlock");
    // Recorded while the lock is still owned. After the real unlock another thread could run
    // first, and that delay would be counted as part of the hold.
    if (probe::active())
        probe::released (m);
    return fn (m);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    static auto fn = probe::real<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
    if (! probe::active())
        return fn (l);
    probe::before (l, probe::rdlock);
    const auto start = probe::now();
    const int r = fn (l);
    if (r == 0)
        probe::acquired (l, probe::rdlock, start);
    return r;
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    static auto fn = probe::real<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
    if (! probe::active())
        return fn (l);
    probe::before (l, probe::wrlock);
    const auto start = probe::now();
    const int r = fn (l);
    if (r == 0)
        probe::acquired (l, probe::wrlock, start);
    return r;
}

int pthread_rwlock_unlock (pthread_rwlock_t* l)
{
    static auto fn = probe::real<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_unlock");
    if (probe::active())
        probe::released (l);
    return fn (l);
}
}

//==============================================================================
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Function names of a loaded object's code, from its symbol table.
class Symbols
{
public:
    // Finds the object that contains the address, loads its table on first use and returns the
    // function with the highest start not above the address. An address in no loaded object gives
    // a question mark.
    std::string name (void* address)
    {
        Dl_info info {};
        if (dladdr (address, &info) == 0 || info.dli_fname == nullptr)
            return "?";
        const std::string file = info.dli_fname;
        auto& table = tables[file];
        if (table.empty())
            load (file, table);
        // A stack holds return addresses, which point behind the call. Stepping back one byte
        // keeps a call at the very end of a function inside it: with functions at 0x1000 and
        // 0x1400, a return address of 0x1400 becomes 0x13ff and names the first.
        const auto offset = (std::uintptr_t) address - (std::uintptr_t) info.dli_fbase - 1;
        auto it = table.upper_bound (offset);
        const auto base = file.substr (file.find_last_of ('/') + 1);
        if (it == table.begin())
            return base + "+" + std::to_string (offset);
        --it;
        return it->second;
    }

    // Tells the plug-in's frames from those of this program and the system libraries by file name.
    // If the built modules are renamed, every site is reported as outside the module.
    static bool inModule (void* address)
    {
        Dl_info info {};
        if (dladdr (address, &info) == 0 || info.dli_fname == nullptr)
            return false;
        const std::string file = info.dli_fname;
        return file.find ("Vorlen.so") != std::string::npos || file.find ("Vorlen.clap") != std::string::npos;
    }

private:
    static void load (const std::string& file, std::map<std::uintptr_t, std::string>& table)
    {
        const std::string command = "nm -C --defined-only '" + file + "' 2>/dev/null";
        if (auto* pipe = popen (command.c_str(), "r"))
        {
            char line[4096];
            while (std::fgets (line, sizeof line, pipe) != nullptr)
            {
                char* end = nullptr;
                const auto address = (std::uintptr_t) std::strtoull (line, &end, 16);
                // A wanted line is a hexadecimal address, a space, one type letter, a space and
                // the name. The letters t, T, w and W mark code and weak symbols, and data symbols
                // are skipped. The name therefore begins three characters after the address.
                if (end == line || end[0] != ' ' || end[2] != ' ' || (end[1] != 't' && end[1] != 'T' && end[1] != 'W' && end[1] != 'w'))
                    continue;
                std::string name (end + 3);
                while (! name.empty() && (name.back() == '\n' || name.back() == '\r'))
                    name.pop_back();
                table[address] = name;
            }
            pclose (pipe);
        }
        // The entry at zero catches addresses below the first function. It also keeps the table
        // from being empty when nm gives nothing, so name() does not run nm again for each address
        // of that file.
        table[0] = "?";
    }

    std::map<std::string, std::map<std::uintptr_t, std::string>> tables;
};

// A call site, shortened: "juce::CriticalSection::enter() const" is the lock
// itself and says nothing; the frames above it in the module name the site.
std::string shorten (std::string name)
{
    // Cutting the argument list first leaves the bare function name, so
    // "juce::CriticalSection::enter() const" ends up as "CriticalSection::enter", the spelling
    // that siteOf compares with.
    const auto paren = name.find ('(');
    if (paren != std::string::npos)
        name = name.substr (0, paren);
    for (const char* prefix : { "juce::", "(anonymous namespace)::" })
        for (size_t at; (at = name.find (prefix)) != std::string::npos;)
            name.erase (at, std::strlen (prefix));
    return name;
}

std::string siteOf (const probe::Traced& t, Symbols& symbols)
{
    std::vector<std::string> names;
    // Frame 0 lies in the probe, so the walk starts at 1. Lock wrappers, standard library frames
    // and a name equal to the one before it are left out, and up to four names remain, innermost
    // first.
    for (int i = 1; i < t.frames && names.size() < 4; ++i)
    {
        if (! Symbols::inModule (t.stack[i]))
            continue;
        auto n = shorten (symbols.name (t.stack[i]));
        if (n == "CriticalSection::enter" || n == "CriticalSection::tryEnter" || n.rfind ("GenericScopedLock", 0) == 0
            || n.rfind ("std::", 0) == 0 || (! names.empty() && names.back() == n))
            continue;
        names.push_back (n);
    }
    std::string s;
    for (const auto& n : names)
        s += (s.empty() ? "" : " < ") + n;
    return s.empty() ? "(outside the module)" : s;
}

//==============================================================================
// VST3: IParameterChanges with one queue per parameter, as hosts send them.
class Queue final : public Steinberg::Vst::IParamValueQueue
{
public:
    Steinberg::Vst::ParamID id = 0;
    std::vector<std::pair<Steinberg::int32, double>> points;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // The queues live in the Changes object and not on the heap by themselves, so reference counts
    // mean nothing here. A constant 1 keeps a release from ever ending one.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return (Steinberg::int32) points.size(); }
    Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 i, Steinberg::int32& offset, Steinberg::Vst::ParamValue& value) override
    {
        if (i < 0 || i >= (Steinberg::int32) points.size())
            return Steinberg::kInvalidArgument;
        offset = points[(size_t) i].first;
        value = points[(size_t) i].second;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, Steinberg::Vst::ParamValue, Steinberg::int32&) override
    {
        return Steinberg::kResultFalse;
    }
};

// The queues are made once and reused. used says how many are valid for the current block, so a
// block with fewer changes needs no resizing and the audio loop does not allocate for them.
class Changes final : public Steinberg::Vst::IParameterChanges
{
public:
    std::vector<Queue> queues;
    int used = 0;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::int32 PLUGIN_API getParameterCount() override { return used; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 i) override
    {
        return i >= 0 && i < used ? &queues[(size_t) i] : nullptr;
    }
    // Output changes: taken and dropped, as a host that ignores them would.
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override
    {
        scratch.id = id;
        index = 0;
        return &scratch;
    }

private:
    Queue scratch;
};

// The automation: the four continuous parameters move every block, two points
// each (at the block's start and middle), and the model steps every 64 blocks.
double automated (int param, int block, int point) { return 0.5 + 0.45 * std::sin (0.05 * (block * 2 + point) + param); }
// Steps are sent at blocks 32, 96, 160 and 224, which give 1/3, 2/3, 1 and 0 as normalised values,
// and then the cycle repeats.
double modelStep (int block) { return (double) ((block / 64 + 1) % 4) / 3.0; } // a new model each time

void report (const std::string& what, int blocks, Symbols& symbols);

// Each run reports while its module is loaded, so its code addresses name functions.
void runVst3 (int blocks, bool automation, Symbols& symbols)
{
    using namespace Steinberg;
    vorlen::vst3host::Module module (VORLEN_VST3_BINARY);
    vorlen::vst3host::Instance instance (module);
    if (! instance.ok())
    {
        std::printf ("VST3: %s\n", module.error().c_str());
        return;
    }
    FUnknownPtr<Vst::IAudioProcessor> processor (instance.component);
    vorlen::vst3test::startProcessing (*instance.component, *processor, Vst::kRealtime, blockSize, sampleRate);

    vorlen::vst3test::StereoBuffers buffers (blockSize);
    auto& in = buffers.in;
    Changes changes, outputChanges;
    // Four moving parameters and the model step need at most five queues in a block. Two points
    // are reserved in each, the most that a block adds.
    changes.queues.resize (5);
    for (auto& q : changes.queues)
        q.points.reserve (2);

    probe::audioThread = true;
    for (int b = 0; b < blocks; ++b)
    {
        probe::block = (std::uint32_t) b;
        // The first 64 blocks give the names and the later ones the timings. The model step at
        // block 32 falls inside the traced part, so locks taken by a model change can be named as
        // well.
        probe::tracing = b < 64;
        for (int i = 0; i < blockSize; ++i)
            in[0][(size_t) i] = in[1][(size_t) i] = 0.25f * (float) std::sin (0.01 * (b * blockSize + i));
        changes.used = 0;
        if (automation)
        {
            // Indices 2 to 5 are the four continuous parameters and index 1 is the model. A
            // queue's place in the list has no tie to its parameter, so each one gets its id again
            // in every block.
            for (int p = 2; p < 6; ++p)
            {
                auto& q = changes.queues[(size_t) changes.used++];
                q.id = instance.ids[(size_t) p];
                q.points.clear();
                q.points.emplace_back (0, automated (p, b, 0));
                q.points.emplace_back (blockSize / 2, automated (p, b, 1));
            }
            if (b % 64 == 32)
            {
                auto& q = changes.queues[(size_t) changes.used++];
                q.id = instance.ids[1];
                q.points.clear();
                q.points.emplace_back (100, modelStep (b));
            }
        }

        vorlen::vst3test::Block block (Vst::kRealtime, buffers.inPtrs, buffers.outPtrs);
        block.playing (sampleRate, (Vst::TSamples) b * blockSize, 120.0);
        block.data.inputParameterChanges = &changes;
        block.data.outputParameterChanges = &outputChanges;
        block.process (*processor, blockSize);
    }
    // Recording ends before report runs, because report allocates, starts nm and prints, and those
    // locks do not belong to the plug-in's audio work.
    probe::audioThread = false;
    probe::tracing = false;
    report (std::string ("VST3 process, ") + (automation ? "parameter changes every block" : "no parameter changes"), blocks, symbols);

    vorlen::vst3test::stopProcessing (*instance.component, *processor);
}

//==============================================================================
void runClap (int blocks, bool automation, Symbols& symbols)
{
    using namespace vorlen::claptest;
    const ClapLibrary library (VORLEN_CLAP_BINARY);
    // A host that offers no extension.
    const ClapTestHost host ("Vorlen lock probe", [] (const clap_host*, const char*) -> const void* { return nullptr; });
    const auto* plugin = library.factory != nullptr ? createPlugin (*library.factory, host, "com.Mervo.Vorlen") : nullptr;
    if (plugin == nullptr)
    {
        std::printf ("CLAP: cannot load %s\n", VORLEN_CLAP_BINARY);
        return;
    }
    const auto* params = extension<clap_plugin_params> (plugin, CLAP_EXT_PARAMS);
    const auto infos = paramInfos (plugin, *params);

    plugin->activate (plugin, sampleRate, 1, blockSize);
    plugin->start_processing (plugin);

    std::vector<float> inL (blockSize), inR (blockSize), outL (blockSize), outR (blockSize);
    float* inPtrs[2] = { inL.data(), inR.data() };
    float* outPtrs[2] = { outL.data(), outR.data() };
    clap_audio_buffer inBuffer { inPtrs, nullptr, 2, 0, 0 };
    clap_audio_buffer outBuffer { outPtrs, nullptr, 2, 0, 0 };
    InputEvents events;
    events.events.reserve (16);
    OutputEvents outEvents;

    // A normalised value, as the plain value the event carries.
    const auto event = [&infos] (int param, double value, uint32_t time) {
        // Maps 0..1 onto the parameter's own range. For a range of 0 to 3 the model step 1/3
        // becomes 1, while a range of 0 to 1 leaves the value as it is.
        const auto& info = infos[(size_t) param];
        return paramEvent (info, info.min_value + value * (info.max_value - info.min_value), time);
    };

    probe::audioThread = true;
    for (int b = 0; b < blocks; ++b)
    {
        probe::block = (std::uint32_t) b;
        probe::tracing = b < 64;
        for (int i = 0; i < blockSize; ++i)
            inL[(size_t) i] = inR[(size_t) i] = 0.25f * (float) std::sin (0.01 * (b * blockSize + i));
        events.events.clear();
        if (automation)
        {
            // The point is the outer loop, so the list comes out in time order: four events at
            // frame 0, then four at frame 256. CLAP expects input events sorted by time.
            for (int point = 0; point < 2; ++point)
                for (int p = 2; p < 6; ++p)
                    events.events.push_back (event (p, automated (p, b, point), (uint32_t) (point * blockSize / 2)));
            if (b % 64 == 32)
            {
                // The model event at frame 100 is appended after those at frame 256, so the list
                // has to be sorted again. The stable sort keeps events of the same frame in the
                // order they were added.
                events.events.push_back (event (1, modelStep (b), 100));
                std::stable_sort (events.events.begin(), events.events.end(),
                                  [] (const auto& x, const auto& y) { return x.header.time < y.header.time; });
            }
        }
        clap_event_transport transport {};
        transport.header = { sizeof (transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
        transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_IS_PLAYING;
        transport.tempo = 120.0;
        // At 120 bpm two beats pass each second. Block 375 begins at 192000 frames, which is 4
        // seconds or 8 beats, stored as a fixed-point number.
        transport.song_pos_beats = (clap_beattime) std::llround ((double) b * blockSize / sampleRate * 2.0 * (double) CLAP_BEATTIME_FACTOR);
        clap_process process {};
        process.steady_time = (int64_t) b * blockSize;
        process.frames_count = blockSize;
        process.transport = &transport;
        process.audio_inputs = &inBuffer;
        process.audio_outputs = &outBuffer;
        process.audio_inputs_count = 1;
        process.audio_outputs_count = 1;
        process.in_events = &events.list;
        process.out_events = &outEvents.list;
        plugin->process (plugin, &process);
    }
    probe::audioThread = false;
    probe::tracing = false;
    report (std::string ("CLAP process, ") + (automation ? "parameter events every block" : "no parameter events"), blocks, symbols);

    plugin->stop_processing (plugin);
    plugin->deactivate (plugin);
    plugin->destroy (plugin);
}

//==============================================================================
// The probe's own cost: a private mutex locked and released the same way.
std::uint64_t probeFloorNs()
{
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    probe::audioThread = true;
    const auto first = probe::numTimed;
    for (int i = 0; i < 1000; ++i)
    {
        pthread_mutex_lock (&m);
        pthread_mutex_unlock (&m);
    }
    probe::audioThread = false;
    std::vector<std::uint64_t> h;
    for (auto i = first; i < probe::numTimed; ++i)
        h.push_back (probe::timed[i].holdNs);
    probe::numTimed = first;
    std::sort (h.begin(), h.end());
    return h.empty() ? 0 : h[h.size() / 2];
}

// Takes the nearest rank: with five values, 0.5 picks index 2, 0.0 the smallest and 1.0 the
// largest. It sorts the caller's vector in place, so report hands it copies.
std::uint64_t percentile (std::vector<std::uint64_t>& v, double q)
{
    if (v.empty())
        return 0;
    std::sort (v.begin(), v.end());
    return v[std::min (v.size() - 1, (size_t) std::llround (q * (double) (v.size() - 1)))];
}

// Names each mutex from the traces, groups the timed holds by that name and prints one table row
// per group. It ends by clearing the probe's counters, so the next run starts from nothing.
void report (const std::string& what, int blocks, Symbols& symbols)
{
    const int measured = blocks - 64;
    // Each mutex is named by the call sites that took it while tracing.
    std::map<const void*, std::set<std::string>> sites;
    std::map<const void*, int> kinds;
    for (size_t i = 0; i < probe::numTraced; ++i)
    {
        sites[probe::traced[i].mutex].insert (siteOf (probe::traced[i], symbols));
        kinds[probe::traced[i].mutex] = probe::traced[i].kind;
    }
    struct Stats
    {
        std::vector<std::uint64_t> hold, wait;
        std::set<const void*> mutexes;
        std::vector<int> perBlock;
        int contended = 0;
    };
    // Mutexes with the same set of call sites share one row, as when every object of a class has
    // its own lock. The mutexes column tells how many different addresses the row covers.
    std::map<std::string, Stats> bySite;
    for (size_t i = 0; i < probe::numTimed; ++i)
    {
        const auto& t = probe::timed[i];
        std::string name;
        for (const auto& s : sites[t.mutex])
            name += (name.empty() ? "" : " | ") + s;
        if (name.empty())
            name = "(a mutex first taken after the traced blocks)";
        auto& s = bySite[name];
        s.hold.push_back (t.holdNs);
        s.wait.push_back (t.waitNs);
        s.mutexes.insert (t.mutex);
        s.contended += t.contended ? 1 : 0;
        // The counters cover all blocks, the traced ones included, so that a record's block number
        // can serve as the index. Blocks in which the site took no lock stay at zero and lower the
        // minimum and mean.
        if (s.perBlock.empty())
            s.perBlock.assign ((size_t) blocks, 0);
        ++s.perBlock[t.block];
    }

    std::printf ("\n%s: %d blocks of %d frames traced, %d measured; %zu locks taken on the audio thread while measured "
                 "(%.1f per block)\n", what.c_str(), 64, blockSize, measured, probe::numTimed,
                 measured > 0 ? (double) probe::numTimed / measured : 0.0);
    std::printf ("| call site (innermost first) | mutexes | per block (min / mean / max) | hold ns (min / median / p99 / max) | wait ns (median / max) | found held by another thread |\n");
    std::printf ("|---|---|---|---|---|---|\n");
    for (auto& [name, s] : bySite)
    {
        int lo = 1 << 30, hi = 0;
        long total = 0;
        for (int b = 64; b < blocks; ++b)
        {
            lo = std::min (lo, s.perBlock[(size_t) b]);
            hi = std::max (hi, s.perBlock[(size_t) b]);
            total += s.perBlock[(size_t) b];
        }
        auto hold = s.hold, wait = s.wait;
        std::printf ("| %s | %zu | %d / %.2f / %d | %llu / %llu / %llu / %llu | %llu / %llu | %d |\n", name.c_str(), s.mutexes.size(), lo,
                     (double) total / measured, hi, (unsigned long long) percentile (hold, 0.0), (unsigned long long) percentile (hold, 0.5),
                     (unsigned long long) percentile (hold, 0.99), (unsigned long long) percentile (hold, 1.0),
                     (unsigned long long) percentile (wait, 0.5), (unsigned long long) percentile (wait, 1.0), s.contended);
    }
    if (probe::dropped > 0)
        std::printf ("(%zu locks nested deeper than the probe follows)\n", probe::dropped);
    probe::numTraced = probe::numTimed = probe::dropped = 0;
}
} // namespace

int main (int argc, char** argv)
{
    int blocks = 4096;
    // Arguments are read in pairs. At least 128 blocks are run whatever is asked for, which leaves
    // 64 to measure after the traced ones and keeps the divisor in report above zero.
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp (argv[i], "--blocks") == 0)
            blocks = std::max (128, std::atoi (argv[i + 1]));

    // Resolve the real functions and warm the stack walker up before anything is recorded.
    {
        pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
        pthread_mutex_lock (&m);
        pthread_mutex_trylock (&m);
        pthread_mutex_unlock (&m);
        pthread_rwlock_t l = PTHREAD_RWLOCK_INITIALIZER;
        pthread_rwlock_rdlock (&l);
        pthread_rwlock_unlock (&l);
        pthread_rwlock_wrlock (&l);
        pthread_rwlock_unlock (&l);
        void* frames[4];
        // The first backtrace can load a support library and allocate. Doing that here keeps it
        // out of the first traced lock.
        backtrace (frames, 4);
    }
    Symbols symbols;
    std::printf ("probe floor (a private mutex locked and released under the probe): median hold %llu ns\n",
                 (unsigned long long) probeFloorNs());

    for (const bool automation : { false, true })
        runVst3 (blocks, automation, symbols);
    for (const bool automation : { false, true })
        runClap (blocks, automation, symbols);
    return 0;
}
