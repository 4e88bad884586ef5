/*
 * Checks how VorlenProcessor answers a host apart from the sound itself: bus layouts, fixed
 * properties, latency, reset, bypass and the factory function. Each test makes its own processor.
 * Reset and bypass reach the audio code as flags in the engine, so those tests look at the flags
 * rather than at samples.
 */
#include <gtest/gtest.h>

#include "Processor/VorlenProcessor.h"

using namespace vorlen;
using juce::AudioChannelSet;

namespace
{
struct LayoutCase
{
    AudioChannelSet in;
    AudioChannelSet out;
    bool accepted;
};

void PrintTo (const LayoutCase& c, std::ostream* os)
{
    *os << c.in.getDescription() << " -> " << c.out.getDescription();
}
} // namespace

class BusLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (BusLayouts, AcceptsOnlyMatchingMonoOrStereo)
{
    const auto c = GetParam();
    VorlenProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    // One bus each way, like the processor itself; the framework refuses a layout with another bus
    // count before it asks the processor.
    layout.inputBuses.add (c.in);
    layout.outputBuses.add (c.out);
    EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted);
}

// The match is on speaker sets, not on channel counts: canonicalChannelSet (2) is stereo and
// passes, while discreteChannels (2) also has two channels but no left and right, and fails. Equal
// sets beyond stereo, such as 5.1 to 5.1, are refused as well.
INSTANTIATE_TEST_SUITE_P (Host, BusLayouts, ::testing::Values (
    LayoutCase { AudioChannelSet::mono(), AudioChannelSet::mono(), true },
    LayoutCase { AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
    LayoutCase { AudioChannelSet::mono(), AudioChannelSet::stereo(), false },
    LayoutCase { AudioChannelSet::stereo(), AudioChannelSet::mono(), false },
    LayoutCase { AudioChannelSet::disabled(), AudioChannelSet::stereo(), false },
    LayoutCase { AudioChannelSet::disabled(), AudioChannelSet::mono(), false },
    LayoutCase { AudioChannelSet::create5point1(), AudioChannelSet::create5point1(), false },
    LayoutCase { AudioChannelSet::createLCR(), AudioChannelSet::createLCR(), false },
    LayoutCase { AudioChannelSet::canonicalChannelSet (2), AudioChannelSet::canonicalChannelSet (2), true },
    LayoutCase { AudioChannelSet::discreteChannels (2), AudioChannelSet::discreteChannels (2), false }));

TEST (ProcessorFrame, FixedHostAnswers)
{
    VorlenProcessor p;
    EXPECT_EQ (p.getName(), "Vorlen");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.5);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    // Picking or renaming a program leaves no trace: the index stays 0 and the name stays Default.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "Mine");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");

    // Default buses: one stereo input and one stereo output, nothing else.
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (p.canAddBus (true));
    EXPECT_FALSE (p.canRemoveBus (false));

    // The same address, not just the same value, so syncValue follows the parameter without a new
    // lookup.
    EXPECT_EQ (p.syncValue, p.parameters.getRawParameterValue ("Sync"));
    EXPECT_EQ (p.editorWidth.load(), 900);
    EXPECT_EQ (p.editorHeight.load(), 350);
}

TEST (ProcessorFrame, LatencyIsZeroAfterEveryPrepare)
{
    VorlenProcessor p;
    // One processor is prepared three times, so a latency left over from an earlier rate would
    // show too.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        p.prepareToPlay (rate, 256);
        EXPECT_EQ (p.getLatencySamples(), 0);
    }
}

TEST (ProcessorFrame, ResetOnlyRaisesTheRequest)
{
    VorlenProcessor p;
    EXPECT_FALSE (p.engine.isResetPending());
    p.reset();
    p.reset();
    // Two resets leave one pending request, which stays raised as no block runs in this test.
    EXPECT_TRUE (p.engine.isResetPending());
}

namespace
{
// Records the bypass flag that the real block processing sees.
struct BypassProbe : VorlenProcessor
{
    using VorlenProcessor::processBlock;
    // The using line keeps the base overload for double buffers visible, which this override would
    // otherwise hide. processBlockBypassed arrives here by virtual dispatch, and the flag is read
    // before the base call, so it must be set by then.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        ++calls;
        sawBypassed = engine.isHostBypassed();
        VorlenProcessor::processBlock (buffer, midi);
    }

    int calls = 0;
    bool sawBypassed = false;
};
} // namespace

TEST (ProcessorFrame, HostBypassStillProcessesWithTheFlagSetOnlyDuringTheBlock)
{
    BypassProbe p;
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;

    p.processBlockBypassed (buffer, midi);
    EXPECT_EQ (p.calls, 1);
    EXPECT_TRUE (p.sawBypassed);
    EXPECT_FALSE (p.engine.isHostBypassed());

    // sawBypassed is overwritten on each call, so the false below belongs to this block.
    p.processBlock (buffer, midi);
    EXPECT_EQ (p.calls, 2);
    EXPECT_FALSE (p.sawBypassed);
}

TEST (ProcessorFrame, FactoryCreatesTheProcessor)
{
    // The factory hands over a raw pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    ASSERT_NE (dynamic_cast<VorlenProcessor*> (p.get()), nullptr);
    EXPECT_EQ (p->getParameters().size(), 7);
}
