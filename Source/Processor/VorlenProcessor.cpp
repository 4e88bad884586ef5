#include "Processor/VorlenProcessor.h"

#include "Processor/EditorFactory.h"
#include "Processor/StateBlock.h"

#include <cmath>

namespace vorlen
{
// A parameter with positions (a switch, the model) can be handed a value
// between two of them: VST3 hosts send any normalised value. It runs the
// nearest position, but the framework's wrapper keeps it from telling the host
// so (VST3's controller keeps the raw value and swallows the report made
// inside the host's call), so the host would go on showing,
// saving as automation and comparing against a value the effect does not run.
// The flag marks such a value, from any thread, the audio thread included (one
// atomic store); the format's channel then reports the position from the audio
// thread (VorlenProcessor::takePositionReports).
class StrayValueFlag
{
public:
    std::atomic<bool>& unreported() noexcept { return stray; }

protected:
    void mark() noexcept { stray.store (true); }

    // The range a parameter converts every value through; its snap marks a
    // value that is not a position. Same mapping and rounding as the
    // framework's own ranges for these parameters.
    template <typename Round>
    juce::NormalisableRange<float> watchingRange (float end, Round round)
    {
        juce::NormalisableRange<float> range (
            0.0f, end,
            [] (float, float e, float v) { return juce::jlimit (0.0f, e, v * e); },
            [] (float, float e, float v) { return juce::jlimit (0.0f, 1.0f, v / e); },
            [this, round] (float s, float e, float v) {
                const float snapped = round (juce::jlimit (s, e, v));
                if (std::abs (v - snapped) > 1.0e-4f)
                    mark();
                return snapped;
            });
        range.interval = 1.0f;
        return range;
    }

private:
    std::atomic<bool> stray { false };
};

namespace
{
// The framework's switch also keeps the raw value a host sends as its own
// (0.2444 reads back as 0.2444 although it means off). This one stores 0 or 1
// at once, so what a host reads is what the effect does.
class SwitchParameter : public juce::AudioParameterBool, public StrayValueFlag
{
public:
    using AudioParameterBool::AudioParameterBool;

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

protected:
    void valueChanged (bool on) override
    {
        // The framework's setValue is private; reached through the base
        // interface it stores the canonical value and calls back here once.
        auto& self = static_cast<juce::AudioProcessorParameter&> (*this);
        const float canonical = on ? 1.0f : 0.0f;
        if (self.getValue() != canonical)
        {
            self.setValue (canonical);
            mark();
        }
    }

private:
    // On from one half up, as the framework's switch reads its value.
    const juce::NormalisableRange<float> range = watchingRange (1.0f, [] (float v) { return std::floor (v + 0.5f); });
};

class ModelParameter : public juce::AudioParameterChoice, public StrayValueFlag
{
public:
    using AudioParameterChoice::AudioParameterChoice;

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return range; }

    // Hosts ask for the text of any value (to label an automation curve, say);
    // that is no value handed to the parameter, so it bypasses the range.
    juce::String getText (float v, int) const override
    {
        return choices[juce::roundToInt (juce::jlimit (0.0f, 1.0f, v) * (float) (choices.size() - 1))];
    }

private:
    const juce::NormalisableRange<float> range =
        watchingRange (parameterTable[vorlen::parameterIndex (ParamID::model)].maximum,
                       [] (float v) { return (float) juce::roundToInt (v); });
};

// The play head's answer for the block as plain values, unchecked: the engine
// checks them before the tempo lock uses them. Read once per block, as a host
// reports its transport for the block's first sample.
HostTransport transportOf (juce::AudioPlayHead* playHead) noexcept
{
    HostTransport t;
    if (playHead == nullptr)
        return t;
    if (const auto position = playHead->getPosition())
    {
        if (const auto bpm = position->getBpm())
        {
            t.hasTempo = true;
            t.bpm = *bpm;
        }
        if (const auto ppq = position->getPpqPosition())
        {
            t.hasBeat = true;
            t.ppq = *ppq;
        }
        t.playing = position->getIsPlaying();
    }
    return t;
}
} // namespace

VorlenProcessor::VorlenProcessor() : VorlenProcessor (EngineParameters {}) {}

VorlenProcessor::VorlenProcessor (const EngineParameters& engineValues)
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", createParameters()),
      engine (engineValues.on != nullptr ? engineValues : engineParameters())
{
    syncValue = parameters.getRawParameterValue (ParamID::sync);

    size_t next = 0;
    for (const auto& row : parameterTable)
        if (row.kind != ParameterKind::number)
        {
            auto* p = parameters.getParameter (row.id);
            auto* flag = dynamic_cast<StrayValueFlag*> (p);
            jassert (flag != nullptr);
            positioned[next++] = { p, &flag->unreported() };
        }

    // The state tree's flush timer: nothing here listens to the tree (a saved
    // state flushes it itself), and a timer per instance would wake an idle
    // session several times a second. Its base class is private, hence the cast.
    ((juce::Timer&) parameters).stopTimer();
}

EngineParameters VorlenProcessor::engineParameters()
{
    std::array<std::atomic<float>*, numParameters> values {};
    for (size_t i = 0; i < numParameters; ++i)
        values[i] = parameters.getRawParameterValue (parameterTable[i].id);
    return engineParametersOf (values.data());
}

juce::AudioProcessorValueTreeState::ParameterLayout VorlenProcessor::createParameters()
{
    using namespace juce;

    const auto percent = AudioParameterFloatAttributes()
                             .withStringFromValueFunction ([] (float v, int) { return percentText (v); })
                             .withValueFromStringFunction ([] (const String& t) { return percentValue (t); });

    const auto speed = AudioParameterFloatAttributes()
                           .withStringFromValueFunction ([this] (float v, int) { return speedText (v, syncValue); })
                           .withValueFromStringFunction ([this] (const String& t) { return speedValue (t, syncValue); });

    AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& row : parameterTable)
    {
        const ParameterID id { row.id, row.versionHint };
        switch (row.kind)
        {
            case ParameterKind::toggle:
                layout.add (std::make_unique<SwitchParameter> (id, row.name, row.defaultValue > 0.5f));
                break;
            case ParameterKind::choice:
                jassert (row.text == ParameterText::modelName);
                layout.add (std::make_unique<ModelParameter> (id, row.name, modelNames(), (int) row.defaultValue));
                break;
            case ParameterKind::number:
                layout.add (std::make_unique<AudioParameterFloat> (
                    id, row.name, NormalisableRange<float> (row.minimum, row.maximum, row.step, 1.0f, false),
                    row.defaultValue, row.text == ParameterText::speed ? speed : percent));
                break;
        }
    }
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
    preparedRate = sampleRate;
    preparedBlockSize = maximumExpectedSamplesPerBlock;
    startState.store (prepared);
}

void VorlenProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The same rate and block size as before: preparing again allocates nothing.
    if (startState.load (std::memory_order_relaxed) != running && startState.exchange (running) == restoredBeforeStart)
        engine.prepare (preparedRate, preparedBlockSize);

    engine.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(),
                    transportOf (getPlayHead()), screenActive.load());

    // The value each report carries is read here, as it is handed on; this one
    // thread is the only one that reports, so a report can never overtake a
    // newer one, and a restore's positions are reported after its values.
    if (reportsThroughListeners)
        takePositionReports ([] (juce::RangedAudioParameter& p, float value) {
            p.sendValueChangedMessageToListeners (value);
            return true;
        });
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
    return createProcessorEditor (*this);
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

juce::ValueTree VorlenProcessor::stateTree()
{
    auto state = parameters.copyState();
    state.setProperty ("EditorW", editorWidth.load(), nullptr);
    state.setProperty ("EditorH", editorHeight.load(), nullptr);
    return state;
}

void VorlenProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = stateTree().createXml())
        copyXmlToBinary (*xml, destData);
}

void VorlenProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's XML reader overruns, hangs or recurses without bound on
    // crafted text, so the block is read here and only a block of the shape
    // this product writes is accepted.
    auto xml = state::parseBlock (data, sizeInBytes > 0 ? (size_t) sizeInBytes : 0);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    // A value that is not a finite number would be limited into range by the
    // framework and land on an arbitrary end, or read with undefined behaviour;
    // dropping it returns the parameter to its default.
    for (auto* child : xml->getChildIterator())
    {
        float value = 0.0f;
        if (child->hasAttribute ("value") && ! state::readFiniteValue (child->getStringAttribute ("value"), value))
            child->removeAttribute ("value");
    }

    int w = 0, h = 0;
    if (state::readInteger (xml->getStringAttribute ("EditorW"), w)
        && state::readInteger (xml->getStringAttribute ("EditorH"), h)
        && w >= 300 && w <= 4000 && h >= 100 && h <= 4000)
    {
        editorWidth.store (w);
        editorHeight.store (h);
    }

    parameters.replaceState (juce::ValueTree::fromXml (*xml));

    // The framework sets and reports only the values whose stored value
    // changed, so a parameter a host moved without the state tree noticing
    // would keep the host's value, and a host would keep showing it. Set and
    // report every value.
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (parameters.getRawParameterValue (ranged->paramID)->load()));

    auto expected = (int) prepared;
    startState.compare_exchange_strong (expected, restoredBeforeStart);

    // Last, after every value is stored: the format's channel reports the
    // positions again, so one it reported from before this restore is always
    // followed by the restored one.
    for (auto& p : positioned)
        p.unreported->store (true);
}
} // namespace vorlen

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vorlen::VorlenProcessor();
}
