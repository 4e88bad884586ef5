// The LV2 module's run() as a host drives it, loaded as a host loads it: port
// changes, bypass, the first run after activate, the host's transport and runs
// longer than the prepared maximum, without features, with urid:map, and with
// the window open on another thread (its idle callback, the host's port events
// and a knob turned in it all going on while the audio thread runs). run()
// must neither touch the heap nor take a lock, wait or write: this binary's
// Watch counts the module's calls too.

#ifdef VORLEN_LV2_BINARY
#include <gtest/gtest.h>

#include "Watch.h"
#include "support/HeadlessDisplay.h"

#include <dlfcn.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosting/Lv2ParentWindow.h"

using vorlen::realtime::Watch;

namespace
{
struct RunCase
{
    const char* name;
    bool withMap;
    bool window;
};

void PrintTo (const RunCase& c, std::ostream* os) { *os << c.name; }

class Lv2Run : public ::testing::TestWithParam<RunCase> {};

TEST_P (Lv2Run, NeverTakesALockOrTouchesTheHeap)
{
    const auto c = GetParam();
    if (c.window)
        VORLEN_NEEDS_DISPLAY();
    void* module = dlopen (VORLEN_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << dlerror();
    const auto* d = reinterpret_cast<const LV2_Descriptor* (*) (uint32_t)> (dlsym (module, "lv2_descriptor")) (0);
    const auto* uiDescriptor = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (module, "lv2ui_descriptor")) (0);
    ASSERT_TRUE (d != nullptr && uiDescriptor != nullptr);

    std::mutex mapLock; // the host maps on both threads
    std::map<std::string, LV2_URID> ids;
    struct MapData { std::mutex* lock; std::map<std::string, LV2_URID>* ids; } mapData { &mapLock, &ids };
    LV2_URID_Map map { &mapData, [] (LV2_URID_Map_Handle h, const char* uri) {
                          auto& m = *static_cast<MapData*> (h);
                          const std::lock_guard<std::mutex> lock (*m.lock);
                          return m.ids->emplace (uri, (LV2_URID) m.ids->size() + 1).first->second;
                      } };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature* features[] = { &mapFeature, nullptr };
    const LV2_URID position = map.map (map.handle, LV2_TIME__Position), speed = map.map (map.handle, LV2_TIME__speed),
                   bpm = map.map (map.handle, LV2_TIME__beatsPerMinute), beat = map.map (map.handle, LV2_TIME__beat);

    LV2_Handle h = nullptr;
    {
        // The module's own calls reach the watch: instantiation allocates and locks.
        Watch instantiation;
        h = d->instantiate (d, 48000.0, VORLEN_LV2_BUNDLE "/", c.withMap ? features : features + 1);
        ASSERT_GT (instantiation.heapCalls(), 0);
        if (vorlen::realtime::countsLibraryCalls())
        {
            ASSERT_GT (instantiation.blockingCalls(), 0);
        }
    }
    ASSERT_NE (h, nullptr);
    std::vector<float> in (9000, 0.1f), out (9000), inR (9000, -0.1f), outR (9000);
    std::array<float, 7> controls { 1.0f, 0.0f, 0.8f, 0.1f, 0.5f, 0.23f, 0.0f };
    float enabled = 1.0f, freeWheel = 0.0f, latency = 0.0f;
    std::vector<uint64_t> atoms (512);
    d->connect_port (h, 0, in.data());
    d->connect_port (h, 1, inR.data());
    d->connect_port (h, 2, out.data());
    d->connect_port (h, 3, outR.data());
    for (uint32_t i = 0; i < 7; ++i)
        d->connect_port (h, 4 + i, &controls[i]);
    d->connect_port (h, 11, &enabled);
    d->connect_port (h, 12, &freeWheel);
    d->connect_port (h, 13, &latency);
    d->connect_port (h, 14, atoms.data());

    // The window, in a parent window of the host's, on this (the UI) thread.
    std::unique_ptr<vorlen::lv2test::ParentWindow> parent;
    LV2UI_Handle ui = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    std::atomic<int> written { 0 };
    if (c.window)
    {
        parent = std::make_unique<vorlen::lv2test::ParentWindow>();
        ASSERT_TRUE (parent->ok()) << "no X display";
        const LV2_Feature parentFeature { LV2_UI__parent, parent->handle() };
        const LV2_Feature instanceFeature { LV2_INSTANCE_ACCESS_URI, h };
        const LV2_Feature* uiFeatures[] = { &mapFeature, &parentFeature, &instanceFeature, nullptr };
        ui = uiDescriptor->instantiate (
            uiDescriptor, VORLEN_LV2_URI, VORLEN_LV2_BUNDLE "/",
            [] (LV2UI_Controller controller, uint32_t, uint32_t, uint32_t, const void*) { ++*static_cast<std::atomic<int>*> (controller); },
            &written, &widget, uiFeatures);
        ASSERT_NE (ui, nullptr);
        idle = static_cast<const LV2UI_Idle_Interface*> (uiDescriptor->extension_data (LV2_UI__idleInterface));
        ASSERT_NE (idle, nullptr);
    }

    d->activate (h);
    std::atomic<bool> done { false };
    long heap = 0, blocking = 0;
    std::thread audio ([&] {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &map);
        for (int run = 0; run < 240; ++run)
        {
            // The host's work, before the watch: its events and port values.
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atoms.data()), atoms.size() * 8);
            LV2_Atom_Forge_Frame seq, obj;
            lv2_atom_forge_sequence_head (&forge, &seq, 0);
            lv2_atom_forge_frame_time (&forge, run % 7);
            lv2_atom_forge_object (&forge, &obj, 0, position);
            lv2_atom_forge_key (&forge, speed);
            lv2_atom_forge_float (&forge, 1.0f);
            lv2_atom_forge_key (&forge, bpm);
            lv2_atom_forge_float (&forge, 100.0f + (float) run);
            lv2_atom_forge_key (&forge, beat);
            lv2_atom_forge_double (&forge, run * 0.5);
            lv2_atom_forge_pop (&forge, &obj);
            lv2_atom_forge_pop (&forge, &seq);

            controls[1] = (float) (run % 4);
            controls[2] = (float) (run % 5) / 4.0f;
            controls[4] = (float) (run % 10) / 9.0f;
            controls[6] = (float) (run / 10 % 2);
            enabled = run % 13 < 9 ? 1.0f : 0.0f;
            if (run == 120)
            {
                // As after a new block size: the first run after activate prepares again.
                d->deactivate (h);
                d->activate (h);
            }
            const uint32_t frames = run == 30 ? 9000u : (uint32_t) (1 + run * 37 % 700);
            {
                Watch watch;
                d->run (h, frames);
                heap += watch.heapCalls();
                blocking += watch.blockingCalls();
            }
            if (c.window)
                std::this_thread::sleep_for (std::chrono::milliseconds (2)); // lets the window catch up
        }
        done = true;
    });

    if (c.window)
    {
        // The host tells the window port values and idles it; a knob is turned
        // with the wheel wherever one answers.
        int x0 = 20, y0 = 60;
        for (int i = 0; ! done; ++i)
        {
            idle->idle (ui);
            const float depth = (float) (i % 7) / 6.0f;
            uiDescriptor->port_event (ui, 8, sizeof (float), 0, &depth);
            parent->wheel (widget, x0, y0, i % 2 == 0);
            if (written == 0 && (x0 += 40) > 880)
                x0 = 20, y0 = y0 + 40 > 330 ? 60 : y0 + 40;
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    }
    audio.join();

    EXPECT_EQ (heap, 0) << "heap calls in run()";
    EXPECT_EQ (blocking, 0) << "locks, waits, sleeps or writes in run()";
    if (c.window)
    {
        for (int i = 0; i < 5; ++i)
            idle->idle (ui);
        EXPECT_GT (written.load(), 0) << "no knob turned in the window reached the host";
        uiDescriptor->cleanup (ui);
        parent.reset();
    }
    d->deactivate (h);
    d->cleanup (h);
    dlclose (module);
}

INSTANTIATE_TEST_SUITE_P (Cases, Lv2Run, ::testing::Values (RunCase { "WithoutFeatures", false, false },
                                                            RunCase { "WithMap", true, false },
                                                            RunCase { "WithMapAndTheWindowOpen", true, true }));
} // namespace
#endif
