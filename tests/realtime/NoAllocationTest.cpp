// The audio thread must never touch the heap. This binary replaces the global
// allocator to count every allocation and release made by the test's own
// thread while a block is being processed.

#include <gtest/gtest.h>

#include "unit/EngineTestSupport.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool armed = false;
thread_local long heapCalls = 0;

void* allocate (std::size_t size)
{
    if (armed)
        ++heapCalls;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    if (armed)
        ++heapCalls;
    const auto a = static_cast<std::size_t> (align);
    if (void* p = std::aligned_alloc (a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    if (armed && p != nullptr)
        ++heapCalls;
    std::free (p);
}

// Counts heap calls made by this thread within its lifetime.
struct HeapWatch
{
    long start = heapCalls;
    HeapWatch() { armed = true; }
    ~HeapWatch() { armed = false; }
    long calls() const { return heapCalls - start; }
};
} // namespace

void* operator new (std::size_t n) { return allocate (n); }
void* operator new[] (std::size_t n) { return allocate (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return allocate (n); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    try { return allocate (n); } catch (...) { return nullptr; }
}
void* operator new (std::size_t n, std::align_val_t a) { return allocateAligned (n, a); }
void* operator new[] (std::size_t n, std::align_val_t a) { return allocateAligned (n, a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

using namespace vorlen;
using namespace vorlen::testing;

TEST (Realtime, TheWatchSeesAnAllocation)
{
    HeapWatch watch;
    auto p = std::make_unique<int> (3);
    p.reset();
    EXPECT_EQ (watch.calls(), 2);
}

TEST (Realtime, ProcessingNeverTouchesTheHeap)
{
    VorlenProcessor p;
    TestPlayHead head (128.0, 0.0);
    p.setPlayHead (&head);
    p.screenActive = true;
    p.prepareToPlay (48000.0, 512);

    juce::MidiBuffer midi;
    const auto source = testSignal (2, 1500, 48000.0);
    juce::AudioBuffer<float> stereo (2, 1500), mono (1, 512);
    long calls = 0;

    for (int block = 0; block < 400; ++block)
    {
        // Host and user actions between blocks, as they would arrive.
        if (block % 37 == 0)
            setParam (p, ParamID::model, (float) ((block / 37) % numModels));
        if (block % 23 == 0)
            setParam (p, ParamID::sync, (block / 23) % 2 == 0 ? 1.0f : 0.0f);
        if (block % 11 == 0)
            setParam (p, ParamID::speed, (float) (block % 17) / 16.0f);
        if (block % 13 == 0)
            setParam (p, ParamID::on, (block / 13) % 3 == 0 ? 0.0f : 1.0f);
        setParam (p, ParamID::color, (float) (block % 10) / 9.0f);
        setParam (p, ParamID::spread, (float) (block % 7) / 6.0f);
        setParam (p, ParamID::depth, (float) (block % 5) / 4.0f);
        if (block % 19 == 0)
            p.reset();
        head.playing = (block / 50) % 2 == 0;

        stereo.makeCopyOf (source, true);
        mono.copyFrom (0, 0, source, 0, 0, 512);

        // A long block (cut into sub-blocks), a short one, and a mono one.
        const int n = block % 3 == 0 ? 1500 : (block % 3 == 1 ? 100 : 512);
        juce::AudioBuffer<float> view (stereo.getArrayOfWritePointers(), 2, 0, n);
        {
            HeapWatch watch;
            if ((block / 29) % 4 == 1)
                p.processBlockBypassed (block % 3 == 2 ? mono : view, midi);
            else
                p.processBlock (block % 3 == 2 ? mono : view, midi);
            calls += watch.calls();
        }
        head.advance (n, 48000.0);
    }

    EXPECT_EQ (calls, 0);
    EXPECT_GT (p.engine.inputPeak.load(), 0.0f);
}

// Hosts hand values to the switches and the model on the audio thread, values
// between two positions included (VST3 as normalised values, LV2 as plain ones
// through the parameter's range): marking them for the host's report must not
// touch the heap either.
TEST (Realtime, ValuesBetweenPositionsFromTheHostNeverTouchTheHeap)
{
    VorlenProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    long calls = 0;

    for (int block = 0; block < 50; ++block)
    {
        const float between = 0.05f + 0.9f * (float) (block % 10) / 9.0f;
        buffer.clear();
        HeapWatch watch;
        for (const char* id : { ParamID::on, ParamID::model, ParamID::sync })
        {
            auto* prm = p.parameters.getParameter (id);
            prm->setValueNotifyingHost (between);
            prm->setValueNotifyingHost (prm->convertTo0to1 (0.3f + (float) (block % 3)));
        }
        p.processBlock (buffer, midi);
        calls += watch.calls();
    }
    EXPECT_EQ (calls, 0);
}

// A state restored between preparation and the first block makes that block
// prepare the engine again; on the audio thread that must not touch the heap.
TEST (Realtime, FirstBlockAfterARestoreNeverTouchesTheHeap)
{
    VorlenProcessor source;
    setParam (source, ParamID::model, 3.0f);
    setParam (source, ParamID::depth, 0.9f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    VorlenProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.setStateInformation (state.getData(), (int) state.getSize());

    juce::MidiBuffer midi;
    auto audio = testSignal (2, 512, 48000.0);
    long calls = 0;
    {
        HeapWatch watch;
        p.processBlock (audio, midi);
        calls = watch.calls();
    }
    EXPECT_EQ (calls, 0);
}

#ifdef VORLEN_LV2_BINARY
#include <dlfcn.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstring>
#include <map>
#include <string>

// The LV2 module as a host loads it: its run() with port changes, bypass, the
// first run after activate, the host's transport and runs longer than the
// prepared maximum. This binary's allocator counts the module's calls too.
TEST (Realtime, Lv2RunNeverTouchesTheHeap)
{
    void* module = dlopen (VORLEN_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << dlerror();
    using DescriptorFn = const LV2_Descriptor* (*) (uint32_t);
    auto* descriptorFn = reinterpret_cast<DescriptorFn> (dlsym (module, "lv2_descriptor"));
    ASSERT_NE (descriptorFn, nullptr);
    const auto* d = descriptorFn (0);
    ASSERT_NE (d, nullptr);

    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map { &ids, [] (LV2_URID_Map_Handle h, const char* uri) {
                          auto& m = *static_cast<std::map<std::string, LV2_URID>*> (h);
                          return m.emplace (uri, (LV2_URID) m.size() + 1).first->second;
                      } };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature* features[] = { &mapFeature, nullptr };

    for (const bool withMap : { false, true })
    {
        LV2_Handle h = nullptr;
        {
            // Guards the count below: the module's own heap calls are seen here.
            HeapWatch instantiation;
            h = d->instantiate (d, 48000.0, VORLEN_LV2_BUNDLE "/", withMap ? features : features + 1);
            ASSERT_GT (instantiation.calls(), 0);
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

        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &map);
        d->activate (h);
        long calls = 0;
        for (int run = 0; run < 60; ++run)
        {
            // Built before the watch: the host's work, not the plug-in's.
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atoms.data()), atoms.size() * 8);
            LV2_Atom_Forge_Frame seq, obj;
            lv2_atom_forge_sequence_head (&forge, &seq, 0);
            lv2_atom_forge_frame_time (&forge, run % 7);
            lv2_atom_forge_object (&forge, &obj, 0, map.map (map.handle, LV2_TIME__Position));
            lv2_atom_forge_key (&forge, map.map (map.handle, LV2_TIME__speed));
            lv2_atom_forge_float (&forge, 1.0f);
            lv2_atom_forge_key (&forge, map.map (map.handle, LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float (&forge, 100.0f + (float) run);
            lv2_atom_forge_key (&forge, map.map (map.handle, LV2_TIME__beat));
            lv2_atom_forge_double (&forge, run * 0.5);
            lv2_atom_forge_pop (&forge, &obj);
            lv2_atom_forge_pop (&forge, &seq);

            controls[1] = (float) (run % 4);
            controls[4] = (float) (run % 10) / 9.0f;
            controls[6] = (float) (run / 10 % 2);
            enabled = run % 13 < 9 ? 1.0f : 0.0f;
            const uint32_t frames = run == 30 ? 9000u : (uint32_t) (1 + run * 37 % 700);
            HeapWatch watch;
            d->run (h, frames);
            calls += watch.calls();
        }
        EXPECT_EQ (calls, 0) << (withMap ? "with urid:map" : "without features");
        d->deactivate (h);
        d->cleanup (h);
    }
    dlclose (module);
}
#endif
