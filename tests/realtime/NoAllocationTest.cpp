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
