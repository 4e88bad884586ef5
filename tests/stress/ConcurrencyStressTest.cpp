// One thread processes audio while others automate every parameter, reset the
// processor, save and restore its state and read the published display values,
// as hosts and the editor do. Run under ThreadSanitizer and ASan/UBSan too.

#include <gtest/gtest.h>

#include "unit/EngineTestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace vorlen;
using namespace vorlen::testing;

namespace
{
using Clock = std::chrono::steady_clock;

// Worker threads run until the audio thread has done its share.
struct Storm
{
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;

    template <typename Fn>
    void add (Fn fn)
    {
        threads.emplace_back ([this, fn]() mutable {
            for (int i = 0; ! stop.load(); ++i)
            {
                fn (i);
                std::this_thread::yield();
            }
        });
    }

    ~Storm()
    {
        stop = true;
        for (auto& t : threads)
            t.join();
    }
};

juce::MemoryBlock stateOf (VorlenProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}
} // namespace

TEST (Stress, ProcessingSurvivesConcurrentAutomationResetsAndStateRestores)
{
    VorlenProcessor p;
    TestPlayHead head (140.0, 0.0);
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 256);

    const auto source = testSignal (2, 700, 48000.0);
    juce::AudioBuffer<float> block (2, 700);
    juce::MidiBuffer midi;
    long nonFinite = 0;
    float loudest = 0.0f;

    {
        Storm storm;
        const char* ids[] = { ParamID::on, ParamID::model, ParamID::color, ParamID::spread,
                              ParamID::depth, ParamID::speed, ParamID::sync };
        storm.add ([&] (int i) {
            auto* prm = p.parameters.getParameter (ids[i % 7]);
            prm->setValueNotifyingHost ((float) ((i * 7919) % 1000) / 999.0f);
        });
        storm.add ([&] (int i) {
            if (i % 3 == 0)
                p.reset();
            p.screenActive = (i / 50) % 2 == 0;
            p.engine.inputPeak.exchange (0.0f);
            const float rate = p.engine.displayRateHz.load (std::memory_order_relaxed);
            const int model = p.engine.displayModel.load (std::memory_order_relaxed);
            EXPECT_TRUE (rate > 0.0f && rate <= 1000.0f) << rate;
            EXPECT_TRUE (model >= -1 && model < numModels) << model;
        });
        storm.add ([&] (int) {
            const auto saved = stateOf (p);
            p.setStateInformation (saved.getData(), (int) saved.getSize());
        });

        // The audio thread: here, at most a few seconds however slow the build.
        const auto deadline = Clock::now() + std::chrono::milliseconds (1500);
        for (int n = 0; n < 4000 && Clock::now() < deadline; ++n)
        {
            const int length = 1 + (n * 263) % 700;
            block.makeCopyOf (source, true);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, 0, length);
            if (n % 40 < 5)
                p.processBlockBypassed (view, midi);
            else
                p.processBlock (view, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                {
                    const float x = view.getSample (c, i);
                    nonFinite += std::isfinite (x) ? 0 : 1;
                    loudest = std::max (loudest, std::abs (x));
                }
            head.advance (length, 48000.0);
        }
    }

    EXPECT_EQ (nonFinite, 0);
    EXPECT_LT (loudest, 20.0f);

    // Nothing was left half-written: restored into a fresh instance, the same
    // state renders the same audio.
    const auto saved = stateOf (p);
    VorlenProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    for (auto* q : { &p, &fresh })
    {
        q->setPlayHead (nullptr);
        q->prepareToPlay (48000.0, 256);
    }
    auto a = testSignal (2, 4096, 48000.0);
    auto b = a;
    processInBlocks (p, a, 256);
    processInBlocks (fresh, b, 256);
    EXPECT_TRUE (sameSamples (a, b));
}
