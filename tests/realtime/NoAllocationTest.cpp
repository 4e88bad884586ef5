// The audio thread must never touch the heap: the processor's blocks, counted
// by this binary's allocator (Watch.h).

#include <gtest/gtest.h>

#include "Watch.h"
#include "unit/EngineTestSupport.h"

#include <mutex>

using vorlen::realtime::Watch;

using namespace vorlen;
using namespace vorlen::testing;

TEST (Realtime, TheWatchSeesAnAllocationAndALock)
{
    Watch watch;
    int* volatile p = new int (3); // volatile: the pair cannot be left out
    delete p;
    EXPECT_EQ (watch.heapCalls(), 2);
    if (! vorlen::realtime::countsLibraryCalls())
        return;
    // Through pointers, so the compiler cannot see the calls and leave them out.
    void* (*volatile allocateFn) (size_t) = &std::malloc;
    void (*volatile releaseFn) (void*) = &std::free;
    releaseFn (allocateFn (16));
    std::mutex m;
    m.lock();
    m.unlock();
    EXPECT_EQ (watch.heapCalls(), 4);
    EXPECT_EQ (watch.blockingCalls(), 1);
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
            setParam (p, ParamID::model, (float) ((block / 37) % modelCount));
        if (block % 23 == 0)
            setParam (p, ParamID::sync, (block / 23) % 2 == 0 ? 1.0f : 0.0f);
        if (block % 11 == 0)
            setParam (p, ParamID::speed, (float) (block % 17) / 16.0f);
        if (block % 13 == 0)
            setParam (p, ParamID::on, (block / 13) % 3 == 0 ? 0.0f : 1.0f);
        setParam (p, ParamID::colour, (float) (block % 10) / 9.0f);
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
            Watch watch;
            if ((block / 29) % 4 == 1)
                p.processBlockBypassed (block % 3 == 2 ? mono : view, midi);
            else
                p.processBlock (block % 3 == 2 ? mono : view, midi);
            calls += watch.heapCalls();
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
        Watch watch;
        for (const char* id : { ParamID::on, ParamID::model, ParamID::sync })
        {
            auto* prm = p.parameters.getParameter (id);
            prm->setValueNotifyingHost (between);
            prm->setValueNotifyingHost (prm->convertTo0to1 (0.3f + (float) (block % 3)));
        }
        p.processBlock (buffer, midi);
        calls += watch.heapCalls();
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
        Watch watch;
        p.processBlock (audio, midi);
        calls = watch.heapCalls();
    }
    EXPECT_EQ (calls, 0);
}
