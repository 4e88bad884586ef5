// One thread processes audio while others automate every parameter, reset the
// processor, save and restore its state and read the published display values,
// as hosts and the editor do; the position reports against restores and
// automation; a restore while a report is being handed on. Run under
// ThreadSanitizer and ASan/UBSan too.

#include <gtest/gtest.h>

#include "unit/EngineTestSupport.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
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
        storm.add ([&] (int i) {
            auto* prm = p.parameters.getParameter (parameterTable[(std::size_t) i % numParameters].id);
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
            EXPECT_TRUE (model >= -1 && model < modelCount) << model;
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

namespace
{
const char* const withPositions[] = { ParamID::on, ParamID::model, ParamID::sync };

// What the audio thread reported of each parameter with positions, through
// the framework's notification, as the VST3 module's wrapper hears it.
struct AudioThreadReports final : juce::AudioProcessorListener
{
    explicit AudioThreadReports (VorlenProcessor& p)
    {
        for (size_t i = 0; i < 3; ++i)
            indices[i] = p.parameters.getParameter (withPositions[i])->getParameterIndex();
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (std::this_thread::get_id() != audioThread)
            return;
        for (size_t i = 0; i < 3; ++i)
            if (indices[i] == index)
            {
                last[i].store (value);
                ++count;
            }
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::thread::id audioThread = std::this_thread::get_id();
    std::array<int, 3> indices {};
    std::array<std::atomic<float>, 3> last {};
    std::atomic<long> count { 0 };
};

juce::MemoryBlock stateWith (float on, float model, float sync)
{
    VorlenProcessor p;
    p.parameters.getParameter (ParamID::on)->setValueNotifyingHost (on);
    p.parameters.getParameter (ParamID::model)->setValueNotifyingHost (model / 3.0f);
    p.parameters.getParameter (ParamID::sync)->setValueNotifyingHost (sync);
    return stateOf (p);
}

// Waits on a flag another thread raises, with a generous limit (a hang guard).
struct Latch
{
    std::mutex mutex;
    std::condition_variable changed;
    bool isOpen = false;
    void open()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        isOpen = true;
        changed.notify_all();
    }
    bool waitOpen()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, std::chrono::seconds (10), [this] { return isOpen; });
    }
    bool opened()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return isOpen;
    }
};
} // namespace

// The VST3 module's processor reports from the end of each block. Restores
// and values between positions arrive from other threads meanwhile; once they
// stop, a last restore's positions are what the audio thread reports last.
TEST (Stress, PositionReportsAgainstRestoresAndAutomation)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    VorlenProcessor p;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    p.prepareToPlay (48000.0, 128);
    AudioThreadReports reports (p);
    p.addListener (&reports);

    const juce::MemoryBlock states[] = { stateWith (0.0f, 3.0f, 1.0f), stateWith (1.0f, 1.0f, 0.0f) };
    juce::AudioBuffer<float> block (2, 128);
    juce::MidiBuffer midi;
    {
        Storm storm;
        storm.add ([&] (int i) {
            const auto& s = states[i % 2];
            p.setStateInformation (s.getData(), (int) s.getSize());
        });
        storm.add ([&] (int i) {
            // Between two positions: each snaps and is due for a report.
            p.parameters.getParameter (withPositions[i % 3])->setValueNotifyingHost (0.2444f + 0.05f * (float) (i % 7));
        });
        const auto deadline = Clock::now() + std::chrono::milliseconds (1500);
        for (int n = 0; n < 4000 && Clock::now() < deadline; ++n)
        {
            block.clear();
            p.processBlock (block, midi);
        }
    }
    EXPECT_GT (reports.count.load(), 0);

    // The host is told other positions, then the restore's.
    p.parameters.getParameter (ParamID::on)->setValueNotifyingHost (0.8757f);
    p.parameters.getParameter (ParamID::model)->setValueNotifyingHost (0.45f);
    p.parameters.getParameter (ParamID::sync)->setValueNotifyingHost (0.2444f);
    block.clear();
    p.processBlock (block, midi);
    EXPECT_EQ (reports.last[1].load(), 1.0f / 3.0f);
    std::thread ([&] { p.setStateInformation (states[0].getData(), (int) states[0].getSize()); }).join();
    block.clear();
    p.processBlock (block, midi);
    const float restored[] = { 0.0f, 1.0f, 1.0f };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (p.parameters.getParameter (withPositions[i])->getValue(), restored[i]) << withPositions[i];
        EXPECT_EQ (reports.last[i].load(), restored[i]) << withPositions[i];
    }
    p.removeListener (&reports);
}

// A restore while another thread is inside a report's hand-over to the host,
// which waits for the restore's thread: the restore waits for nothing, and
// the position it set is reported next.
TEST (Stress, RestoreCompletesWhileAReportIsHandedOn)
{
    VorlenProcessor p;
    const auto state = stateWith (1.0f, 2.0f, 0.0f);
    p.parameters.getParameter (ParamID::model)->setValueNotifyingHost (0.45f);

    Latch inReport, restored;
    bool gaveUp = false;
    std::map<juce::String, float> last; // what the host holds: the last report of each
    const auto report = [&] (juce::RangedAudioParameter& param, float value) {
        if (! inReport.opened())
        {
            inReport.open();
            gaveUp = ! restored.waitOpen();
        }
        last[param.paramID] = value;
        return true;
    };
    std::thread audio ([&] { p.takePositionReports (report); });
    ASSERT_TRUE (inReport.waitOpen());
    p.setStateInformation (state.getData(), (int) state.getSize());
    const bool reportStillWaiting = ! restored.opened();
    restored.open();
    audio.join();
    EXPECT_TRUE (reportStillWaiting && ! gaveUp);

    p.takePositionReports (report);
    const std::map<juce::String, float> expected { { ParamID::on, 1.0f }, { ParamID::model, 2.0f / 3.0f }, { ParamID::sync, 0.0f } };
    EXPECT_EQ (last, expected);
}
