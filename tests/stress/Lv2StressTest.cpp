// The LV2 layer, compiled into this binary (as the sanitizer builds, which
// build no module, can run it), driven from several threads at once as hosts
// do: instances created, run, saved and destroyed on host threads while a UI
// thread opens and closes windows and idles them, and while run() goes on
// beside the window and saves. Meant for ThreadSanitizer and ASan/UBSan too.
//
// The framework keeps one initialiser count for the process; the layer's own
// hold (Lv2/FrameworkHold.h) must keep it exact, or the framework's message
// manager is deleted under the test's own (which TestMain holds) or leaked.

#if VORLEN_LV2_LAYER
#include <gtest/gtest.h>

#include "Lv2/FrameworkHold.h"
#include "support/HeadlessDisplay.h"

#include <juce_events/juce_events.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosting/Lv2ParentWindow.h"

namespace
{
using Clock = std::chrono::steady_clock;

// A URID map for every thread of the host.
struct SharedMap
{
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map { this, [] (LV2_URID_Map_Handle h, const char* uri) {
                          auto& self = *static_cast<SharedMap*> (h);
                          const std::lock_guard<std::mutex> g (self.lock);
                          return self.ids.emplace (uri, (LV2_URID) self.ids.size() + 1).first->second;
                      } };
    LV2_Feature feature { LV2_URID__map, &map };
    const LV2_Feature* features[2] = { &feature, nullptr };
};

// One instance as a host drives it, on whichever thread calls.
class Instance
{
public:
    explicit Instance (SharedMap& m) : map (m)
    {
        handle = d->instantiate (d, 48000.0, "", map.features);
        if (handle == nullptr)
            return;
        d->connect_port (handle, 0, in.data());
        d->connect_port (handle, 1, in.data());
        d->connect_port (handle, 2, outL.data());
        d->connect_port (handle, 3, outR.data());
        for (uint32_t i = 0; i < 7; ++i)
            d->connect_port (handle, 4 + i, &controls[i]);
        d->connect_port (handle, 14, atoms.data());
        d->activate (handle);
    }

    ~Instance()
    {
        if (handle != nullptr)
        {
            d->deactivate (handle);
            d->cleanup (handle);
        }
    }

    bool ok() const { return handle != nullptr; }

    // One run with new port values and a position; false if the output is not finite.
    bool run (int n)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &map.map);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atoms.data()), atoms.size() * 8);
        LV2_Atom_Forge_Frame seq, obj;
        lv2_atom_forge_sequence_head (&forge, &seq, 0);
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &obj, 0, map.map.map (map.map.handle, LV2_TIME__Position));
        lv2_atom_forge_key (&forge, map.map.map (map.map.handle, LV2_TIME__speed));
        lv2_atom_forge_float (&forge, 1.0f);
        lv2_atom_forge_key (&forge, map.map.map (map.map.handle, LV2_TIME__beat));
        lv2_atom_forge_double (&forge, n * 0.25);
        lv2_atom_forge_pop (&forge, &obj);
        lv2_atom_forge_pop (&forge, &seq);
        controls[1] = (float) (n % 4);
        controls[4] = (float) (n % 9) / 8.0f;
        controls[6] = (float) (n / 5 % 2);
        d->run (handle, 256);
        for (size_t i = 0; i < 256; ++i)
            if (! std::isfinite (outL[i]) || ! std::isfinite (outR[i]))
                return false;
        return true;
    }

    // A save as the host makes it; the size of the text stored.
    size_t save()
    {
        const auto* state = static_cast<const LV2_State_Interface*> (d->extension_data (LV2_STATE__interface));
        size_t stored = 0;
        state->save (
            handle,
            [] (LV2_State_Handle h, uint32_t, const void*, size_t size, uint32_t, uint32_t) {
                *static_cast<size_t*> (h) = size;
                return LV2_STATE_SUCCESS;
            },
            &stored, 0, map.features);
        return stored;
    }

    static inline const LV2_Descriptor* d = lv2_descriptor (0);
    SharedMap& map;
    LV2_Handle handle = nullptr;
    std::vector<float> in = std::vector<float> (256, 0.1f), outL = std::vector<float> (256), outR = std::vector<float> (256);
    std::array<float, 7> controls { 1.0f, 0.0f, 0.8f, 0.1f, 0.5f, 0.23f, 0.0f };
    std::vector<uint64_t> atoms = std::vector<uint64_t> (128);
};

// Host threads that create, run, save and destroy instances until stopped.
struct HostThreads
{
    SharedMap& map;
    std::atomic<bool> stop { false };
    std::atomic<long> instances { 0 }, failures { 0 };
    std::vector<std::thread> threads;

    HostThreads (SharedMap& m, int count) : map (m)
    {
        for (int t = 0; t < count; ++t)
            threads.emplace_back ([this] {
                while (! stop)
                {
                    Instance instance (map);
                    bool good = instance.ok();
                    for (int n = 0; good && n < 4; ++n)
                        good = instance.run (n);
                    good = good && instance.save() > 0;
                    failures += good ? 0 : 1;
                    ++instances;
                }
            });
    }

    void join()
    {
        stop = true;
        for (auto& t : threads)
            t.join();
    }
};

// A window on one instance, as a host opens it: a parent window, instance-access.
struct UiWindow
{
    const LV2UI_Descriptor* d = lv2ui_descriptor (0);
    LV2UI_Handle handle = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    std::atomic<int> written { 0 };

    UiWindow (SharedMap& map, vorlen::lv2test::ParentWindow& parent, LV2_Handle instance)
    {
        const LV2_Feature parentFeature { LV2_UI__parent, parent.handle() };
        const LV2_Feature instanceFeature { LV2_INSTANCE_ACCESS_URI, instance };
        const LV2_Feature* features[] = { &map.feature, &parentFeature, &instanceFeature, nullptr };
        handle = d->instantiate (
            d, VORLEN_LV2_URI, "",
            [] (LV2UI_Controller c, uint32_t, uint32_t, uint32_t, const void*) { ++*static_cast<std::atomic<int>*> (c); },
            &written, &widget, features);
        idle = static_cast<const LV2UI_Idle_Interface*> (d->extension_data (LV2_UI__idleInterface));
    }
    ~UiWindow()
    {
        if (handle != nullptr)
            d->cleanup (handle);
    }
};
} // namespace

// The hold alone, taken and released as fast as threads can: a count that
// lost one change would reach zero with holders left (the framework shut down
// under them) or never again (the framework kept for good).
TEST (Lv2Stress, FrameworkHoldsFromManyThreadsKeepOneCount)
{
    auto* const messageManager = juce::MessageManager::getInstanceWithoutCreating();
    ASSERT_NE (messageManager, nullptr);
    std::vector<std::thread> threads;
    std::atomic<long> wrong { 0 };
    std::atomic<int> ready { 0 };
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&] {
            // All together, so the threads overlap however slow the start.
            ++ready;
            while (ready < 4)
                std::this_thread::yield();
            for (int i = 0; i < 1000000; ++i)
            {
                const vorlen::lv2::FrameworkHold hold;
                if (juce::MessageManager::getInstanceWithoutCreating() != messageManager)
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (wrong.load(), 0);
    EXPECT_EQ (vorlen::lv2::FrameworkHold::count(), 0);
    EXPECT_EQ (juce::MessageManager::getInstanceWithoutCreating(), messageManager);
}

TEST (Lv2Stress, InstancesComeAndGoOnSeveralThreads)
{
    auto* const messageManager = juce::MessageManager::getInstanceWithoutCreating();
    ASSERT_NE (messageManager, nullptr);
    SharedMap map;
    HostThreads hosts (map, 3);
    const auto deadline = Clock::now() + std::chrono::milliseconds (2000);
    while (Clock::now() < deadline && hosts.instances < 200)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    hosts.join();
    std::printf ("%ld instances on 3 threads\n", hosts.instances.load());

    EXPECT_GT (hosts.instances.load(), 3);
    EXPECT_EQ (hosts.failures.load(), 0);
    EXPECT_EQ (vorlen::lv2::FrameworkHold::count(), 0);
    EXPECT_EQ (juce::MessageManager::getInstanceWithoutCreating(), messageManager);
}

// The UI thread (this one) opens and closes windows on an instance whose run()
// goes on in an audio thread beside a thread that saves it, while host threads
// create and destroy other instances.
TEST (Lv2Stress, WindowsOpenAndCloseBesideRunsSavesAndInstances)
{
    VORLEN_NEEDS_DISPLAY();
    auto* const messageManager = juce::MessageManager::getInstanceWithoutCreating();
    ASSERT_NE (messageManager, nullptr);
    vorlen::lv2test::ParentWindow parent;
    ASSERT_TRUE (parent.ok()) << "no X display";
    SharedMap map;
    Instance played (map);
    ASSERT_TRUE (played.ok());

    std::atomic<bool> stop { false };
    std::atomic<long> runs { 0 }, saves { 0 }, nonFinite { 0 };
    std::thread audio ([&] {
        for (int n = 0; ! stop; ++n)
        {
            nonFinite += played.run (n) ? 0 : 1;
            ++runs;
            std::this_thread::yield();
        }
    });
    std::thread saver ([&] {
        while (! stop)
        {
            played.save();
            ++saves;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
    HostThreads hosts (map, 2);

    int windows = 0, written = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds (3000);
    while (Clock::now() < deadline && windows < 12)
    {
        UiWindow window (map, parent, played.handle);
        ASSERT_NE (window.handle, nullptr);
        ++windows;
        for (int i = 0; i < 20; ++i)
        {
            window.idle->idle (window.handle);
            const float depth = (float) (i % 5) / 4.0f;
            window.d->port_event (window.handle, 8, sizeof (float), 0, &depth);
            parent.wheel (window.widget, 240, 200, i % 2 == 0);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        written += window.written;
    }
    stop = true;
    audio.join();
    saver.join();
    hosts.join();
    std::printf ("%d windows, %ld runs, %ld saves, %ld instances, %d values written to the host\n", windows,
                 runs.load(), saves.load(), hosts.instances.load(), written);

    EXPECT_GT (windows, 1);
    EXPECT_GT (runs.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_EQ (hosts.failures.load(), 0);
    EXPECT_EQ (vorlen::lv2::FrameworkHold::count(), 1); // the played instance's
    EXPECT_EQ (juce::MessageManager::getInstanceWithoutCreating(), messageManager);
}
#endif
