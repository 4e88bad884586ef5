#include "Processor/VorlenProcessor.h"

#include "Editor/VorlenEditor.h"

namespace vorlen
{
VorlenProcessor::VorlenProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", createParameters()),
      engine (engineParameters())
{
    syncValue = parameters.getRawParameterValue (ParamID::sync);
}

EngineParameters VorlenProcessor::engineParameters()
{
    EngineParameters p;
    p.on = parameters.getRawParameterValue (ParamID::on);
    p.model = parameters.getRawParameterValue (ParamID::model);
    p.color = parameters.getRawParameterValue (ParamID::color);
    p.spread = parameters.getRawParameterValue (ParamID::spread);
    p.depth = parameters.getRawParameterValue (ParamID::depth);
    p.speed = parameters.getRawParameterValue (ParamID::speed);
    p.sync = parameters.getRawParameterValue (ParamID::sync);
    return p;
}

juce::AudioProcessorValueTreeState::ParameterLayout VorlenProcessor::createParameters()
{
    using namespace juce;
    const NormalisableRange<float> unit (0.0f, 1.0f, 0.0f, 1.0f, false);

    const auto percent = AudioParameterFloatAttributes()
                             .withStringFromValueFunction ([] (float v, int) { return percentText (v); })
                             .withValueFromStringFunction ([] (const String& t) { return percentValue (t); });

    const auto speed = AudioParameterFloatAttributes()
                           .withStringFromValueFunction ([this] (float v, int) { return speedText (v, syncValue); })
                           .withValueFromStringFunction ([this] (const String& t) { return speedValue (t, syncValue); });

    AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ParamID::on, 1 }, "ON", true));
    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { ParamID::model, 1 }, "MODEL", modelNames(), 0));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParamID::color, 1 }, "COLOR", unit, 0.8f, percent));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParamID::spread, 1 }, "SPREAD", unit, 0.1f, percent));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParamID::depth, 1 }, "DEPTH", unit, 0.5f, percent));
    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParamID::speed, 1 }, "SPEED", unit, defaultSpeedValue(), speed));
    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ParamID::sync, 1 }, "SYNC", false));
    return layout;
}

const juce::String VorlenProcessor::getName() const
{
    return "Vorlen";
}

void VorlenProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    setLatencySamples (0);
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock);
}

void VorlenProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    engine.process (buffer, getPlayHead(), screenActive.load());
}

void VorlenProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Bypass fades the effect out instead of cutting it, so the block still runs.
    engine.setHostBypassed (true);
    processBlock (buffer, midi);
    engine.setHostBypassed (false);
}

void VorlenProcessor::reset()
{
    engine.requestReset();
}

juce::AudioProcessorEditor* VorlenProcessor::createEditor()
{
    return new VorlenEditor (*this, parameters);
}

const juce::String VorlenProcessor::getProgramName (int)
{
    // VST3 publishes a program list whenever there is a program, and its
    // validator rejects a program without a name.
    return "Default";
}

bool VorlenProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

void VorlenProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty ("EditorW", editorWidth.load(), nullptr);
    state.setProperty ("EditorH", editorHeight.load(), nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VorlenProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    // A non-finite value would be limited into range by the framework and land
    // on an arbitrary end; dropping it returns the parameter to its default.
    for (auto* child : xml->getChildIterator())
        if (child->hasAttribute ("value") && ! std::isfinite (child->getDoubleAttribute ("value")))
            child->removeAttribute ("value");

    auto tree = juce::ValueTree::fromXml (*xml);
    const int w = tree.getProperty ("EditorW", 0);
    const int h = tree.getProperty ("EditorH", 0);
    if (w >= 300 && w <= 4000 && h >= 100 && h <= 4000)
    {
        editorWidth.store (w);
        editorHeight.store (h);
    }

    parameters.replaceState (tree);
}
} // namespace vorlen

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vorlen::VorlenProcessor();
}
