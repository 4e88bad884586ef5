#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Engine/PhaserEngine.h"
#include "Processor/Parameters.h"

#include <array>
#include <atomic>

namespace vorlen
{
class VorlenProcessor : public juce::AudioProcessor
{
public:
    VorlenProcessor();
    // The engine reads `engineValues` instead of the parameters' own values: for
    // a format layer that writes them itself on the audio thread (LV2). They
    // must outlive the processor.
    explicit VorlenProcessor (const EngineParameters& engineValues);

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

    // The positions a host has not been told yet: a switch or the model that
    // snapped a value a host sent between two positions, and every one a
    // restore set. Each is handed to `report` (parameter, normalised value)
    // once, with the value read at that moment; a report that returns false
    // was not delivered and stays for the next call. Only the format's channel
    // on the audio thread calls this: VST3 at the end of processBlock, CLAP in
    // its process and flush calls (ClapPresetProcessor). Lock-free.
    template <typename Report>
    void takePositionReports (Report&& report)
    {
        for (auto& p : positioned)
            if (p.unreported->exchange (false) && ! report (*p.parameter, p.parameter->getValue()))
                p.unreported->store (true);
    }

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

    // The parameters with positions (the switches and the model), each
    // with its flag: set by the parameter when it snaps a value (any thread,
    // the audio thread included: one atomic store) and by a restore after it
    // has stored its values; taken by takePositionReports.
    struct Positioned
    {
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<bool>* unreported = nullptr;
    };
    std::array<Positioned, numWithPositions> positioned {};
    // VST3: the framework's wrapper passes a notification made on the audio
    // thread to the host as the block's output parameter changes.
    const bool reportsThroughListeners = wrapperType == wrapperType_VST3;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VorlenProcessor)
};
} // namespace vorlen
