// The project's own CLAP host: loads the built Vorlen.clap through the platform's
// loader and the CLAP headers alone, as a CLAP host does, and checks what hosts
// and saved sessions rely on: the entry, the factory and the descriptor; the
// parameters and their texts; audio at two rates and four block sizes through
// every model, with a parameter event inside a block, against vorlen-render
// splitting its blocks at the same sample; the state against a second instance
// and the VST3 module; hostile state bytes; the factory bank through the
// preset-discovery factory and the preset-load extension, against
// vorlen-render --preset; and the plug-in's window.
//
//   VorlenClapHost --references DIR [--render VORLEN_RENDER] [--clap Vorlen.clap]
//                  [--vst3 VST3_MODULE] [--version X.Y.Z]
//
// With --render the host writes the input files and vorlen-render's reference
// renders into DIR first (Linux); without it, it reads them from there (the
// Windows build runs under Wine against the Linux build's references). Without
// --clap it only makes the references.

#include <clap/clap.h>

#include "ClapTestHost.h"
#include "RenderSchedule.h"
#include "StreamPieces.h"

#include <FactoryPresets.h>

#if defined(_WIN32)
 #include <windows.h>
#else
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
 #include <dlfcn.h>
 #include <poll.h>
 #include <sys/wait.h>
 #include <time.h>
#endif

#if VORLEN_CLAP_HOST_VST3
 #include "Vst3PieceStream.h"
 #include "pluginterfaces/base/ibstream.h"
 #include "pluginterfaces/base/ipluginbase.h"
 #include "pluginterfaces/vst/ivstcomponent.h"
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#if ! defined(_WIN32)
 // Stands for the replaced allocation operators below. The sweep and the pauses that depend on
 // them are compiled only where it is defined, which leaves Windows out.
 #define VORLEN_CLAP_HOST_FAILING_ALLOCATIONS 1
 #include <new>

// Allocations made on this thread fail (throw, or give null for nothrow) once a
// countdown reaches zero, so the host can make each allocation of one plug-in
// call fail in turn. The loaded module's operator new is this one too.
namespace failing
{
// Holds how many more allocations may succeed. A value of 0 fails the very next one and a value of
// 2 lets two through and fails the third. Being per thread, it does not disturb allocations made
// meanwhile by other threads.
thread_local long countdown = -1; // -1: never fail
thread_local int paused = 0;      // the host's own callbacks inside a plug-in call
thread_local bool failedOne = false;

// Decides the fate of one allocation. After the chosen one has failed, the countdown goes back to
// -1, so each arming fails a single allocation and the plug-in's error handling can allocate
// again. failedOne tells the sweep that the point was reached.
inline bool next()
{
    if (countdown < 0 || paused > 0)
        return false;
    if (countdown-- > 0)
        return false;
    countdown = -1;
    failedOne = true;
    return true;
}

// Raises a counter and not a flag, so pauses may nest. While one is alive, allocations neither
// fail nor use up the countdown, which keeps the numbering to the plug-in's own allocations.
struct Pause
{
    Pause() { ++paused; }
    ~Pause() { --paused; }
};
} // namespace failing

void* operator new (std::size_t n)
{
    // malloc may answer a request for zero bytes with null, which would look like a failure here,
    // so at least one byte is asked for.
    void* p = failing::next() ? nullptr : std::malloc (n > 0 ? n : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
// The array forms go through the single-object forms, and every delete form ends in free. Memory
// from any of these news can therefore be given back through any of the deletes, and each request
// is counted once.
void* operator new[] (std::size_t n) { return operator new (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return failing::next() ? nullptr : std::malloc (n > 0 ? n : 1); }
void* operator new[] (std::size_t n, const std::nothrow_t& t) noexcept { return operator new (n, t); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif

using namespace vorlen::claptest;

namespace
{
int passed = 0;
int failed = 0;

// Counts the check and prints it only when it fails. The result is handed back so that a caller
// can skip the steps that need what was just checked, while the program goes on to the other
// checks.
bool expect (bool ok, const std::string& what)
{
    ++(ok ? passed : failed);
    if (! ok)
        std::printf ("FAIL: %s\n", what.c_str());
    return ok;
}

// Nine significant digits are enough to tell any two 32-bit floats apart. The same text goes into
// messages and into the render tool's arguments, where the value must not change on the way.
std::string str (double v)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.9g", v);
    return text;
}

//==============================================================================
// The platform's loader.
struct Library
{
    // RTLD_NOW resolves every symbol at once, so a missing one fails here and not in the middle of
    // a check. RTLD_LOCAL keeps the module's symbols from serving other libraries. A failed load
    // leaves the handle null.
    explicit Library (const std::string& path)
    {
#if defined(_WIN32)
        handle = (void*) LoadLibraryA (path.c_str());
#else
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            std::printf ("dlopen: %s\n", dlerror());
#endif
    }
    // Unloads the module, so everything that came out of it, from factories to plug-in instances,
    // must be gone before. A copy of this struct would close the same handle twice.
    ~Library()
    {
#if defined(_WIN32)
        if (handle != nullptr)
            FreeLibrary ((HMODULE) handle);
#else
        if (handle != nullptr)
            dlclose (handle);
#endif
    }
    // Gives null when the library did not load, so callers can ask for a symbol first and check
    // both results together.
    void* symbol (const char* name) const
    {
        if (handle == nullptr)
            return nullptr;
#if defined(_WIN32)
        return (void*) GetProcAddress ((HMODULE) handle, name);
#else
        return dlsym (handle, name);
#endif
    }
    void* handle = nullptr;
};

void sleepMs (int ms)
{
#if defined(_WIN32)
    Sleep ((DWORD) ms);
#else
    // Splits the time into whole seconds and nanoseconds: 1500 ms become 1 s and 500000000 ns. The
    // nanosecond part has to stay below one second.
    timespec t { ms / 1000, (long) (ms % 1000) * 1000000L };
    nanosleep (&t, nullptr);
#endif
}

//==============================================================================
// Audio files: 32-bit float WAV, any chunks in any order.
struct Audio
{
    int channels = 2;
    double rate = 0.0;
    std::vector<float> samples; // interleaved
    size_t frames() const { return samples.size() / (size_t) channels; }
};

bool writeWav (const std::string& path, const Audio& a)
{
    std::ofstream f (path, std::ios::binary);
    auto u32 = [&f] (std::uint32_t v) { f.write ((const char*) &v, 4); };
    auto u16 = [&f] (std::uint16_t v) { f.write ((const char*) &v, 2); };
    // The RIFF size counts everything after its own field: 36 bytes of header and the data.
    // Numbers are written in the machine's byte order, which is the file format's on little-endian
    // processors.
    const auto dataBytes = (std::uint32_t) (a.samples.size() * 4);
    f.write ("RIFF", 4); u32 (36 + dataBytes); f.write ("WAVE", 4);
    f.write ("fmt ", 4); u32 (16); u16 (3); u16 ((std::uint16_t) a.channels); u32 ((std::uint32_t) a.rate);
    // Bytes per second, bytes per frame and bits per sample. For stereo at 48000 Hz that is
    // 384000, 8 and 32.
    u32 ((std::uint32_t) a.rate * (std::uint32_t) a.channels * 4); u16 ((std::uint16_t) (a.channels * 4)); u16 (32);
    f.write ("data", 4); u32 (dataBytes);
    f.write ((const char*) a.samples.data(), (std::streamsize) dataBytes);
    return (bool) f;
}

// Reads the whole file and walks its chunks until it has the samples. It fails on a wrong header,
// on a chunk that claims more bytes than remain and on a file without 32-bit float data. The audio
// object may be partly filled after a failure.
bool readWav (const std::string& path, Audio& a)
{
    std::ifstream f (path, std::ios::binary);
    std::vector<char> b ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp (b.data(), "RIFF", 4) != 0 || std::memcmp (b.data() + 8, "WAVE", 4) != 0)
        return false;
    auto u16 = [&b] (size_t at) { std::uint16_t v; std::memcpy (&v, &b[at], 2); return v; };
    auto u32 = [&b] (size_t at) { std::uint32_t v; std::memcpy (&v, &b[at], 4); return v; };
    bool isFloat32 = false;
    // Each chunk begins with a four-byte name and a four-byte size. The walk needs those eight
    // bytes to be present before it reads them.
    for (size_t at = 12; at + 8 <= b.size();)
    {
        const size_t size = u32 (at + 4), body = at + 8;
        if (body + size > b.size())
            return false;
        if (std::memcmp (&b[at], "fmt ", 4) == 0 && size >= 16)
        {
            std::uint16_t format = u16 (body);
            // 0xFFFE marks the extensible format, which keeps the real format further on, in the
            // sub-format field. That field is read only if the chunk is long enough to contain it.
            if (format == 0xFFFE && size >= 26)
                format = u16 (body + 24); // the sub-format's first two bytes
            a.channels = u16 (body + 2);
            a.rate = u32 (body + 4);
            isFloat32 = format == 3 && u16 (body + 14) == 32;
        }
        else if (std::memcmp (&b[at], "data", 4) == 0 && isFloat32 && a.channels > 0)
        {
            // The data is taken only once a format chunk has said that it is 32-bit float. The
            // first such data chunk ends the reading.
            a.samples.resize (size / 4);
            std::memcpy (a.samples.data(), &b[body], a.samples.size() * 4);
            return true;
        }
        // Chunks are padded to an even length, and the padding is not part of the size. A chunk of
        // 5 bytes is followed by one more byte before the next name.
        at = body + size + (size & 1);
    }
    return false;
}

//==============================================================================
// The renders: every model at two rates and four host block sizes, each with one
// parameter event at a frame inside a block for every size but 1.
struct ModelCase
{
    // The name selects the model in the render tool and appears in file names, while the index is
    // the plain value sent to the plug-in. Both must mean the same model.
    const char* name;
    int index;
    const char* eventParam;
    double eventValue;
    bool synced = false; // SYNC on, with a playing transport at 120 bpm
};

// MF12 appears twice, free-running and synced. The synced case sends a transport and compares with
// a small tolerance, because the beat position reaches the plug-in in another number format than
// in the tool.
const ModelCase modelCases[] = {
    { "STONE", 0, "Depth", 0.3 }, { "DPLUS", 1, "Color", 0.2 }, { "BIPHA", 2, "Depth", 0.2 }, { "MF12", 3, "Speed", 0.8 },
    { "MF12", 3, "Depth", 0.3, true },
};
constexpr double tempoBpm = 120.0;
const double rates[] = { 44100.0, 96000.0 };
// 24000 frames divide evenly into blocks of 1 and 64 but not of 512 or 333, which end in short
// blocks of 448 and 24 frames. A last block smaller than the announced maximum is thus covered
// too.
const int blockSizes[] = { 1, 64, 512, 333 };
constexpr int comparedBlock = 512; // the schedule other block sizes are compared with
constexpr int renderFrames = 24000;
// Frame 12345 lies 57 frames into its block at sizes 64 and 512, and 24 frames into it at 333. At
// a block size of 1 every frame is a block start.
constexpr int eventFrame = 12345;

// Starting values, set before activation (as vorlen-render sets them before preparation).
struct Initial
{
    const char* id;
    double value;
};

// The same values stand as text in makeReferences. A change in one place has to be made in the
// other, or every render will differ from its reference.
std::vector<Initial> initialValues (const ModelCase& m)
{
    return { { "On", 1.0 }, { "Model", (double) m.index }, { "Color", 0.6 }, { "Spread", 0.5 },
             { "Depth", 0.8 }, { "Speed", m.synced ? 0.5 : 0.55 }, { "Sync", m.synced ? 1.0 : 0.0 } };
}

std::string rateName (double rate) { return std::to_string ((int) rate); }

// The factory bank's renders: as the VST3 and LV2 preset tests run them, at
// 48 kHz in blocks of 512 with a playing transport at 120 bpm from beat 0.
constexpr double presetRate = 48000.0;
constexpr int presetBlock = 512;
// Frame 4096, a block boundary for blocks of 512. renderWith calls back with the first frame of
// each block, so a frame that is no boundary would never match and the load would not happen.
constexpr int presetLoadFrame = 8 * presetBlock; // a load while audio runs, at this block
const char* const presetHostArgs[] = { "--bpm", "120", "--ppq", "0", "--playing", "1", "--block", "512" };
// The order is shared with presetValues, which supplies the value for each id by position, and
// with the plug-in's own parameter order, against which checkPresetLoad compares the values read
// back.
const char* const paramIds[] = { "On", "Model", "Color", "Spread", "Depth", "Speed", "Sync" };

// Gives the preset's plain values in the order of paramIds. Keep the two lists in step when a
// parameter is added.
std::vector<double> presetValues (const vorlen::presets::FactoryPreset& p)
{
    return { p.on, p.model, p.color, p.spread, p.depth, p.speed, p.sync };
}
std::string presetInputFile (const std::string& dir) { return dir + "/preset-input-48000.wav"; }
std::string presetReferenceFile (const std::string& dir, const vorlen::presets::FactoryPreset& p, bool loadedLater)
{
    // The suffix spells out block 8, so it has to follow if presetLoadFrame moves.
    return dir + "/preset-" + p.name + (loadedLater ? "-loaded-at-block-8" : "") + ".wav";
}
std::string inputFile (const std::string& dir, double rate) { return dir + "/input-" + rateName (rate) + ".wav"; }
// Writer and reader both build their paths here. The synced MF12 render at 44100 Hz without
// splitting becomes "MF12-synced-44100-512-blockwise.wav", and the synced part keeps it apart from
// the free-running case of the same model.
std::string referenceFile (const std::string& dir, double rate, const ModelCase& m, int block, bool split)
{
    return dir + "/" + m.name + (m.synced ? "-synced-" : "-") + rateName (rate) + "-" + std::to_string (block) + (split ? "" : "-blockwise") + ".wav";
}

// The signal depends on the frame number and the channel, not on the rate. The files for different
// rates hold the same samples and differ in the rate written in the header.
Audio inputSignal (double rate)
{
    Audio a;
    a.rate = rate;
    a.samples.resize ((size_t) renderFrames * 2);
    for (int i = 0; i < renderFrames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            a.samples[(size_t) (i * 2 + ch)] = vorlen::render::inputSample (ch, i);
    return a;
}

#if ! defined(_WIN32)
// Every argument is put in single quotes, so preset names with spaces stay one argument. Only a
// normal exit with status 0 counts as success; a tool that was ended by a signal has failed.
bool runRenderTool (const std::string& tool, const std::vector<std::string>& args)
{
    std::string command = "'" + tool + "'";
    for (const auto& a : args)
        command += " '" + a + "'";
    const int status = std::system (command.c_str());
    return status != -1 && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

// Writes the inputs and runs the tool once per reference. Each result is combined with ok after
// the call, so one failure does not stop the renders that follow. The model part makes 50 files:
// two rates, five cases, four split renders and one unsplit each.
bool makeReferences (const std::string& tool, const std::string& dir)
{
    bool ok = true;
    int made = 0;
    for (const double rate : rates)
    {
        const auto in = inputFile (dir, rate);
        ok = writeWav (in, inputSignal (rate)) && ok;
        for (const auto& m : modelCases)
        {
            // The values of initialValues(); the tool's raw values are the CLAP plain values.
            std::vector<std::string> common {
                in, "", "--model", m.name, "--on", "1", "--color", "0.6", "--spread", "0.5", "--depth", "0.8",
                "--set", std::to_string (eventFrame) + ":" + m.eventParam + "=" + str (m.eventValue)
            };
            // These options mirror what initialValues and renderWith do for a synced case: speed
            // 0.5, sync on and a transport that plays from beat 0 at the test tempo.
            if (m.synced)
                common.insert (common.end(), { "--speed", "0.5", "--sync", "1", "--bpm", str (tempoBpm), "--playing", "1", "--ppq", "0" });
            else
                common.insert (common.end(), { "--speed", "0.55", "--sync", "0" });
            for (const int block : blockSizes)
            {
                auto args = common;
                // The second argument is the output path, left empty in the common list and filled
                // in for each render.
                args[1] = referenceFile (dir, rate, m, block, true);
                args.insert (args.end(), { "--block", std::to_string (block), "--split-at-set" });
                ok = expect (runRenderTool (tool, args), "vorlen-render " + args[1]) && ok;
                ++made;
            }
            // This render leaves out the splitting option. checkRenders uses it as the
            // counter-example, to show that the plug-in does not move the event to the start of
            // its block.
            auto args = common;
            args[1] = referenceFile (dir, rate, m, comparedBlock, false);
            args.insert (args.end(), { "--block", std::to_string (comparedBlock) });
            ok = expect (runRenderTool (tool, args), "vorlen-render " + args[1]) && ok;
            ++made;
        }
    }
    // The factory bank: each preset from the start, and each loaded while audio
    // runs (as seven values set at that block).
    const auto in = presetInputFile (dir);
    ok = writeWav (in, inputSignal (presetRate)) && ok;
    for (const auto& p : vorlen::presets::factoryPresets)
    {
        std::vector<std::string> args { in, presetReferenceFile (dir, p, false), "--preset", p.name };
        args.insert (args.end(), presetHostArgs, presetHostArgs + std::size (presetHostArgs));
        ok = expect (runRenderTool (tool, args), "vorlen-render " + args[1]) && ok;

        // No preset is named here, so the tool starts from its own defaults and receives the seven
        // values at frame 4096. The instance called running in checkPresetLoad goes the same way,
        // starting fresh.
        args = { in, presetReferenceFile (dir, p, true) };
        args.insert (args.end(), presetHostArgs, presetHostArgs + std::size (presetHostArgs));
        const auto values = presetValues (p);
        for (size_t i = 0; i < values.size(); ++i)
            args.insert (args.end(), { "--set", std::to_string (presetLoadFrame) + ":" + paramIds[i] + "=" + str (values[i]) });
        ok = expect (runRenderTool (tool, args), "vorlen-render " + args[1]) && ok;
        made += 2;
    }

    std::printf ("references: %d renders by vorlen-render in %s\n", made, dir.c_str());
    return ok;
}
#endif

//==============================================================================
// The host side of the CLAP interfaces: the common host, and enough for the
// plug-in's window (timers, resize requests) and its preset loads.
struct TestHost : ClapTestHost
{
    // Ids of the timers now registered. runTimers fires them, and the checks read the list to see
    // whether an idle instance or a closed window still holds one.
    std::vector<clap_id> timers;
    // Descriptors the plug-in asked the host's loop to watch, and whether the
    // host offers that and timers at all (a host may offer neither).
    std::vector<int> fds;
    bool offersLoop = true;
    // Set when the plug-in asks for a call on the main thread. Nothing happens until runTimers
    // sees it, so a check that needs such work done has to run the timers.
    bool callbackRequested = false;
    int resizeRequests = 0;
    // What the plug-in reported through the host's preset-load extension.
    std::vector<std::string> presetsLoaded, presetErrors;

    TestHost() : ClapTestHost ("Vorlen test host", getExtension)
    {
        host.request_callback = [] (const clap_host* h) { self (h).callbackRequested = true; };
    }

    // The host data was stored as a pointer to the base class, so it has to be cast back to that
    // type first and then to this one. It points at this very object, which must therefore stay
    // where it was made.
    static TestHost& self (const clap_host* h) { return static_cast<TestHost&> (*static_cast<ClapTestHost*> (h->host_data)); }

    // The extension tables are static, so the pointers given to the plug-in stay valid after this
    // call. Their functions capture nothing and find their host again through self().
    static const void* getExtension (const clap_host* h, const char* id)
    {
        static const clap_host_timer_support timerSupport {
            [] (const clap_host* h, uint32_t, clap_id* id) {
                auto& t = self (h).timers;
                *id = (clap_id) t.size() + 1;
                t.push_back (*id);
                return true;
            },
            [] (const clap_host* h, clap_id id) {
                auto& t = self (h).timers;
                t.erase (std::remove (t.begin(), t.end(), id), t.end());
                return true;
            }
        };
        static const clap_host_posix_fd_support fdSupport {
            [] (const clap_host* h, int fd, clap_posix_fd_flags_t) {
                self (h).fds.push_back (fd);
                return true;
            },
            [] (const clap_host*, int, clap_posix_fd_flags_t) { return true; },
            [] (const clap_host* h, int fd) {
                auto& f = self (h).fds;
                f.erase (std::remove (f.begin(), f.end(), fd), f.end());
                return true;
            }
        };
        static const clap_host_gui gui {
            [] (const clap_host*) {},
            [] (const clap_host* h, uint32_t, uint32_t) { ++self (h).resizeRequests; return true; },
            [] (const clap_host*) { return true; },
            [] (const clap_host*) { return true; },
            [] (const clap_host*, bool) {},
        };
        static const clap_host_preset_load presetLoad {
            [] (const clap_host* h, uint32_t, const char*, const char* key, int32_t, const char* message) {
#if VORLEN_CLAP_HOST_FAILING_ALLOCATIONS
                // The strings made here allocate inside a plug-in call. Without the pause they
                // would use up the countdown, or one of them would fail and throw through a C
                // callback.
                const failing::Pause hostSide;
#endif
                self (h).presetErrors.push_back (std::string (key != nullptr ? key : "<null>") + ": "
                                                 + (message != nullptr ? message : "<null>"));
            },
            [] (const clap_host* h, uint32_t, const char*, const char* key) {
#if VORLEN_CLAP_HOST_FAILING_ALLOCATIONS
                const failing::Pause hostSide;
#endif
                self (h).presetsLoaded.emplace_back (key != nullptr ? key : "<null>");
            }
        };

        // A null answer is how a CLAP host says that it lacks an extension, so the flag makes one
        // class stand for both sorts of host.
        if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0) return self (h).offersLoop ? &timerSupport : nullptr;
        if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return self (h).offersLoop ? &fdSupport : nullptr;
        if (std::strcmp (id, CLAP_EXT_GUI) == 0) return &gui;
        if (std::strcmp (id, CLAP_EXT_PRESET_LOAD) == 0) return &presetLoad;
        return commonExtension (h, id);
    }
};

// One plug-in instance and the extensions the host uses.
struct Instance
{
    // offersLoop: the host offers timer and descriptor support.
    Instance (const clap_plugin_factory* factory, const char* id, bool offersLoop = true)
    {
        // Has to be set before the plug-in is created, since the plug-in may ask for the host's
        // extensions from then on and would otherwise see the default.
        host.offersLoop = offersLoop;
        plugin = createPlugin (*factory, host, id);
        // Leaves ready false and every extension null, so a caller that tests ready needs no
        // further check of the plug-in itself.
        if (plugin == nullptr)
            return;
        params = extension<clap_plugin_params> (plugin, CLAP_EXT_PARAMS);
        state = extension<clap_plugin_state> (plugin, CLAP_EXT_STATE);
        ports = extension<clap_plugin_audio_ports> (plugin, CLAP_EXT_AUDIO_PORTS);
        gui = extension<clap_plugin_gui> (plugin, CLAP_EXT_GUI);
        latency = extension<clap_plugin_latency> (plugin, CLAP_EXT_LATENCY);
        tail = extension<clap_plugin_tail> (plugin, CLAP_EXT_TAIL);
        timers = extension<clap_plugin_timer_support> (plugin, CLAP_EXT_TIMER_SUPPORT);
        presetLoad = extension<clap_plugin_preset_load> (plugin, CLAP_EXT_PRESET_LOAD);
        if (params != nullptr)
            infos = paramInfos (plugin, *params);
        // Covers the three extensions that nearly all checks use. The window and the preset loads
        // are not part of it, and the checks that need those test their pointers themselves.
        ready = params != nullptr && state != nullptr && ports != nullptr;
    }

    // The body runs before the members are destroyed, so the host is still whole while the plug-in
    // takes back its timers and descriptors.
    ~Instance()
    {
        if (plugin != nullptr)
            plugin->destroy (plugin);
    }

    const clap_param_info* info (const char* name) const { return findParam (infos, name); }

    // Parameter values outside processing, as a host sends them before activation.
    void flush (const std::vector<Initial>& values)
    {
        // All events are at time 0 and keep the order of the list. A name the plug-in does not
        // have is skipped without a failure, and whatever the plug-in reports back is discarded;
        // flushEvents is the variant that keeps it.
        InputEvents in;
        for (const auto& v : values)
            if (const auto* i = info (v.id))
                in.events.push_back (paramEvent (*i, v.value, 0));
        OutputEvents out;
        params->flush (plugin, &in.list, &out.list);
    }

    // Values come in the plug-in's parameter order. One that cannot be read stays at -1, which
    // lies below every parameter's range and so shows up in a comparison.
    std::vector<double> values() const
    {
        std::vector<double> v;
        for (const auto& i : infos)
        {
            double x = -1.0;
            params->get_value (plugin, i.id, &x);
            v.push_back (x);
        }
        return v;
    }

    // Plays the part of the host's main loop for one round. It works on a copy of the timer list,
    // because a timer's callback may remove timers from the original while the loop is running.
    void runTimers()
    {
        if (timers != nullptr)
            for (const auto id : std::vector<clap_id> (host.timers))
                timers->on_timer (plugin, id);
        if (host.callbackRequested)
        {
            // Cleared before the call, so that a new request made during the callback is kept for
            // the next round and not lost.
            host.callbackRequested = false;
            plugin->on_main_thread (plugin);
        }
    }

    TestHost host;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_audio_ports* ports = nullptr;
    const clap_plugin_gui* gui = nullptr;
    const clap_plugin_latency* latency = nullptr;
    const clap_plugin_tail* tail = nullptr;
    const clap_plugin_timer_support* timers = nullptr;
    const clap_plugin_preset_load* presetLoad = nullptr;
    std::vector<clap_param_info> infos;
    bool ready = false;
};

const char* const pluginId = "com.Mervo.Vorlen";

//==============================================================================
void checkDescriptor (const clap_plugin_factory& factory, const std::string& version)
{
    expect (factory.get_plugin_count (&factory) == 1, "factory offers one plug-in");
    const auto* d = factory.get_plugin_descriptor (&factory, 0);
    if (! expect (d != nullptr, "descriptor 0"))
        return;
    expect (clap_version_is_compatible (d->clap_version), "descriptor's CLAP version is compatible");
    // Null strings are turned into a visible text, so a missing field fails its comparison and
    // does not crash the host.
    auto text = [] (const char* s) { return std::string (s != nullptr ? s : "<null>"); };
    expect (text (d->id) == pluginId, "id " + text (d->id));
    expect (text (d->name) == "Vorlen", "name " + text (d->name));
    expect (text (d->vendor) == "Mervo", "vendor " + text (d->vendor));
    expect (text (d->version) == version, "version " + text (d->version) + ", expected " + version);
    expect (text (d->url) == "https://vorlen.mervo.audio", "url " + text (d->url));

    std::vector<std::string> features;
    // The list of features ends with a null pointer. The comparison below takes the order into
    // account as well as the names.
    for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back (*f);
    const std::vector<std::string> expected { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_PHASER,
                                              CLAP_PLUGIN_FEATURE_STEREO, CLAP_PLUGIN_FEATURE_MONO };
    std::string list;
    for (const auto& f : features)
        list += (list.empty() ? "" : " ") + f;
    expect (features == expected, "features " + list);
    std::printf ("descriptor: %s \"%s\" by %s, version %s, features %s\n", d->id, d->name, d->vendor, d->version,
                 list.c_str());

    TestHost host;
    // An unknown id must give null. A factory that ignored the id would create an instance here,
    // and the check would fail.
    expect (factory.create_plugin (&factory, &host.host, "com.Mervo.Other") == nullptr, "an unknown id creates nothing");
}

void checkPorts (const Instance& p)
{
    for (const bool input : { true, false })
    {
        const auto side = std::string (input ? "input" : "output");
        if (! expect (p.ports->count (p.plugin, input) == 1, "one " + side + " port"))
            continue;
        // Asked only after the count has been checked, so index 0 exists. The structure starts
        // zeroed, which makes a call that fills in nothing fail the stereo check.
        clap_audio_port_info info {};
        expect (p.ports->get (p.plugin, 0, input, &info), side + " port info");
        expect (info.channel_count == 2 && info.port_type != nullptr && std::strcmp (info.port_type, CLAP_PORT_STEREO) == 0,
                side + " port is stereo");
        expect ((info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0, side + " port is the main port");
        // renderWith hands over 32-bit buffers and leaves the 64-bit pointers null. The flag's
        // absence is checked as part of what hosts see.
        expect ((info.flags & CLAP_AUDIO_PORT_SUPPORTS_64BITS) == 0, side + " port is 32-bit");
    }
}

// Parameter ids are the framework's 31-multiplier hash of the parameter IDs:
// hosts store them in sessions, so they are pinned here.
struct ParamRow
{
    // The name is what the plug-in shows, in capitals, while the id comes from the internal
    // spelling. For "On" that is 79 * 31 + 110 = 2559.
    const char* name;
    clap_id id;
    double min, max, def;
    bool stepped;
};

// Rows are matched by position, so this is also a check of the order. Speed runs on a logarithmic
// scale from 0.02 to 20, as its texts show, so its default of ln 5 / ln 1000, about 0.233, stands
// for 0.02 * 5 = 0.1.
const ParamRow paramRows[] = {
    { "ON", 2559u, 0.0, 1.0, 1.0, true },
    { "MODEL", 74517257u, 0.0, 3.0, 0.0, false },
    { "COLOR", 65290051u, 0.0, 1.0, 0.8, false },
    { "SPREAD", 2483150227u, 0.0, 1.0, 0.1, false },
    { "DEPTH", 65919651u, 0.0, 1.0, 0.5, false },
    { "SPEED", 80089127u, 0.0, 1.0, std::log (5.0) / std::log (1000.0), false },
    { "SYNC", 2592443u, 0.0, 1.0, 0.0, true },
};

struct TextRow
{
    const char* param;
    bool synced;
    double value;        // to text
    const char* text;    // expected text of value
    const char* input;   // from text
    double parsed;       // expected value of input
};

// Each row tests both directions, with unrelated values. The inputs include some a user might
// type: 150 is held to the top of the range and -5 to the bottom, "fast" reads as 0, and " 1/4d "
// is understood in spite of its spaces and small letter.
const TextRow textRows[] = {
    { "On", false, 1.0, "On", "off", 0.0 },
    { "On", false, 0.0, "Off", "On", 1.0 },
    { "Model", false, 0.0, "STONE", "MF12", 3.0 },
    { "Model", false, 2.0, "BIPHA", "DPLUS", 1.0 },
    { "Color", false, 0.8, "80", "55", 0.55 },
    { "Color", false, 0.0, "0", "150", 1.0 },
    { "Spread", false, 1.0, "100", "-5", 0.0 },
    { "Depth", false, 0.5, "50", "12.5", 0.125 },
    { "Speed", false, std::log (5.0) / std::log (1000.0), "0.100", "0.1", std::log (5.0) / std::log (1000.0) },
    { "Speed", false, 0.0, "0.020", "20", 1.0 },
    { "Speed", false, 1.0, "20.0", "fast", 0.0 },
    { "Speed", false, 0.5, "0.63", "0", 0.0 },
    { "Speed", true, std::log (5.0) / std::log (1000.0), "1/2D", " 1/4d ", 0.375 },
    { "Speed", true, 1.0, "1/32", "1/3", 0.5 },
    { "Sync", false, 0.0, "Off", "on", 1.0 },
};

// Needs an instance that nobody has changed yet, since it first compares the current values with
// the defaults. The text checks afterwards switch Sync back and forth and leave it off.
void checkParameters (Instance& p)
{
    const auto count = p.params->count (p.plugin);
    expect (count == 7, "seven parameters, got " + std::to_string (count));
    std::string names;
    // The loop also stops at seven, the length of the table, so that a plug-in with extra
    // parameters fails the count and does not read past the rows.
    for (size_t i = 0; i < p.infos.size() && i < 7; ++i)
    {
        const auto& info = p.infos[i];
        const auto& row = paramRows[i];
        const auto label = std::string ("parameter ") + std::to_string (i) + " " + info.name;
        names += (names.empty() ? "" : " ") + std::string (info.name);
        expect (std::strcmp (info.name, row.name) == 0, label + ": name, expected " + row.name);
        expect (info.id == row.id, label + ": id " + std::to_string (info.id) + ", expected " + std::to_string (row.id));
        expect (info.min_value == row.min && info.max_value == row.max,
                label + ": range " + str (info.min_value) + ".." + str (info.max_value));
        // The small tolerance allows for a default that went through single precision, where 0.8
        // and the speed's logarithm have no exact form.
        expect (std::fabs (info.default_value - row.def) < 1e-6, label + ": default " + str (info.default_value));
        expect ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0, label + ": automatable");
        expect (((info.flags & CLAP_PARAM_IS_STEPPED) != 0) == row.stepped, label + ": stepped flag");
        expect ((info.flags & (CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_READONLY | CLAP_PARAM_IS_HIDDEN)) == 0,
                label + ": not bypass, read-only or hidden");
        expect (std::strlen (info.module) == 0, label + ": no module path");

        double v = -1.0;
        expect (p.params->get_value (p.plugin, info.id, &v) && std::fabs (v - row.def) < 1e-6,
                label + ": fresh value is the default, got " + str (v));
    }

    for (const auto& row : textRows)
    {
        const auto* info = p.info (row.param);
        if (! expect (info != nullptr, std::string ("parameter ") + row.param))
            continue;
        // Set before each row because the text of Speed depends on Sync: the same value shows as
        // "0.100" when free and as "1/2D" when synced.
        p.flush ({ { "Sync", row.synced ? 1.0 : 0.0 } });
        char text[256] = {};
        const auto label = std::string (row.param) + (row.synced ? " (synced) " : " ");
        expect (p.params->value_to_text (p.plugin, info->id, row.value, text, sizeof (text))
                    && std::strcmp (text, row.text) == 0,
                label + str (row.value) + " shows \"" + text + "\", expected \"" + row.text + "\"");
        double parsed = -1.0;
        expect (p.params->text_to_value (p.plugin, info->id, row.input, &parsed) && std::fabs (parsed - row.parsed) < 1e-6,
                label + "\"" + row.input + "\" reads " + str (parsed) + ", expected " + str (row.parsed));
    }
    p.flush ({ { "Sync", 0.0 } });
    std::printf ("parameters: %u (%s), %zu text conversions checked\n", count, names.c_str(), std::size (textRows) * 2);
}

//==============================================================================
// Renders the input through a fresh instance at the given rate and host block
// size, with the model's event at eventFrame.
bool loadState (const Instance& p, const std::vector<std::uint8_t>& bytes);

// beforeBlock, when given, runs on the host's main thread before each block
// (with the block's first frame), as a host's preset or state load between blocks.
bool renderWith (Instance& p, const Audio& input, int block, const clap_param_info* eventInfo, double eventValue, Audio& out,
                 bool playing = false, const std::vector<std::uint8_t>* stateAfterActivation = nullptr,
                 const std::function<void (int)>& beforeBlock = {})
{
    // Activation announces the largest block that will come. Shorter ones, like the last block of
    // a render, are allowed because the smallest is given as 1.
    if (! expect (p.plugin->activate (p.plugin, input.rate, 1, (uint32_t) block), "activate at " + str (input.rate)))
        return false;
    // Loaded here, after activation and before any audio, the state has to take effect from the
    // first sample. checkState compares the result with a render whose state was there earlier.
    if (stateAfterActivation != nullptr)
        expect (loadState (p, *stateAfterActivation), "state loads between activation and the first block");
    expect (p.latency != nullptr && p.latency->get (p.plugin) == 0, "latency 0");
    // The tail is counted in frames and follows the rate: 22050 at 44100 Hz and 48000 at 96000 Hz.
    expect (p.tail != nullptr && p.tail->get (p.plugin) == (uint32_t) std::lround (0.5 * input.rate), "tail of 0.5 s");
    expect (p.plugin->start_processing (p.plugin), "start processing");

    std::vector<float> inL ((size_t) block), inR ((size_t) block), outL ((size_t) block), outR ((size_t) block);
    float* inPtrs[2] = { inL.data(), inR.data() };
    float* outPtrs[2] = { outL.data(), outR.data() };
    clap_audio_buffer inBuffer { inPtrs, nullptr, 2, 0, 0 };
    clap_audio_buffer outBuffer { outPtrs, nullptr, 2, 0, 0 };

    // The copy takes over rate, channel count and length. The loop then overwrites the samples
    // with the output, block by block.
    out = input;
    bool ok = true;
    const int frames = (int) input.frames();
    for (int start = 0; start < frames; start += block)
    {
        // Runs before the events are collected and the block is processed, so a load made here is
        // in force, or starts its glide, with this block. For the first block the plug-in is
        // already activated and processing.
        if (beforeBlock)
            beforeBlock (start);
        const int n = std::min (block, frames - start);
        for (int i = 0; i < n; ++i)
        {
            inL[(size_t) i] = input.samples[(size_t) (start + i) * 2];
            inR[(size_t) i] = input.samples[(size_t) (start + i) * 2 + 1];
        }
        InputEvents events;
        // The event goes into the one block that contains it, with its time relative to that
        // block. In blocks of 512 it belongs to the block at 12288, at offset 57.
        if (eventInfo != nullptr && eventFrame >= start && eventFrame < start + n)
            events.events.push_back (paramEvent (*eventInfo, eventValue, (uint32_t) (eventFrame - start)));
        OutputEvents outEvents;

        clap_process process {};
        process.steady_time = start;
        process.frames_count = (uint32_t) n;
        clap_event_transport transport {};
        transport.header = { sizeof (transport), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
        transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_IS_PLAYING;
        transport.tempo = tempoBpm;
        // Converts the frame to beats and then to fixed point. At 48000 Hz and 120 bpm frame 24000
        // is exactly one beat.
        transport.song_pos_beats = (clap_beattime) std::llround (start / input.rate * tempoBpm / 60.0 * (double) CLAP_BEATTIME_FACTOR);
        // Free-running cases get no transport at all, which CLAP allows, and not a stopped one.
        process.transport = playing ? &transport : nullptr;
        process.audio_inputs = &inBuffer;
        process.audio_outputs = &outBuffer;
        process.audio_inputs_count = 1;
        process.audio_outputs_count = 1;
        process.in_events = &events.list;
        process.out_events = &outEvents.list;
        // The call stands on the left, so it is made for every block even after one has failed.
        // The error is reported once, at the end.
        ok = p.plugin->process (p.plugin, &process) != CLAP_PROCESS_ERROR && ok;

        for (int i = 0; i < n; ++i)
        {
            out.samples[(size_t) (start + i) * 2] = outL[(size_t) i];
            out.samples[(size_t) (start + i) * 2 + 1] = outR[(size_t) i];
        }
    }
    p.plugin->stop_processing (p.plugin);
    p.plugin->deactivate (p.plugin);
    return expect (ok, "every process call succeeds");
}

// Each render gets its own instance, so no LFO phase or filter memory is carried over from an
// earlier block size. The starting values are sent before activation and so are in place without a
// glide.
bool renderClap (const clap_plugin_factory& factory, const ModelCase& m, const Audio& input, int block, Audio& out)
{
    Instance p (&factory, pluginId);
    if (! expect (p.ready, "instance for rendering"))
        return false;
    p.flush (initialValues (m));
    return renderWith (p, input, block, p.info (m.eventParam), m.eventValue, out, m.synced);
}

// The result of comparing two stereo recordings. A difference in length leaves largest at 0, so
// whoever reads it has to look at sameLength as well.
struct Difference
{
    double largest = 0.0;
    double channel[2] = { 0.0, 0.0 };
    size_t at = 0;
    bool sameLength = false;
    bool finite = true;
};

Difference compare (const Audio& a, const Audio& b)
{
    Difference d;
    d.sameLength = a.samples.size() == b.samples.size();
    for (size_t i = 0; d.sameLength && i < a.samples.size(); ++i)
    {
        d.finite = d.finite && std::isfinite (a.samples[i]) && std::isfinite (b.samples[i]);
        const double x = std::fabs ((double) a.samples[i] - (double) b.samples[i]);
        // Written as a negation so that a NaN, which compares false with everything, is taken in
        // as the largest difference. A later ordinary value can replace it, and so finite keeps
        // the fact separately.
        if (! (x <= d.largest))
        {
            d.largest = x;
            // Samples are interleaved in pairs, so half the index is the frame: samples 10 and 11
            // both belong to frame 5.
            d.at = i / 2;
        }
        d.channel[i % 2] = std::max (d.channel[i % 2], x);
    }
    return d;
}

#if defined(_WIN32)
// Another C library's last bits, as in the Windows VST3 host test.
constexpr double platformTolerance = 1.0e-5;
#else
// Zero means that the output has to match the reference bit for bit, unless a case below allows
// more for its own reason.
constexpr double platformTolerance = 0.0;
#endif
#if defined(__aarch64__)
// The references come from the x86-64 build: another processor's last bits,
// held to the bounds every build keeps (the guard).
constexpr bool referencesFromAnotherProcessor = true;
#else
constexpr bool referencesFromAnotherProcessor = false;
#endif

// Compares each render in two ways: with the tool at the same block size, where the match must be
// close to exact or exact, and with the tool at blocks of 512, which shows how far the result
// depends on the host's block size.
void checkRenders (const clap_plugin_factory& factory, const std::string& dir)
{
    for (const double rate : rates)
    {
        Audio input;
        if (! expect (readWav (inputFile (dir, rate), input) && input.rate == rate && input.channels == 2,
                      "input file " + inputFile (dir, rate)))
            continue;
        for (const auto& m : modelCases)
        {
            // The first model is held to 1e-5 and the others to 1e-6. These bounds apply across
            // block sizes, and for the synced case also at equal block sizes.
            const double guard = m.index == 0 ? 1.0e-5 : 1.0e-6;
            // STONE realigns its right LFO to the left one at the start of every
            // block and keeps the phase in single precision, so another block
            // schedule moves its right channel by up to 7e-5 (vorlen-render
            // against itself alike); the left channel stays within the guard.
            const double rightGuard = m.index == 0 ? 1.0e-4 : guard;
            // A CLAP host gives the beat position in fixed point (2^-31 beats);
            // vorlen-render adds up block lengths in double.
            const double allowed = m.synced || referencesFromAnotherProcessor ? std::max (guard, platformTolerance)
                                                                                        : platformTolerance;
            Audio compared, blockwise;
            expect (readWav (referenceFile (dir, rate, m, comparedBlock, true), compared), "reference at block 512");
            expect (readWav (referenceFile (dir, rate, m, comparedBlock, false), blockwise), "block-wise reference");

            std::string line = std::string (m.name) + (m.synced ? " synced at 120 bpm" : "") + " at " + rateName (rate) + " Hz, " + m.eventParam + "=" + str (m.eventValue)
                               + " at frame " + std::to_string (eventFrame) + ", against vorlen-render --split-at-set:";
            for (const int block : blockSizes)
            {
                const auto label = std::string (m.name) + (m.synced ? " synced" : "") + " at " + rateName (rate) + " Hz, block "
                                   + std::to_string (block);
                Audio rendered, reference;
                if (! renderClap (factory, m, input, block, rendered)
                    || ! expect (readWav (referenceFile (dir, rate, m, block, true), reference), label + ": reference"))
                    continue;

                const auto same = compare (rendered, reference);
                expect (same.sameLength && same.finite && same.largest <= allowed,
                        label + ": differs from vorlen-render at the same blocks by " + str (same.largest) + " at frame "
                            + std::to_string (same.at));
                // The channels are judged apart here, since only the right one of the first model
                // gets the wider bound.
                const auto other = compare (rendered, compared);
                const double tolerance = std::max (guard, allowed);
                expect (other.sameLength && other.channel[0] <= tolerance && other.channel[1] <= std::max (rightGuard, allowed),
                        label + ": differs from vorlen-render at blocks of 512 by " + str (other.channel[0]) + " (left), "
                            + str (other.channel[1]) + " (right)");
                line += "\n    block " + std::to_string (block) + ": " + (same.largest == 0.0 ? "identical" : str (same.largest))
                        + "; against blocks of 512: left " + str (other.channel[0]) + ", right " + str (other.channel[1]);

                if (block == comparedBlock)
                {
                    // The event lands on its own sample, not on its block's start.
                    const auto early = compare (rendered, blockwise);
                    // Integer division finds the start of the event's block: 12345 / 512 * 512 =
                    // 12288. The 57 frames from there to the event are the ones examined.
                    const size_t blockStart = (size_t) (eventFrame / block * block);
                    double beforeEvent = 0.0;
                    for (size_t i = blockStart * 2; i < (size_t) eventFrame * 2 && i < rendered.samples.size(); ++i)
                        beforeEvent = std::max (beforeEvent, (double) std::fabs (rendered.samples[i] - blockwise.samples[i]));
                    // A render that took the event at the block's start would agree with the
                    // block-wise reference over these frames. The difference therefore has to be
                    // larger than the tolerance, which shows that the old value still held up to
                    // the event.
                    expect (early.sameLength && beforeEvent > tolerance,
                            label + ": the event does not take effect at its sample (block-wise render differs by "
                                + str (beforeEvent) + " before it)");
                }
            }
            std::printf ("audio: %s\n", line.c_str());
        }
    }
}

//==============================================================================
// State: a stream of exactly the processor's own bytes.
std::vector<std::uint8_t> saveState (const Instance& p)
{
    // Takes at most 100 bytes a call, as a host's stream may.
    struct Sink { std::vector<std::uint8_t> bytes; vorlen::hosting::StreamPieces pieces { std::vector<int> { 100 } }; } sink;
    clap_ostream out { &sink, [] (const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
                          auto& self = *static_cast<Sink*> (s->ctx);
                          const auto n = self.pieces.take (size);
                          self.bytes.insert (self.bytes.end(), (const std::uint8_t*) data, (const std::uint8_t*) data + n);
                          return (int64_t) n;
                      } };
    // A failed save is recorded but the bytes written so far are still returned, so a later
    // comparison of the state is likely to fail as well.
    expect (p.state->save (p.plugin, &out), "state save");
    return sink.bytes;
}

bool loadState (const Instance& p, const std::vector<std::uint8_t>& bytes)
{
    // Gives at most 77 bytes a call.
    struct Source { const std::vector<std::uint8_t>* bytes; size_t at; vorlen::hosting::StreamPieces pieces; } source { &bytes, 0, std::vector<int> { 77 } };
    // The source hands out what is left, up to the piece size, and gives 0 at the end, which is
    // how a CLAP stream tells that it is finished. A plug-in that reads once and takes the result
    // for the whole state would get 77 bytes.
    clap_istream in { &source, [] (const clap_istream* s, void* data, uint64_t size) -> int64_t {
                         auto& src = *static_cast<Source*> (s->ctx);
                         const auto n = (size_t) src.pieces.take (std::min<uint64_t> (size, src.bytes->size() - src.at));
                         std::memcpy (data, src.bytes->data() + src.at, n);
                         src.at += n;
                         return (int64_t) n;
                     } };
    // The result goes back to the caller without a check, because some callers expect a refusal.
    return p.state->load (p.plugin, &in);
}

// Puts the number together byte by byte, lowest first, so the result does not depend on the
// machine's byte order. If fewer than four bytes are left, the answer is 0 and nothing is read.
std::uint32_t le32 (const std::vector<std::uint8_t>& b, size_t at)
{
    return at + 4 <= b.size() ? (std::uint32_t) b[at] | (std::uint32_t) b[at + 1] << 8 | (std::uint32_t) b[at + 2] << 16
                                    | (std::uint32_t) b[at + 3] << 24
                              : 0u;
}

// Builds a state block by hand: marker, count, text and a closing zero byte. The count is written
// as given and not worked out from the text, so a case is free to state another length.
std::vector<std::uint8_t> binaryXml (const std::string& xml, std::uint32_t count)
{
    const std::uint8_t head[] { 'V', 'C', '2', '!', (std::uint8_t) count, (std::uint8_t) (count >> 8),
                                (std::uint8_t) (count >> 16), (std::uint8_t) (count >> 24) };
    // Sized once and copied into: GCC 12 warns, wrongly, on an insert of a
    // string's bytes at the end of a vector.
    std::vector<std::uint8_t> b (sizeof head + xml.size() + 1, 0);
    std::memcpy (b.data(), head, sizeof head);
    std::memcpy (b.data() + sizeof head, xml.data(), xml.size());
    return b;
}

// The fractions are sums of powers of two, so they pass through single precision and back without
// change. That is why states and values can be compared for exact equality. All but On differ from
// the defaults.
const std::vector<Initial> stateValues { { "On", 1.0 }, { "Model", 2.0 }, { "Color", 0.25 }, { "Spread", 0.75 },
                                         { "Depth", 0.125 }, { "Speed", 0.625 }, { "Sync", 1.0 } };

#if VORLEN_CLAP_HOST_VST3
// Opens the VST3 module in the order the format asks for: load the library, call the module's
// entry function, then fetch the factory. A failure on the way leaves the factory null, which is
// what callers test.
struct Vst3Module
{
    explicit Vst3Module (const std::string& path) : library (path)
    {
#if defined(_WIN32)
        using InitFn = bool (PLUGIN_API*)();
        auto init = (InitFn) library.symbol ("InitDll");
        entered = init != nullptr && init();
#else
        using EntryFn = bool (*) (void*);
        auto entry = (EntryFn) library.symbol ("ModuleEntry");
        entered = entry != nullptr && entry (library.handle);
#endif
        using FactoryFn = Steinberg::IPluginFactory* (PLUGIN_API*)();
        auto getFactory = (FactoryFn) library.symbol ("GetPluginFactory");
        factory = entered && getFactory != nullptr ? getFactory() : nullptr;
    }
    // Goes the opposite way: the factory is released first, then the exit function is called, and
    // the library is closed last, when the member is destroyed after this body. The exit function
    // is skipped if the entry never succeeded.
    ~Vst3Module()
    {
        if (factory != nullptr)
            factory->release();
#if defined(_WIN32)
        using ExitFn = bool (PLUGIN_API*)();
        auto exitFn = (ExitFn) library.symbol ("ExitDll");
#else
        using ExitFn = bool (*)();
        auto exitFn = (ExitFn) library.symbol ("ModuleExit");
#endif
        if (entered && exitFn != nullptr)
            exitFn();
    }

    // The component's processor state after loading `in` (when given), through
    // streams that do not tell their size, as a host's may not.
    bool state (const std::vector<std::uint8_t>* in, std::vector<std::uint8_t>& out)
    {
        // Uses the first class the factory lists as the component. Every call makes a new
        // component, so nothing is left over from an earlier state.
        Steinberg::PClassInfo info {};
        if (factory == nullptr || factory->getClassInfo (0, &info) != Steinberg::kResultOk)
            return false;
        void* obj = nullptr;
        factory->createInstance (info.cid, Steinberg::Vst::IComponent_iid, &obj);
        auto* component = static_cast<Steinberg::Vst::IComponent*> (obj);
        if (component == nullptr)
            return false;
        // Later steps run only while ok holds, but the component is terminated and released
        // whatever happened, since it was created in any case.
        bool ok = component->initialize (nullptr) == Steinberg::kResultOk;
        if (ok && in != nullptr)
        {
            vorlen::hosting::PieceStream stream (std::vector<char> (in->begin(), in->end()), {}, false);
            ok = component->setState (&stream) == Steinberg::kResultOk;
        }
        vorlen::hosting::PieceStream saved ({}, {}, false);
        ok = ok && component->getState (&saved) == Steinberg::kResultOk;
        out.assign (saved.bytes.begin(), saved.bytes.end());
        component->terminate();
        component->release();
        return ok;
    }

    Library library;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
};
#endif

// The processor's own bytes at the start of a state: marker, count, text, zero.
size_t processorStateSize (const std::vector<std::uint8_t>& b)
{
    // The count leaves out the eight bytes before the text and the zero after it, so a count of
    // 300 means 309 bytes. The result comes from the data and may be larger than the buffer, so
    // callers that cut with it take the smaller of the two.
    return b.size() >= 8 && std::memcmp (b.data(), "VC2!", 4) == 0 ? (size_t) le32 (b, 4) + 9 : 0;
}

void checkState (const clap_plugin_factory& factory, const std::string& vst3Path)
{
    Instance a (&factory, pluginId);
    if (! expect (a.ready, "instance for the state"))
        return;
    // Saved before anything is changed. It is later compared with the state of an equally
    // untouched VST3 component.
    const auto fresh = saveState (a);
    a.flush (stateValues);
    const auto saved = saveState (a);

    const auto count = le32 (saved, 4);
    // The start is held to the buffer's size, so a state shorter than its header gives an empty
    // text and not a range that begins past the end.
    const std::string xml (saved.begin() + std::min<size_t> (8, saved.size()), saved.end());
    expect (processorStateSize (saved) == saved.size() && saved.back() == 0,
            "state is the processor's block: marker, count, XML text and a zero byte (" + std::to_string (saved.size())
                + " bytes, count " + std::to_string (count) + ")");
    expect (xml.find ("<Parameters") != std::string::npos && xml.find ("EditorW=\"900\"") != std::string::npos
                && xml.find ("id=\"Model\" value=\"2.0\"") != std::string::npos,
            "state carries the parameters and the editor size");
    std::printf ("state: %zu bytes, %s\n", saved.size(), xml.substr (0, std::min<size_t> (xml.size(), 120)).c_str());

    {
        Instance b (&factory, pluginId);
        expect (b.ready && loadState (b, saved), "a second instance loads the state");
        expect (b.values() == a.values(), "the second instance has the same parameter values");
        // Stronger than equal values: the bytes also cover what is not a parameter, such as the
        // editor size.
        expect (saveState (b) == saved, "the second instance saves the same bytes");

        // And plays the same.
        Audio input = inputSignal (48000.0), outA, outB;
        // The two instances got their values in different ways, one by events and one from the
        // state, and still must give identical samples.
        if (renderWith (a, input, 256, nullptr, 0.0, outA) && renderWith (b, input, 256, nullptr, 0.0, outB))
            expect (compare (outA, outB).sameLength && compare (outA, outB).largest == 0.0,
                    "the second instance's output equals the first's");

        // A state the host loads after activating, before the first block,
        // sounds from the first sample (no glide in from the defaults).
        Instance c (&factory, pluginId);
        Audio outC;
        if (expect (c.ready, "instance for a state loaded after activation")
            && renderWith (c, input, 256, nullptr, 0.0, outC, false, &saved))
            expect (compare (outA, outC).sameLength && compare (outA, outC).largest == 0.0,
                    "a state loaded between activation and the first block plays as one loaded before activation");
    }

#if VORLEN_CLAP_HOST_VST3
    // In a build that has the VST3 side, leaving out the module counts as a failure, so that the
    // comparison cannot be dropped unnoticed.
    if (vst3Path.empty())
    {
        expect (false, "no VST3 module given for the state comparison");
        return;
    }
    Vst3Module vst3 (vst3Path);
    if (! expect (vst3.factory != nullptr, "VST3 module loads: " + vst3Path))
        return;
    std::vector<std::uint8_t> vst3Fresh, vst3Loaded;
    expect (vst3.state (nullptr, vst3Fresh), "VST3 state of a fresh component");
    // The VST3 component's state may go on after the processor's part, so only the front part is
    // compared with the CLAP bytes.
    expect (processorStateSize (vst3Fresh) > 0
                && std::vector<std::uint8_t> (vst3Fresh.begin(), vst3Fresh.begin() + (long) std::min (processorStateSize (vst3Fresh), vst3Fresh.size())) == fresh,
            "a fresh VST3 component's processor state equals a fresh CLAP instance's state");
    expect (vst3.state (&saved, vst3Loaded), "the VST3 component loads the CLAP state");
    const auto prefix = std::min (processorStateSize (vst3Loaded), vst3Loaded.size());
    expect (std::vector<std::uint8_t> (vst3Loaded.begin(), vst3Loaded.begin() + (long) prefix) == saved,
            "the VST3 component saves the CLAP state's bytes back");

    Instance c (&factory, pluginId);
    // The whole VST3 state is loaded here, with the extra bytes at its end. The CLAP side has to
    // accept them and then save its own form without them.
    expect (c.ready && loadState (c, vst3Loaded), "a CLAP instance loads the VST3 state");
    expect (c.values() == a.values() && saveState (c) == saved, "the VST3 state gives the same values and bytes");
    std::printf ("state: VST3 saves %zu bytes (processor's %zu + the framework's own %zu), both ways equal\n",
                 vst3Loaded.size(), prefix, vst3Loaded.size() - prefix);
#else
    (void) vst3Path;
#endif
}

// Hostile bytes: each is refused (or ignored) and the instance stays as it was.
// The damaged blocks come from another instance's state, so that restoring any
// part of them would show.
void checkHostileStates (const clap_plugin_factory& factory)
{
    // This state holds values that differ from those of the instance under test, so a damaged
    // block that was applied even in part would change the values compared below.
    std::vector<std::uint8_t> other;
    {
        Instance o (&factory, pluginId);
        if (! expect (o.ready, "instance for hostile states"))
            return;
        o.flush ({ { "Model", 3.0 }, { "Depth", 0.9 }, { "Color", 0.1 }, { "Sync", 0.0 } });
        other = saveState (o);
    }
    Instance p (&factory, pluginId);
    if (! expect (p.ready, "instance for hostile states"))
        return;
    p.flush (stateValues);
    const auto before = saveState (p);
    const auto values = p.values();

    std::vector<std::uint8_t> random (300);
    // The seed is fixed, so the same 300 bytes come up in every run and a failure can be repeated.
    // The arithmetic wraps at 32 bits, and the top byte is used.
    std::uint32_t seed = 12345;
    for (auto& b : random)
        b = (std::uint8_t) ((seed = seed * 1664525u + 1013904223u) >> 24);

    // Gives the first n bytes, or the whole block if it is shorter than that.
    auto cut = [&other] (size_t n) { return std::vector<std::uint8_t> (other.begin(), other.begin() + (long) std::min (n, other.size())); };
    // Overwrites bytes 4 to 7, the count, lowest byte first, and leaves marker and text as they
    // were. The text is thus good and only the stated length is wrong.
    auto withCount = [&other] (std::uint32_t count) {
        auto b = other;
        for (int i = 0; i < 4; ++i)
            b[(size_t) (4 + i)] = (std::uint8_t) (count >> (8 * i));
        return b;
    };
    auto wrongMarker = other;
    wrongMarker[3] = '?';
    std::string deep;
    // A parser that calls itself for each level would need 100000 nested calls for this text,
    // which can use up the stack.
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";

    struct Case { const char* name; std::vector<std::uint8_t> bytes; };
    const std::vector<Case> cases {
        { "empty", {} },
        { "marker only", cut (4) },
        { "header only", cut (8) },
        { "cut inside the first tag", cut (20) },
        { "cut in the middle", cut (other.size() / 2) },
        { "wrong marker", wrongMarker },
        { "count 0", withCount (0) },
        { "negative count", withCount (0x80000000u) },
        { "random bytes", random },
        { "text that is not XML", binaryXml ("not xml at all", 15) },
        { "another root element", binaryXml ("<Other><PARAM id=\"Depth\" value=\"0.9\"/></Other>", 47) },
        { "root never closed", binaryXml ("<Parameters><PARAM id=\"Depth\" value=\"0.9\"/>", 44) },
        { "comment never closed", binaryXml ("<Parameters><!-- open", 21) },
        { "CDATA never closed", binaryXml ("<Parameters><![CDATA[ open", 26) },
        { "cut inside the closing tag", cut (other.size() - 10) },
        { "processing instruction inside an element", binaryXml ("<a><?b?>c</a>", 14) },
        { "elements nested 100000 deep", binaryXml (deep, (std::uint32_t) deep.size() + 1) },
    };

    int refused = 0;
    for (const auto& c : cases)
    {
        // Whether the stream's load says yes or no is only counted, not judged. What must hold for
        // each case is that the values and the saved bytes are the same as before.
        const bool accepted = loadState (p, c.bytes);
        refused += accepted ? 0 : 1;
        expect (p.values() == values && saveState (p) == before, std::string ("hostile state '") + c.name + "' changed the instance");
    }
    expect (! loadState (p, {}), "an empty stream is refused");
    // Shows that the instance still works after all the bad input, and that the block would have
    // changed it had it been whole.
    expect (loadState (p, other) && saveState (p) == other, "the undamaged block still loads afterwards");
    std::printf ("hostile states: %zu cases, instance unchanged after each (%d refused by the stream, the others ignored by the processor)\n",
                 cases.size(), refused);
}

// The host's streams as CLAP allows them to behave: a write may take fewer
// bytes than offered, or none (0), or fail (< 0); a read may deliver fewer,
// none (the end) or fail. A save ends, and fails, at a stream that stops taking
// bytes; a load ends at the stream's end or error; pieces of any size are whole.
struct ScriptedStream
{
    // This one member serves both directions: it grows in a save and is read from at the position
    // below in a load.
    std::vector<std::uint8_t> bytes; // what was written, or what is read
    size_t at = 0;
    std::vector<int64_t> pieces;     // per call: the most it moves; 0 nothing, < 0 an error
    size_t calls = 0;
    size_t limit = 1000;             // a save or load still calling after this many is stuck

    // Decides how much one call moves. The last entry of pieces applies to every call after it, so
    // { 10, 0 } takes 10 bytes once and then nothing for good. With no entries, each call moves
    // all that is asked for.
    int64_t step (uint64_t size)
    {
        ++calls;
        if (calls > limit)
            return -1; // break a loop that would not end, and let the check see it
        const int64_t piece = pieces.empty() ? (int64_t) size : pieces[std::min (calls, pieces.size()) - 1];
        return piece < 0 ? piece : std::min<int64_t> (piece, (int64_t) size);
    }

    // Holds the object's own address, as does the input stream below, so a ScriptedStream must not
    // be copied or moved once made.
    clap_ostream out { this, [] (const clap_ostream* s, const void* data, uint64_t size) -> int64_t {
                          auto& self = *static_cast<ScriptedStream*> (s->ctx);
                          const auto n = self.step (size);
                          if (n > 0)
                              self.bytes.insert (self.bytes.end(), (const std::uint8_t*) data, (const std::uint8_t*) data + n);
                          return n;
                      } };
    clap_istream in { this, [] (const clap_istream* s, void* data, uint64_t size) -> int64_t {
                         auto& self = *static_cast<ScriptedStream*> (s->ctx);
                         // At the end of the bytes the size becomes 0 and so does the result,
                         // unless the script has an error for this call. The plug-in sees that as
                         // the end of the stream.
                         const auto n = self.step (std::min<uint64_t> (size, self.bytes.size() - self.at));
                         if (n > 0)
                         {
                             std::memcpy (data, self.bytes.data() + self.at, (size_t) n);
                             self.at += (size_t) n;
                         }
                         return n;
                     } };
};

// `count` pieces of `size` bytes, then the rest in one.
std::vector<int64_t> repeated (int64_t size, size_t count, int64_t then)
{
    std::vector<int64_t> v (count, size);
    v.push_back (then);
    return v;
}

// Goes through saves, then loads, each with one extra case in which the stream claims to have
// moved more than it was offered. The instance is shared, so loads first set it to known other
// values.
void checkStateStreams (const clap_plugin_factory& factory)
{
    Instance p (&factory, pluginId);
    if (! expect (p.ready, "instance for the state streams"))
        return;
    p.flush (stateValues);
    const auto state = saveState (p);
    const auto values = p.values();
    // Differs from stateValues in four parameters. A load that works is seen by the change, and
    // one that fails must leave these values alone.
    const std::vector<Initial> elsewhere { { "Model", 0.0 }, { "Depth", 0.9 }, { "Color", 0.9 }, { "Sync", 0.0 } };

    struct SaveCase { const char* what; std::vector<int64_t> pieces; bool saves; };
    const SaveCase saves[] {
        { "a stream that takes nothing", { 0 }, false },
        { "a stream that fails", { -1 }, false },
        { "a stream that takes 10 bytes, then nothing", { 10, 0 }, false },
        { "a stream that takes 10 bytes, then fails", { 10, -5 }, false },
        { "a stream that takes one byte a call", repeated (1, 100000, 1), true },
        { "a stream that takes 7 bytes a call", repeated (7, 100000, 7), true },
    };
    for (const auto& c : saves)
    {
        ScriptedStream s;
        s.pieces = c.pieces;
        // A working save one byte at a time makes as many calls as the state has bytes, so it gets
        // a high limit. A stream that stops should be given up soon, and 1000 calls already mean a
        // loop without end.
        s.limit = c.saves ? 1000000 : 1000;
        const bool saved = p.state->save (p.plugin, &s.out);
        // calls goes past the limit only if the plug-in kept on writing. From then on the stream
        // answers with an error, so the test itself comes to an end.
        expect (s.calls <= s.limit, std::string ("save to ") + c.what + " ends (still writing after " + std::to_string (s.limit) + " calls)");
        expect (saved == c.saves, std::string ("save to ") + c.what + (c.saves ? " succeeds" : " fails"));
        if (c.saves)
            expect (s.bytes == state, std::string ("save to ") + c.what + " writes the whole state");
    }

    // A write that claims more than it was offered is not believed.
    {
        ScriptedStream s;
        clap_ostream lying { &s, [] (const clap_ostream* st, const void*, uint64_t size) -> int64_t {
                                return ++static_cast<ScriptedStream*> (st->ctx)->calls > 1000 ? -1 : (int64_t) size + 100;
                            } };
        // The plug-in must stop at the first false claim. A second call would mean that it had
        // moved its position by a count that was never written.
        expect (! p.state->save (p.plugin, &lying) && s.calls == 1, "save to a stream that claims more than it was offered fails");
    }

    struct LoadCase { const char* what; std::vector<int64_t> pieces; bool loads; };
    const LoadCase loads[] {
        { "a stream that fails at once", { -1 }, false },
        { "a stream that fails after 20 bytes", { 20, -1 }, false },
        { "an empty stream", { 0 }, false },
        { "a stream that delivers one byte a call", repeated (1, 100000, 1), true },
        { "a stream that delivers 13 bytes a call", repeated (13, 100000, 13), true },
        { "a stream that delivers 1, 2, 3 ... bytes", { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 4096, 4096, 4096, 0 }, true },
    };
    for (const auto& c : loads)
    {
        p.flush (elsewhere);
        // Taken anew for each case, after the flush, because an earlier successful load changed
        // parameters that elsewhere does not name.
        const auto before = saveState (p);
        const auto beforeValues = p.values();
        ScriptedStream s;
        s.bytes = state;
        s.pieces = c.pieces;
        s.limit = c.loads ? 1000000 : 1000;
        const bool loaded = p.state->load (p.plugin, &s.in);
        expect (loaded == c.loads, std::string ("load from ") + c.what + (c.loads ? " succeeds" : " fails"));
        if (c.loads)
            expect (p.values() == values && saveState (p) == state, std::string ("load from ") + c.what + " restores the whole state");
        else
            expect (p.values() == beforeValues && saveState (p) == before, std::string ("load from ") + c.what + " changes nothing");
    }

    // A read that claims more than it was given is not believed.
    {
        p.flush (elsewhere);
        const auto before = saveState (p);
        ScriptedStream s;
        clap_istream lying { &s, [] (const clap_istream* st, void*, uint64_t size) -> int64_t {
                                return ++static_cast<ScriptedStream*> (st->ctx)->calls > 1000 ? -1 : (int64_t) size + 100;
                            } };
        expect (! p.state->load (p.plugin, &lying) && saveState (p) == before, "load from a stream that claims more than it was given fails and changes nothing");
    }
    std::printf ("state streams: %zu saves and %zu loads through streams that stop, fail or move a few bytes a call, each ends as it should\n",
                 std::size (saves) + 1, std::size (loads) + 1);
}

#if VORLEN_CLAP_HOST_FAILING_ALLOCATIONS
// Every allocation of a save, a load and a preset load failing in turn: the
// call fails (and a failed load changes nothing) or succeeds, and nothing
// throws out of the plug-in's noexcept entries (which would end this process).
void checkFailingAllocations (const clap_plugin_factory& factory)
{
    // Covers three calls of the plug-in: save, load and loading a preset. For each one the sweep
    // fails the first allocation, then the second and so on, and a check after each try decides
    // whether what was left behind is acceptable.
    Instance p (&factory, pluginId);
    if (! expect (p.ready && p.presetLoad != nullptr, "instance for failing allocations"))
        return;
    p.flush (stateValues);
    const auto state = saveState (p);
    const auto* preset = &vorlen::presets::factoryPresets[0];

    // Runs `call` with the n-th allocation of its plug-in call failing, for
    // n = 0, 1, ... until a call makes no more; returns how many were made to fail.
    long failAt = -1;
    // The countdown is set right before the plug-in is called and switched off right after.
    // Allocations made by the test, for the streams and the comparisons, are not touched.
    const auto pluginCall = [&failAt] (const std::function<bool()>& call) {
        failing::countdown = failAt;
        const bool ok = call();
        failing::countdown = -1;
        return ok;
    };
    // A call that makes three allocations is run four times. Tries 0, 1 and 2 each fail one, try 3
    // fails none and ends the loop, and 3 is returned. The check runs for the last, undisturbed
    // try too.
    const auto sweep = [&failAt] (const std::function<bool()>& call, const std::function<void (bool)>& check) {
        for (failAt = 0;; ++failAt)
        {
            failing::failedOne = false;
            const bool ok = call();
            check (ok);
            if (! failing::failedOne)
                return failAt;
        }
    };

    int wrongSaves = 0, wrongLoads = 0, wrongPresets = 0;
    bool wholeState = false;
    const auto saves = sweep (
        [&] {
            ScriptedStream s;
            // The stream's buffer would otherwise grow inside the save, and those allocations
            // would be counted, and failed, as if they were the plug-in's.
            s.bytes.reserve (state.size() * 2); // the host's stream allocates nothing meanwhile
            const bool ok = pluginCall ([&] { return p.state->save (p.plugin, &s.out); });
            // Noted inside the call, since the stream is gone by the time the check runs. A save
            // that reports success has to have written every byte, while a save may report failure
            // only if an allocation did fail.
            wholeState = s.bytes == state;
            return ok;
        },
        [&] (bool ok) { wrongSaves += (ok ? wholeState : failing::failedOne) ? 0 : 1; });

    const std::vector<Initial> elsewhere { { "Model", 0.0 }, { "Depth", 0.9 }, { "Color", 0.9 }, { "Sync", 0.0 } };
    std::vector<std::uint8_t> before;
    // Puts the instance back to values that are not those of the state or the preset and notes its
    // bytes, so that each try begins from the same known point.
    const auto reset = [&] {
        p.flush (elsewhere);
        before = saveState (p);
    };
    reset();
    const auto loads = sweep (
        [&] {
            ScriptedStream s;
            s.bytes = state;
            return pluginCall ([&] { return p.state->load (p.plugin, &s.in); });
        },
        [&] (bool ok) {
            const auto now = saveState (p);
            // After a reported success the state must be the loaded one. After a reported failure
            // it may be the old or the new one in full, but never a mixture.
            wrongLoads += (ok ? now == state : now == before || now == state) ? 0 : 1;
            reset();
        });

    const auto presetLoads = sweep (
        [&] {
            p.host.presetErrors.clear();
            p.host.presetsLoaded.clear();
            // Room is made beforehand for the messages the host records during the call. The
            // strings themselves are covered by the pause in the host's callbacks.
            p.host.presetErrors.reserve (4);
            p.host.presetsLoaded.reserve (4);
            return pluginCall ([&] { return p.presetLoad->from_location (p.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, preset->name); });
        },
        [&] (bool ok) {
            const auto now = saveState (p);
            // The host has to hear about the outcome through its callback in either case: exactly
            // one loaded report, or exactly one error.
            const bool told = ok ? p.host.presetsLoaded.size() == 1 : p.host.presetErrors.size() == 1;
            wrongPresets += (ok ? now != before : true) && told ? 0 : 1;
            reset();
        });

    // If a call made no allocation, the sweep would end at once and the checks after this one
    // would pass without having tested anything.
    expect (saves > 0 && loads > 0 && presetLoads > 0, "the save, the load and the preset load allocate (else this proves nothing)");
    expect (wrongSaves == 0, "a save whose allocation failed reports failure");
    expect (wrongLoads == 0, "a load whose allocation failed fails whole or restores the state");
    expect (wrongPresets == 0, "a preset load whose allocation failed reports failure to the host, or loads");
    std::printf ("failing allocations: each of the %ld allocations of a save, %ld of a load and %ld of a preset load failed in turn; "
                 "no exception left the plug-in\n", saves, loads, presetLoads);
}
#endif

//==============================================================================
// The factory bank as a host's preset browser indexes it: the discovery factory,
// its one provider, the location it declares and every preset's metadata.
struct Indexer
{
    // What the provider tells about one preset. The strings are copies, because the pointers
    // passed to the callbacks need not outlive the call.
    struct Preset
    {
        std::string name, key, description;
        std::vector<std::string> pluginIds, creators, features;
    };
    std::vector<clap_preset_discovery_location> locations;
    std::vector<std::string> locationNames, fileTypes;
    std::vector<Preset> presets;
    std::vector<std::string> errors;
    size_t stopAfter = SIZE_MAX; // begin_preset refuses once this many have begun

    // Holds the object's address, like the receiver further down, so an Indexer has to stay in
    // place while a provider uses it.
    clap_preset_discovery_indexer indexer {
        CLAP_VERSION, "Vorlen test host", "Mervo", "https://vorlen.mervo.audio", "1", this,
        [] (const clap_preset_discovery_indexer* i, const clap_preset_discovery_filetype* t) {
            self (i).fileTypes.emplace_back (t->file_extension != nullptr ? t->file_extension : "");
            return true;
        },
        [] (const clap_preset_discovery_indexer* i, const clap_preset_discovery_location* l) {
            // Copies the structure but not the strings it points to. The name is therefore copied
            // separately, while kind, flags and a null path can be used as they are.
            self (i).locations.push_back (*l);
            self (i).locationNames.emplace_back (l->name != nullptr ? l->name : "");
            return true;
        },
        [] (const clap_preset_discovery_indexer*, const clap_preset_discovery_soundpack*) { return true; },
        [] (const clap_preset_discovery_indexer*, const char*) -> const void* { return nullptr; },
    };

    static Indexer& self (const clap_preset_discovery_indexer* i) { return *static_cast<Indexer*> (i->indexer_data); }
    static Indexer& self (const clap_preset_discovery_metadata_receiver* r) { return *static_cast<Indexer*> (r->receiver_data); }
    // The metadata calls name no preset and belong to the one begun last. Before the first there
    // is nothing to attach them to, and the null result makes the callbacks drop them.
    static Preset* current (const clap_preset_discovery_metadata_receiver* r)
    {
        auto& p = self (r).presets;
        return p.empty() ? nullptr : &p.back();
    }
    static std::string text (const char* s) { return s != nullptr ? s : "<null>"; }

    clap_preset_discovery_metadata_receiver receiver {
        this,
        [] (const clap_preset_discovery_metadata_receiver* r, int32_t, const char* m) { self (r).errors.push_back (text (m)); },
        [] (const clap_preset_discovery_metadata_receiver* r, const char* name, const char* key) {
            auto& x = self (r);
            // Refusing a preset is the host's way to end the listing early. With stopAfter at 3
            // the fourth preset is refused and not stored.
            if (x.presets.size() >= x.stopAfter)
                return false;
            x.presets.push_back ({ text (name), text (key), {}, {}, {}, {} });
            return true;
        },
        [] (const clap_preset_discovery_metadata_receiver* r, const clap_universal_plugin_id* id) {
            if (auto* p = current (r))
                p->pluginIds.push_back (text (id->abi) + ":" + text (id->id));
        },
        [] (const clap_preset_discovery_metadata_receiver*, const char*) {},
        [] (const clap_preset_discovery_metadata_receiver*, uint32_t) {},
        [] (const clap_preset_discovery_metadata_receiver* r, const char* creator) {
            if (auto* p = current (r))
                p->creators.push_back (text (creator));
        },
        [] (const clap_preset_discovery_metadata_receiver* r, const char* description) {
            if (auto* p = current (r))
                p->description = text (description);
        },
        [] (const clap_preset_discovery_metadata_receiver*, clap_timestamp, clap_timestamp) {},
        [] (const clap_preset_discovery_metadata_receiver* r, const char* feature) {
            if (auto* p = current (r))
                p->features.push_back (text (feature));
        },
        [] (const clap_preset_discovery_metadata_receiver*, const char*, const char*) {},
    };
};

// Follows a host's path through the bank: factory, provider, init, the location the provider
// declares, and the metadata of that location. Works on the entry alone, without any plug-in
// instance.
void checkPresetDiscovery (const clap_plugin_entry& entry)
{
    using vorlen::presets::factoryPresets;
    const auto* factory = (const clap_preset_discovery_factory*) entry.get_factory (CLAP_PRESET_DISCOVERY_FACTORY_ID);
    expect (entry.get_factory (CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == factory, "the draft id gives the same discovery factory");
    if (! expect (factory != nullptr, "preset-discovery factory"))
        return;
    if (! expect (factory->count (factory) == 1, "one preset provider"))
        return;
    const auto* desc = factory->get_descriptor (factory, 0);
    if (! expect (desc != nullptr && desc->id != nullptr && clap_version_is_compatible (desc->clap_version), "provider descriptor"))
        return;
    expect (factory->get_descriptor (factory, 1) == nullptr, "no second provider descriptor");

    Indexer x;
    expect (factory->create (factory, &x.indexer, "com.Mervo.Other") == nullptr, "an unknown provider id creates nothing");
    const auto* provider = factory->create (factory, &x.indexer, desc->id);
    // init is where the provider declares its locations to the indexer, so the lists checked next
    // are filled only from here on.
    if (! expect (provider != nullptr && provider->init (provider), std::string ("provider ") + desc->id + " created and initialised"))
        return;

    expect (x.fileTypes.empty(), "no preset file types (the bank is inside the plug-in)");
    if (expect (x.locations.size() == 1, "one location declared, got " + std::to_string (x.locations.size())))
    {
        const auto& l = x.locations[0];
        expect (l.kind == CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN && l.location == nullptr,
                "the location is the plug-in itself (kind plug-in, no path)");
        expect (l.flags == CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, "the location holds factory content");

        expect (provider->get_metadata (provider, l.kind, l.location, &x.receiver), "metadata of the plug-in location");
        expect (x.errors.empty(), "no metadata errors");
        if (expect (x.presets.size() == factoryPresets.size(),
                    "every preset of the bank listed: " + std::to_string (x.presets.size()) + " of " + std::to_string (factoryPresets.size())))
        {
            for (size_t i = 0; i < factoryPresets.size(); ++i)
            {
                const auto& got = x.presets[i];
                const auto& want = factoryPresets[i];
                std::string category (want.category);
                // The table spells categories with capitals where it likes, while CLAP features
                // are written in small letters. The cast to unsigned char is needed because
                // tolower does not take negative values.
                for (auto& c : category)
                    c = (char) std::tolower ((unsigned char) c);
                const auto label = "preset " + std::to_string (i) + " \"" + got.name + "\"";
                // The load key is compared with the name on purpose: checkPresetLoad and the
                // render tool both look a preset up by its name.
                expect (got.name == want.name && got.key == want.name, label + ": name and load key are the table's name " + want.name);
                expect (got.pluginIds == std::vector<std::string> { std::string ("clap:") + pluginId }, label + ": for plug-in " + pluginId);
                expect (got.description == want.description, label + ": description");
                expect (got.creators == std::vector<std::string> { "Mervo" }, label + ": creator");
                expect (got.features == std::vector<std::string> { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_PHASER, category },
                        label + ": features audio-effect, phaser, " + category);
            }
            std::printf ("preset discovery: provider \"%s\" (%s), location \"%s\" (the plug-in, factory content), %zu presets: \"%s\" ... \"%s\", "
                         "each with load key = name, plug-in clap:%s, description, creator and features\n",
                         desc->name, desc->id, x.locationNames[0].c_str(), x.presets.size(), x.presets.front().name.c_str(),
                         x.presets.back().name.c_str(), pluginId);
        }

        Indexer stopping;
        stopping.stopAfter = 3;
        // Stopping on request is a success and not an error, and no preset may be offered after
        // the refusal.
        expect (provider->get_metadata (provider, l.kind, l.location, &stopping.receiver) && stopping.presets.size() == 3,
                "the provider stops when the host's receiver refuses a preset");
        expect (! provider->get_metadata (provider, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp", &stopping.receiver),
                "a file location is not the provider's");

#if VORLEN_CLAP_HOST_FAILING_ALLOCATIONS
        // The metadata reaches the host through C callbacks, which nothing may
        // throw through: listing the bank allocates nothing at all.
        struct Counts { int presets = 0, features = 0; } counts;
        // A receiver that only counts and keeps nothing. Its callbacks make no allocation, so one
        // that is seen while the countdown is armed comes from the provider.
        clap_preset_discovery_metadata_receiver counting {
            &counts,
            [] (const clap_preset_discovery_metadata_receiver*, int32_t, const char*) {},
            [] (const clap_preset_discovery_metadata_receiver* r, const char*, const char*) {
                ++static_cast<Counts*> (r->receiver_data)->presets;
                return true;
            },
            [] (const clap_preset_discovery_metadata_receiver*, const clap_universal_plugin_id*) {},
            [] (const clap_preset_discovery_metadata_receiver*, const char*) {},
            [] (const clap_preset_discovery_metadata_receiver*, uint32_t) {},
            [] (const clap_preset_discovery_metadata_receiver*, const char*) {},
            [] (const clap_preset_discovery_metadata_receiver*, const char*) {},
            [] (const clap_preset_discovery_metadata_receiver*, clap_timestamp, clap_timestamp) {},
            [] (const clap_preset_discovery_metadata_receiver* r, const char*) { ++static_cast<Counts*> (r->receiver_data)->features; },
            [] (const clap_preset_discovery_metadata_receiver*, const char*, const char*) {},
        };
        failing::failedOne = false;
        // With the countdown at 0 the very first allocation on this thread fails and leaves
        // failedOne set. Each preset must also have brought its three features, so a listing cut
        // short does not pass.
        failing::countdown = 0;
        const bool listed = provider->get_metadata (provider, l.kind, l.location, &counting);
        failing::countdown = -1;
        expect (listed && ! failing::failedOne && counts.presets == (int) factoryPresets.size()
                    && counts.features == 3 * counts.presets,
                "the bank's metadata is listed without an allocation");
#endif
    }
    // Comes after the last use of the location, whose strings may belong to the provider.
    provider->destroy (provider);
}

// Loading the bank through the preset-load extension: each preset sets its seven
// values and sounds as vorlen-render --preset; loaded after activation and
// before the first block it sounds from the first sample; loaded while audio
// runs it glides in as the same seven values set at that block do in the render
// tool. A key or location the plug-in does not have fails and changes nothing.
void checkPresetLoad (const clap_plugin_factory& factory, const std::string& dir)
{
    using vorlen::presets::factoryPresets;
    Audio input;
    if (! expect (readWav (presetInputFile (dir), input) && input.rate == presetRate && input.channels == 2,
                  "preset input " + presetInputFile (dir)))
        return;
    // Values away from every preset's, so a load that did nothing shows.
    const std::vector<Initial> elsewhere { { "On", 0.0 }, { "Model", 2.0 }, { "Color", 0.123 }, { "Spread", 0.456 },
                                           { "Depth", 0.0789 }, { "Speed", 0.987 }, { "Sync", 1.0 } };

    int loaded = 0;
    double worst = 0.0;
    // Each preset is tried on three instances that differ in when the load comes: before
    // activation, between activation and the first block, and at frame 4096 while audio runs.
    for (const auto& preset : factoryPresets)
    {
        const std::string name = preset.name;
        // The bank lies inside the plug-in, so the location is null and the key alone, the
        // preset's name, finds the preset.
        const auto load = [&name] (Instance& p) {
            return p.presetLoad->from_location (p.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, name.c_str());
        };
        Audio reference, referenceLater;
        if (! expect (readWav (presetReferenceFile (dir, preset, false), reference)
                          && readWav (presetReferenceFile (dir, preset, true), referenceLater),
                      name + ": references"))
            continue;
        // STONE's output is held to 1e-5, the others to 1e-6; the transport's
        // fixed-point beats move a synced preset's LFO in its last bits.
        const double guard = preset.model == 0.0f ? 1.0e-5 : 1.0e-6;
        // A synced preset gets the guard as its limit. A free-running one must match exactly where
        // the platform tolerance is zero.
        const double tolerance = preset.sync > 0.5f || referencesFromAnotherProcessor ? std::max (guard, platformTolerance)
                                                                                     : platformTolerance;

        Instance first (&factory, pluginId), afterActivation (&factory, pluginId), running (&factory, pluginId);
        if (! expect (first.ready && afterActivation.ready && running.ready && first.presetLoad != nullptr,
                      name + ": instances with the preset-load extension"))
            continue;
        first.flush (elsewhere);
        if (! expect (load (first), name + ": loads by its key"))
            continue;
        ++loaded;
        // The other values were flushed before the load, so one entry in this list can only come
        // from the load itself, and it must carry the key that was asked for.
        expect (first.host.presetsLoaded == std::vector<std::string> { name } && first.host.presetErrors.empty(),
                name + ": the host is told the preset loaded");
        const auto values = first.values(), expected = presetValues (preset);
        bool same = values.size() == expected.size();
        // The comparison goes by position, which works because presetValues follows the plug-in's
        // parameter order. Preset values in single precision may differ a little after the trip,
        // hence the tolerance.
        for (size_t i = 0; same && i < values.size(); ++i)
            same = std::fabs (values[i] - expected[i]) <= 1.0e-6;
        expect (same, name + ": the seven values read back through the params extension");

        Audio out, outAfterActivation, outRunning;
        if (renderWith (first, input, presetBlock, nullptr, 0.0, out, true))
        {
            const auto d = compare (out, reference);
            worst = std::max (worst, d.largest);
            expect (d.sameLength && d.finite && d.largest <= tolerance,
                    name + ": differs from vorlen-render --preset by " + str (d.largest) + " at frame " + std::to_string (d.at));
        }

        afterActivation.flush (elsewhere);
        // The callback at frame 0 runs once the plug-in is active and processing. The result is
        // compared with the first instance's output and not with the file, so it has to be
        // identical on every platform.
        if (renderWith (afterActivation, input, presetBlock, nullptr, 0.0, outAfterActivation, true, nullptr,
                        [&] (int start) { if (start == 0) expect (load (afterActivation), name + ": loads after activation"); }))
            expect (compare (outAfterActivation, out).sameLength && compare (outAfterActivation, out).largest == 0.0,
                    name + ": loaded before the first block, it sounds from the first sample (differs by "
                        + str (compare (outAfterActivation, out).largest) + ")");

        // This instance is not flushed first. It plays its defaults up to frame 4096, just as the
        // render tool does for the later reference.
        if (renderWith (running, input, presetBlock, nullptr, 0.0, outRunning, true, nullptr,
                        [&] (int start) { if (start == presetLoadFrame) expect (load (running), name + ": loads while audio runs"); }))
        {
            const auto d = compare (outRunning, referenceLater);
            expect (d.sameLength && d.largest <= tolerance,
                    name + ": loaded while audio runs, differs from the same values set in vorlen-render by " + str (d.largest));
            // A difference from the render that had the preset from the start shows that the first
            // blocks really ran on other values. Without it, the agreement with the reference
            // would say little.
            expect (compare (outRunning, out).largest > 1.0e-3, name + ": loaded while audio runs, it glides in");
        }
    }
    std::printf ("preset load: %d of %zu presets loaded by key, values read back, output against vorlen-render --preset "
                 "within %s; each also loaded before the first block (same output) and while audio runs (the render tool's glide)\n",
                 loaded, factoryPresets.size(), str (worst).c_str());

    // What a host cannot load: the instance stays as it was, the host hears why.
    Instance p (&factory, pluginId);
    if (! expect (p.ready && p.presetLoad != nullptr, "instance for preset keys it does not have"))
        return;
    expect (p.plugin->get_extension (p.plugin, CLAP_EXT_PRESET_LOAD_COMPAT) == p.presetLoad,
            "the draft id gives the same preset-load extension");
    p.flush (stateValues);
    const auto before = saveState (p);
    const auto values = p.values();
    struct BadLoad { const char* what; uint32_t kind; const char* location; const char* key; };
    // Two entries use a good key with a location that does not fit. They show that the kind is
    // looked at and not just the key, and the key in small letters shows that case matters.
    const BadLoad bad[] = {
        { "an unknown key", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "No Such Preset" },
        { "a key in other case", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "granite drift" },
        { "an empty key", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "" },
        { "no key", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr },
        { "a file location", CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/Granite Drift.vstpreset", factoryPresets[0].name },
        { "an unknown location kind", 7, nullptr, factoryPresets[0].name },
    };
    for (const auto& b : bad)
    {
        p.host.presetErrors.clear();
        expect (! p.presetLoad->from_location (p.plugin, b.kind, b.location, b.key), std::string ("loading ") + b.what + " fails");
        expect (p.values() == values && saveState (p) == before, std::string ("loading ") + b.what + " changes nothing");
        // The list is cleared before each try, so one entry means that this very failure was
        // reported, and reported once.
        expect (p.host.presetErrors.size() == 1, std::string ("loading ") + b.what + " tells the host why");
    }
    expect (p.host.presetsLoaded.empty(), "no failed load is reported as loaded");
    std::printf ("preset load: %zu keys or locations it does not have fail, change nothing and reach the host's on_error (\"%s\")\n",
                 std::size (bad), p.host.presetErrors.empty() ? "" : p.host.presetErrors.back().c_str());
}

//==============================================================================
// The window, through the GUI extension, in a host window.
void checkEditor (const clap_plugin_factory& factory)
{
    Instance p (&factory, pluginId);
    if (! expect (p.ready && p.gui != nullptr, "instance offers the GUI extension"))
        return;
#if defined(_WIN32)
    const char* api = CLAP_WINDOW_API_WIN32;
#else
    const char* api = CLAP_WINDOW_API_X11;
#endif
    // The embedded form has to be supported and the floating one refused. The last argument tells
    // the two apart.
    expect (p.gui->is_api_supported (p.plugin, api, false), std::string ("GUI supports ") + api);
    expect (! p.gui->is_api_supported (p.plugin, api, true), "no floating window");
    if (! expect (p.gui->create (p.plugin, api, false), "GUI create"))
        return;
    uint32_t w = 0, h = 0;
    // The size is asked for before there is a parent, because the host window is then made to fit
    // it. 900 is also the width stored in a fresh state.
    expect (p.gui->get_size (p.plugin, &w, &h) && w == 900 && h == 350,
            "window opens at 900 x 350, got " + std::to_string (w) + " x " + std::to_string (h));
    expect (p.gui->can_resize (p.plugin), "window is resizable");

    size_t colours = 0;
#if defined(_WIN32)
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW (nullptr);
    windowClass.lpszClassName = L"VorlenClapTestHostWindow";
    RegisterClassW (&windowClass);
    HWND parent = CreateWindowExW (0, windowClass.lpszClassName, L"Vorlen", WS_POPUP | WS_VISIBLE, 0, 0, (int) w, (int) h,
                                   nullptr, nullptr, windowClass.hInstance, nullptr);
    clap_window window { api, {} };
    window.win32 = parent;
    // Stands in for the host's message loop for about the given time: it handles the waiting
    // messages, fires the plug-in's timers and sleeps 10 ms, over and over. The window can paint
    // only while this runs.
    auto pump = [&p] (int ms) {
        for (int t = 0; t < ms; t += 10)
        {
            MSG msg;
            while (PeekMessageW (&msg, nullptr, 0, 0, PM_REMOVE))
            {
                TranslateMessage (&msg);
                DispatchMessageW (&msg);
            }
            p.runTimers();
            Sleep (10);
        }
    };
#else
    // A bare virtual X server has no window manager, and the framework's window
    // then names atoms that do not exist there; the default handler would end
    // the process over what a desktop never reports.
    static int xErrors = 0;
    XSetErrorHandler ([] (Display*, XErrorEvent*) { ++xErrors; return 0; });
    Display* display = XOpenDisplay (nullptr);
    if (! expect (display != nullptr, "X display open (DISPLAY is set)"))
    {
        p.gui->destroy (p.plugin);
        return;
    }
    const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, w, h, 0, 0, 0);
    XMapWindow (display, parent);
    // The plug-in may talk to the server over a connection of its own. Waiting here until the
    // server has handled the requests makes sure that the window exists before its number is
    // handed over.
    XSync (display, False);
    clap_window window { api, {} };
    window.x11 = parent;
    auto pump = [&p, display] (int ms) {
        for (int t = 0; t < ms; t += 10)
        {
            // The events are taken off the queue and ignored. The host window itself draws
            // nothing, so no reaction is needed.
            while (XPending (display) > 0)
            {
                XEvent e;
                XNextEvent (display, &e);
            }
            p.runTimers();
            sleepMs (10);
        }
    };
#endif

    expect (p.gui->set_parent (p.plugin, &window), "GUI attaches to the host window");
    expect (p.gui->show (p.plugin), "GUI shows");
    pump (2000);

    // A loaded machine may take longer to paint the first frame: look again,
    // for up to 20 more seconds, while the window shows too few colours.
    bool isChild = false;
    std::string children;
    // The first look comes straight after the two seconds above, and each of the other 39 waits
    // 500 ms more, 19.5 seconds in all. A window that has painted ends the loop early.
    for (int look = 0; look < 40; ++look)
    {
        if (look > 0)
            pump (500);
#if defined(_WIN32)
    HWND editor = GetWindow (parent, GW_CHILD);
    isChild = editor != nullptr;
    if (isChild)
    {
        HDC dc = GetDC (editor);
        std::set<COLORREF> seen;
        // Every fourth pixel in both directions is enough: at 900 x 350 that makes 225 * 88 =
        // 19800 samples.
        for (LONG y = 0; y < (LONG) h; y += 4)
            for (LONG x = 0; x < (LONG) w; x += 4)
                seen.insert (GetPixel (dc, x, y));
        ReleaseDC (editor, dc);
        colours = seen.size();
    }
#else
    Window root = 0, parentOfParent = 0, *childWindows = nullptr;
    unsigned int childCount = 0;
    // Asks the server for the children of the host window. The editor must be the only one, and
    // the list the call returns has to be freed.
    XQueryTree (display, parent, &root, &parentOfParent, &childWindows, &childCount);
    isChild = childCount == 1;
    children = " (" + std::to_string (childCount) + " children)";
    if (childWindows != nullptr)
        XFree (childWindows);
    // Reading the picture can fail and then gives null. The colour count keeps its last value, and
    // the next look tries again.
    if (XImage* image = XGetImage (display, parent, 0, 0, w, h, AllPlanes, ZPixmap))
    {
        std::set<unsigned long> seen;
        for (uint32_t y = 0; y < h; y += 4)
            for (uint32_t x = 0; x < w; x += 4)
                seen.insert (XGetPixel (image, (int) x, (int) y));
        XDestroyImage (image);
        colours = seen.size();
    }
#endif
        // An empty or flat window has few colours, while the painted pictures bring many shades.
        // More than 500 therefore means that the pictures are there and not just a background.
        if (isChild && colours > 500)
            break;
    }
    expect (isChild, "the window is a child of the host window" + children);
#if defined(_WIN32)
    std::printf ("editor: %u x %u, %zu distinct colours\n", w, h, colours);
#else
    std::printf ("editor: %u x %u, %zu distinct colours (%d X errors of a server without window manager ignored)\n", w, h,
                 colours, xErrors);
#endif
    expect (colours > 500, "the window paints its pictures (" + std::to_string (colours) + " distinct colours)");

    // The editor is taken down before the host window it sits in. The short pump in between lets
    // messages that are still under way be handled while the parent exists.
    p.gui->hide (p.plugin);
    p.gui->destroy (p.plugin);
    pump (200);
#if defined(_WIN32)
    DestroyWindow (parent);
#else
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
#endif
}

//==============================================================================
// Position reports and the host's loop, with no window open unless said:
// a value sent between two positions, and a restore, reach the host as output
// events (in the same flush or block), in a host with or without timer and
// descriptor support; a restore never waits for a report call into the host;
// an idle instance asks the host for no timer, and registers the framework's
// descriptors where the host watches them; a window opens and closes in a loop
// the host drives by descriptors alone.

// The plug-in's output events; a push can be made to wait, as a host's list
// that hands events over to a busy thread might.
struct RecordedEvents
{
    // The value events received, in order. Events of other types or from other spaces are accepted
    // but not kept.
    std::vector<clap_event_param_value> values;
    std::function<void()> onPush;
    clap_output_events list { this, [] (const clap_output_events* l, const clap_event_header* e) {
                                 auto& self = *static_cast<RecordedEvents*> (l->ctx);
                                 // Called on whatever thread the plug-in pushes from, and before
                                 // the event is stored. A hook that waits here holds the plug-in
                                 // inside its push.
                                 if (self.onPush)
                                     self.onPush();
                                 if (e->space_id == CLAP_CORE_EVENT_SPACE_ID && e->type == CLAP_EVENT_PARAM_VALUE)
                                     self.values.push_back (*reinterpret_cast<const clap_event_param_value*> (e));
                                 return true;
                             } };

    // The last value each parameter was given, as a host applies them.
    std::map<clap_id, double> last() const
    {
        // Later events overwrite earlier ones for the same parameter, so the map ends up with what
        // a host would show after applying the list.
        std::map<clap_id, double> m;
        for (const auto& v : values)
            m[v.param_id] = v.value;
        return m;
    }
};

// One block of silence with the given events, at their frames.
bool processEvents (Instance& p, const std::vector<clap_event_param_value>& events, RecordedEvents& out)
{
    constexpr uint32_t frames = 64;
    // One vector holds all four channels one after the other: two for input, then two for output,
    // 64 frames each.
    std::vector<float> silence (frames * 4, 0.0f);
    float* in[2] = { silence.data(), silence.data() + frames };
    float* outs[2] = { silence.data() + 2 * frames, silence.data() + 3 * frames };
    clap_audio_buffer inBuffer { in, nullptr, 2, 0, 0 }, outBuffer { outs, nullptr, 2, 0, 0 };
    InputEvents inEvents;
    inEvents.events = events;
    clap_process process {};
    process.frames_count = frames;
    // A steady time of -1 says that the host has none to offer. There is no transport either,
    // since the structure starts out zeroed.
    process.steady_time = -1;
    process.audio_inputs = &inBuffer;
    process.audio_outputs = &outBuffer;
    process.audio_inputs_count = process.audio_outputs_count = 1;
    process.in_events = &inEvents.list;
    process.out_events = &out.list;
    return p.plugin->process (p.plugin, &process) != CLAP_PROCESS_ERROR;
}

// Like Instance::flush, but the plug-in's output events stay with the caller. An empty list of
// values is useful too, because it gives the plug-in a chance to report what is due.
void flushEvents (Instance& p, const std::vector<Initial>& values, RecordedEvents& out)
{
    InputEvents in;
    for (const auto& v : values)
        if (const auto* i = p.info (v.id))
            in.events.push_back (paramEvent (*i, v.value, 0));
    p.params->flush (p.plugin, &in.list, &out.list);
}

// Waits on a flag another thread raises, with a generous limit (a hang guard).
struct Latch
{
    // Guards the flag. Once opened, a latch stays open, so a thread that comes to wait afterwards
    // goes straight through.
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;
    void open()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        isOpen = true;
        changed.notify_all();
    }
    bool waitOpen (int seconds = 10)
    {
        std::unique_lock<std::mutex> lock (mutex);
        // The condition is checked before the first wait and after every wake-up. An open() that
        // came earlier is not missed, and a wake-up without cause does not end the wait. False
        // means that the time ran out.
        return changed.wait_for (lock, std::chrono::seconds (seconds), [this] { return isOpen; });
    }
    bool opened()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return isOpen;
    }
};

struct SentCase
{
    const char* param;
    double start, sent; // plain values: 0..1 for the switches, 0..3 for the model
    double position;    // what the plug-in runs; reported when it is not what was sent
};

// Switches flip at 0.5, so 0.2444 runs as 0 and 0.5 as 1. The model goes to the nearest whole
// number: 1.45 becomes 1 and 2.6 becomes 3. The last two rows that send whole positions expect no
// report at all.
const SentCase sentCases[] = {
    { "On", 1.0, 0.2444, 0.0 }, { "On", 0.0, 0.8757, 1.0 }, { "On", 1.0, 0.5, 1.0 }, { "Sync", 0.0, 0.0199, 0.0 },
    { "Sync", 0.0, 0.5, 1.0 }, { "Model", 0.0, 1.45, 1.0 }, { "Model", 3.0, 2.6, 3.0 }, { "Model", 0.0, 2.0, 2.0 },
    { "On", 0.0, 1.0, 1.0 },
};

// The first part runs 36 combinations: host with or without a loop, block or flush, and nine sent
// values. Then come restores, a restore while a report is being delivered, instances that end with
// reports pending, and the host's loop.
void checkReports (const clap_plugin_factory& factory)
{
    int checked = 0;
    for (const bool offersLoop : { true, false })
        for (const bool active : { false, true })
            for (const auto& c : sentCases)
            {
                const auto label = std::string ("report of ") + c.param + " sent " + str (c.sent) + (active ? " in a block" : " in a flush")
                                   + (offersLoop ? "" : ", host without timers or descriptors");
                Instance p (&factory, pluginId, offersLoop);
                const auto* info = p.info (c.param);
                if (! expect (p.ready && info != nullptr, label + ": instance"))
                    continue;
                RecordedEvents before, out, after;
                // Brings the parameter to its starting position. Reports that this causes go into
                // a list of their own, so they are not mistaken for an answer to the value under
                // test.
                flushEvents (p, { { c.param, c.start } }, before);
                if (active)
                {
                    expect (p.plugin->activate (p.plugin, 48000.0, 1, 64) && p.plugin->start_processing (p.plugin), label + ": activate");
                    // The report has to come out of the same block that brought the value. The
                    // empty block after it shows that it is not sent again.
                    processEvents (p, { paramEvent (*info, c.sent, 10) }, out);
                    processEvents (p, {}, after);
                }
                else
                {
                    flushEvents (p, { { c.param, c.sent } }, out);
                    flushEvents (p, {}, after);
                }

                const bool between = c.sent != c.position;
                std::string got;
                for (const auto& e : out.values)
                    got += " " + str (e.value);
                // A position is reported only if it differs from what the host sent. It must carry
                // the flag against recording, so a host does not write the correction into its
                // automation. Positions are whole numbers, so exact comparison is fine.
                expect (out.values.size() == (between ? 1u : 0u) && (! between || (out.values[0].param_id == info->id
                                                                                  && out.values[0].value == c.position
                                                                                  && (out.values[0].header.flags & CLAP_EVENT_DONT_RECORD) != 0)),
                        label + ": the host is told " + (between ? "the position " + str (c.position) : "nothing") + ", got" + got);
                expect (after.values.empty(), label + ": once");
                double v = -1.0;
                expect (p.params->get_value (p.plugin, info->id, &v) && v == c.position, label + ": reads " + str (v));
                if (active)
                {
                    p.plugin->stop_processing (p.plugin);
                    p.plugin->deactivate (p.plugin);
                }
                ++checked;
            }

    // A restore: the next flush or block tells the host every restored value,
    // the positions last.
    Instance source (&factory, pluginId);
    source.flush (stateValues);
    const auto saved = saveState (source);
    for (const bool active : { false, true })
    {
        const std::string label = active ? "restore while processing" : "restore while inactive";
        Instance p (&factory, pluginId);
        if (! expect (p.ready, label + ": instance"))
            continue;
        RecordedEvents ignored, out;
        // Moves four parameters away from the saved state first, so that telling the host matters
        // for them. What is reported on the way is not looked at.
        flushEvents (p, { { "On", 0.0 }, { "Model", 0.0 }, { "Sync", 0.0 }, { "Depth", 0.9 } }, ignored);
        if (active)
            expect (p.plugin->activate (p.plugin, 48000.0, 1, 64) && p.plugin->start_processing (p.plugin), label + ": activate");
        expect (loadState (p, saved), label + ": loads");
        // Nothing is sent in with this block or flush. Every value that appears in the output
        // therefore comes from the restore.
        if (active)
            processEvents (p, {}, out);
        else
            flushEvents (p, {}, out);
        const auto last = out.last();
        bool all = last.size() == stateValues.size();
        for (const auto& v : stateValues)
        {
            const auto* info = p.info (v.id);
            // Each restored parameter must be there with its value. Together with the comparison
            // of sizes above this also rules out any parameter that was not restored.
            all = all && info != nullptr && last.count (info->id) == 1 && std::fabs (last.at (info->id) - v.value) < 1e-6;
        }
        expect (all, label + ": the host is told every restored value (" + std::to_string (last.size()) + " parameters)");
        if (active)
        {
            p.plugin->stop_processing (p.plugin);
            p.plugin->deactivate (p.plugin);
        }
    }

    // A restore on the main thread while the audio thread is inside the call
    // that hands a report to the host, and that call waits for the main
    // thread: the restore must not wait for it.
    {
        Instance p (&factory, pluginId);
        const auto* model = p.info ("Model");
        if (expect (p.ready && model != nullptr && p.plugin->activate (p.plugin, 48000.0, 1, 64) && p.plugin->start_processing (p.plugin),
                    "instance for a restore during a report"))
        {
            Latch inReport, restored;
            bool gaveUp = false;
            RecordedEvents out;
            // Runs on the audio thread, inside the plug-in's push. It announces that the report is
            // under way and then stays until the main thread has finished its restore, or for 10
            // seconds at most.
            out.onPush = [&] {
                inReport.open();
                gaveUp = ! restored.waitOpen();
            };
            std::thread audio ([&] { processEvents (p, { paramEvent (*model, 1.45, 0) }, out); });
            const bool reported = inReport.waitOpen();
            // If the restore waited for a lock that the audio thread keeps during its push,
            // neither side could go on. The 10 seconds would then run out, and gaveUp would show
            // it.
            const bool loaded = reported && loadState (p, saved);
            const bool reportStillBlocked = ! restored.opened();
            // Opened whether or not the load worked, so the audio thread gets free in every case.
            // gaveUp is read only after the join, when no other thread can still write it.
            restored.open();
            audio.join();
            expect (reported && loaded && reportStillBlocked && ! gaveUp, "a restore completes while a report call into the host waits");
            p.plugin->stop_processing (p.plugin);
            p.plugin->deactivate (p.plugin);
        }
    }

    // Instances made and ended one after another with reports due (a restore
    // marks every position), never reported: nothing waits for them.
    for (int n = 0; n < 20; ++n)
    {
        Instance p (&factory, pluginId);
        // Each instance is destroyed at the end of its round without a flush or a block in
        // between, so the reports of its restore are never collected.
        expect (p.ready && loadState (p, saved), "instance " + std::to_string (n) + " ends with its reports due");
    }

    // The host's loop: no timer while no window is open, the framework's
    // descriptors registered where the host watches them.
    {
        Instance p (&factory, pluginId);
        expect (p.host.timers.empty(), "an idle instance asks for no timer (" + std::to_string (p.host.timers.size()) + ")");
#if ! defined(_WIN32)
        expect (! p.host.fds.empty(), "the framework's message descriptor is registered with the host");
#endif
        // Here the host denies both extensions. Nothing may have been registered, and creating the
        // instance has to work all the same.
        Instance q (&factory, pluginId, false);
        expect (q.host.timers.empty() && q.host.fds.empty(), "a host without timers or descriptors is asked for neither");
    }
    std::printf ("reports: %d sent values, restores, a restore during a report call, the host's loop\n", checked);
}

#if ! defined(_WIN32)
// The window in a host that drives the framework by descriptors alone: it
// opens and paints, the phase screen animates while audio runs, and once the
// window is closed the instance holds no timer.
void checkWindowInDescriptorLoop (const clap_plugin_factory& factory)
{
    Instance p (&factory, pluginId);
    if (! expect (p.ready && p.gui != nullptr && p.gui->create (p.plugin, CLAP_WINDOW_API_X11, false), "window for the descriptor loop"))
        return;
    // An idle instance holds no timer, so the one counted here came with the window. The loop
    // below never fires it, which leaves the descriptors as the only thing that drives the window.
    expect (p.host.timers.size() == 1, "an open window gets the host's timer");
    uint32_t w = 0, h = 0;
    p.gui->get_size (p.plugin, &w, &h);
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay (nullptr);
    if (! expect (display != nullptr, "X display open (DISPLAY is set)"))
    {
        p.gui->destroy (p.plugin);
        return;
    }
    // Below where the other window tests open theirs, so that running side by
    // side none covers another's pictures.
    const Window parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 540, w, h, 0, 0, 0);
    XMapWindow (display, parent);
    // Makes sure that the server knows the window before the plug-in attaches to it, possibly over
    // another connection.
    XSync (display, False);
    clap_window window { CLAP_WINDOW_API_X11, {} };
    window.x11 = parent;
    expect (p.gui->set_parent (p.plugin, &window) && p.gui->show (p.plugin), "window attaches and shows");

    const auto* fdExt = (const clap_plugin_posix_fd_support*) p.plugin->get_extension (p.plugin, CLAP_EXT_POSIX_FD_SUPPORT);
    expect (fdExt != nullptr, "the plug-in takes descriptor callbacks");
    expect (p.plugin->activate (p.plugin, 48000.0, 1, 64) && p.plugin->start_processing (p.plugin), "window instance processes");
    uint32_t seed = 1;
    // One buffer for both channels, 64 samples each, filled again for every block.
    std::vector<float> noise (64 * 2);
    // The host's loop: audio in blocks, and the plug-in's descriptors when they
    // have something; never its timer.
    auto run = [&] (int ms) {
        for (int t = 0; t < ms; t += 5)
        {
            // The upper 24 bits of the generator divided by 2^24 give values from 0 up to but not
            // including 1, and 0.5 less centres them around zero. The fixed seed makes every run
            // play the same noise.
            for (auto& x : noise)
                x = (float) ((seed = seed * 1664525u + 1013904223u) >> 8) / (float) (1u << 24) - 0.5f;
            float* chans[2] = { noise.data(), noise.data() + 64 };
            clap_audio_buffer buffer { chans, nullptr, 2, 0, 0 };
            InputEvents none;
            RecordedEvents out;
            clap_process process {};
            process.frames_count = 64;
            process.steady_time = -1;
            // Input and output are the same buffer, so the plug-in processes in place.
            process.audio_inputs = process.audio_outputs = &buffer;
            process.audio_inputs_count = process.audio_outputs_count = 1;
            process.in_events = &none.list;
            process.out_events = &out.list;
            p.plugin->process (p.plugin, &process);

            // Built anew in each round, since the plug-in may add or remove descriptors at any
            // time.
            std::vector<pollfd> watched;
            for (const int fd : p.host.fds)
                watched.push_back ({ fd, POLLIN, 0 });
            // Waits up to 5 ms for something to read, which also sets the pace of the loop. When
            // descriptors are ready the wait is shorter, so the given time is an approximation.
            if (poll (watched.data(), (nfds_t) watched.size(), 5) > 0 && fdExt != nullptr)
                for (const auto& f : watched)
                    if (f.revents != 0)
                        fdExt->on_fd (p.plugin, f.fd, CLAP_POSIX_FD_READ);
            while (XPending (display) > 0)
            {
                XEvent e;
                XNextEvent (display, &e);
            }
        }
    };
    // Samples every second pixel in both directions. If the image cannot be read the list stays
    // empty, and the colour check below then fails.
    auto picture = [&] {
        std::vector<unsigned long> pixels;
        if (XImage* image = XGetImage (display, parent, 0, 0, w, h, AllPlanes, ZPixmap))
        {
            for (uint32_t y = 0; y < h; y += 2)
                for (uint32_t x = 0; x < w; x += 2)
                    pixels.push_back (XGetPixel (image, (int) x, (int) y));
            XDestroyImage (image);
        }
        return pixels;
    };
    run (1500);
    const auto first = picture();
    // Half a second of audio and descriptor callbacks lies between the two pictures. If they are
    // equal, nothing was repainted although the noise kept playing.
    run (500);
    const auto second = picture();
    const auto colours = std::set<unsigned long> (first.begin(), first.end()).size();
    expect (colours > 500, "the window paints in the descriptor loop (" + std::to_string (colours) + " colours)");
    expect (first != second, "the phase screen animates in the descriptor loop");

    p.plugin->stop_processing (p.plugin);
    p.plugin->deactivate (p.plugin);
    p.gui->hide (p.plugin);
    p.gui->destroy (p.plugin);
    // Checked after the window is destroyed and without running the loop again, so the timer has
    // to be given back during the closing itself.
    expect (p.host.timers.empty(), "a closed window leaves no timer");
    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}
#endif
} // namespace

int main (int argc, char** argv)
{
    // Without buffering, each line is out as soon as it is printed. If a check brings the process
    // down, the lines before it still tell how far it got.
    std::setvbuf (stdout, nullptr, _IONBF, 0);
    std::string clapPath, references, renderTool, vst3Path, version = VORLEN_VERSION;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--clap") clapPath = value;
        else if (option == "--references") references = value;
        else if (option == "--render") renderTool = value;
        else if (option == "--vst3") vst3Path = value;
        else if (option == "--version") version = value;
        else
        {
            std::printf ("unknown option %s\n", option.c_str());
            return 2;
        }
    }
    // Options come in pairs, so with the program's name the count is odd. An even count means that
    // the last option lacks its value.
    if (references.empty() || (argc % 2) == 0)
    {
        std::printf ("usage: VorlenClapHost --references DIR [--render VORLEN_RENDER] [--clap Vorlen.clap] [--vst3 MODULE] [--version X.Y.Z]\n");
        return 2;
    }

    if (! renderTool.empty())
    {
#if defined(_WIN32)
        std::printf ("--render: the references are made by the Linux build\n");
        return 2;
#else
        // Without a full set of references the comparisons would mean little, so the run ends here
        // and still prints its totals.
        if (! makeReferences (renderTool, references))
        {
            std::printf ("%d passed, %d failed\n", passed, failed);
            return 1;
        }
#endif
    }

    if (! clapPath.empty())
    {
        Library library (clapPath);
        // The entry is a structure that the module exports and not a function, so the symbol's
        // address is used as a pointer to it directly.
        const auto* entry = (const clap_plugin_entry*) library.symbol ("clap_entry");
        if (expect (library.handle != nullptr && entry != nullptr, "load " + clapPath + " and find clap_entry"))
        {
            expect (clap_version_is_compatible (entry->clap_version), "entry's CLAP version is compatible");
            std::printf ("entry: CLAP %u.%u.%u, %s\n", entry->clap_version.major, entry->clap_version.minor,
                         entry->clap_version.revision, clapPath.c_str());
            // CLAP asks for init before anything else is taken from the entry. If it fails, no
            // factory is requested and deinit is not called.
            if (expect (entry->init (clapPath.c_str()), "entry init"))
            {
                const auto* factory = (const clap_plugin_factory*) entry->get_factory (CLAP_PLUGIN_FACTORY_ID);
                expect (entry->get_factory ("clap.no-such-factory") == nullptr, "an unknown factory is not offered");
                checkPresetDiscovery (*entry);
                if (expect (factory != nullptr, "plug-in factory"))
                {
                    checkDescriptor (*factory, version);
                    {
                        // The inner block ends the instance's life before the next checks, and
                        // well before deinit, after which no plug-in object may exist.
                        Instance p (factory, pluginId);
                        if (expect (p.ready, "instance with params, state and audio ports"))
                        {
                            checkPorts (p);
                            checkParameters (p);
                        }
                    }
                    // The order of the checks is free, as each makes its own instances, but this
                    // one and checkPresetLoad need the files in the references directory.
                    checkRenders (*factory, references);
                    checkState (*factory, vst3Path);
                    checkHostileStates (*factory);
                    checkStateStreams (*factory);
#if VORLEN_CLAP_HOST_FAILING_ALLOCATIONS
                    checkFailingAllocations (*factory);
#endif
                    checkPresetLoad (*factory, references);
                    checkEditor (*factory);
                    checkReports (*factory);
#if ! defined(_WIN32)
                    checkWindowInDescriptorLoop (*factory);
#endif
                }
                // Every instance and the preset provider are gone at this point. The library
                // object is destroyed after it, at the end of the enclosing block, which unloads
                // the module last.
                entry->deinit();
            }
        }
    }

    std::printf ("%d passed, %d failed\n", passed, failed);
    // The exit status tells a build script whether any check failed, whatever their number.
    return failed == 0 ? 0 : 1;
}
