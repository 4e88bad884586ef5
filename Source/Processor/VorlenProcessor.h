#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Engine/PhaserEngine.h"
#include "Processor/Parameters.h"

#include <array>
#include <atomic>
#include <mutex>

namespace vorlen
{
class StrayValueFlag;

class VorlenProcessor : public juce::AudioProcessor
{
public:
    VorlenProcessor();
    // The engine reads `engineValues` instead of the parameters' own values: for
    // a format layer that writes them itself on the audio thread (LV2). They
    // must outlive the processor.
    explicit VorlenProcessor (const EngineParameters& engineValues);
    ~VorlenProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}

    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override { return 0.5; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    void reset() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Shared with the editor and the phase screen; see the threads' notes there.
    std::atomic<bool> screenActive { false };
    std::atomic<float>* syncValue = nullptr;
    juce::AudioProcessorValueTreeState parameters;
    PhaserEngine engine;
    // Written by the editor on the message thread and by a state restore on any
    // host thread: relaxed atomics keep that race defined at no cost.
    std::atomic<int> editorWidth { 900 };
    std::atomic<int> editorHeight { 350 };

protected:
    // What a saved state holds: every parameter and the window's size.
    juce::ValueTree stateTree();

private:
    // A state restored after preparation but before the first block takes effect
    // from the first sample: that block prepares the engine again, so nothing
    // glides in from the values it was prepared with. Once audio runs, a restore
    // glides as a knob move does.
    enum StartState : int { unprepared, prepared, restoredBeforeStart, running };
    std::atomic<int> startState { unprepared };
    double preparedRate = 44100.0;
    int preparedBlockSize = 0;

    juce::AudioProcessorValueTreeState::ParameterLayout createParameters();
    EngineParameters engineParameters();
    void reportPositions();

    // The parameters with positions: the two switches and the model.
    struct Positioned
    {
        juce::AudioProcessorParameter* parameter = nullptr;
        StrayValueFlag* strayValue = nullptr;
    };
    std::array<Positioned, 3> positioned {};

    // Keeps a position report and a state restore apart: a report reads a
    // value and tells the host, and a restore in between would leave the host
    // holding the value from before it. Never taken on the audio thread.
    std::mutex reportGuard;
    static thread_local bool reportingOnThisThread;

    // Reports those positions from the message thread; a member rather than a
    // base, so the processor stays a plain AudioProcessor to every wrapper.
    struct PositionReporter final : juce::Timer
    {
        explicit PositionReporter (VorlenProcessor& p) : owner (p) {}
        void timerCallback() override { owner.reportPositions(); }
        VorlenProcessor& owner;
    };
    PositionReporter positionReporter { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorlenProcessor)
};
} // namespace vorlen
