// The LV2 plug-in: the processor behind control ports, an optional atom port
// for the host's transport, the lv2:enabled bypass and state:interface, with
// the editor as an X11 UI that reaches the instance through instance-access.
//
// Every feature is optional. A headless instance starts no thread: the
// framework's messages wait in their queue until a window's idle callback
// pumps them.

#include "Lv2/Lv2Ports.h"
#include "Processor/VorlenProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cmath>
#include <cstring>

namespace juce
{
// The framework's own message dispatch for one pending message (juce_events).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace vorlen::lv2
{
namespace
{
// Runs without a block length from the host, and the most prepared for when
// a host announces more: longer runs are split.
constexpr int defaultMaxBlock = 4096;
constexpr int largestMaxBlock = 16384;

// Set while the host's value is being handed to a parameter on this thread,
// so the window does not send the host its own value back.
thread_local bool settingHostValue = false;

const void* findFeature (const LV2_Feature* const* features, const char* uri)
{
    if (features != nullptr)
        for (auto* const* f = features; *f != nullptr; ++f)
            if (std::strcmp ((*f)->URI, uri) == 0)
                return (*f)->data;
    return nullptr;
}

struct Urids
{
    LV2_URID atomBlank = 0, atomObject = 0, atomSequence = 0, atomFloat = 0, atomDouble = 0, atomInt = 0,
             atomLong = 0, atomString = 0, timePosition = 0, timeBar = 0, timeBarBeat = 0, timeBeat = 0,
             timeBeatsPerBar = 0, timeBeatsPerMinute = 0, timeSpeed = 0, timeFrame = 0, state = 0,
             maxBlockLength = 0, nominalBlockLength = 0;

    explicit Urids (const LV2_URID_Map* map)
    {
        if (map == nullptr)
            return;
        const auto m = [map] (const char* uri) { return map->map (map->handle, uri); };
        atomBlank = m (LV2_ATOM__Blank);
        atomObject = m (LV2_ATOM__Object);
        atomSequence = m (LV2_ATOM__Sequence);
        atomFloat = m (LV2_ATOM__Float);
        atomDouble = m (LV2_ATOM__Double);
        atomInt = m (LV2_ATOM__Int);
        atomLong = m (LV2_ATOM__Long);
        atomString = m (LV2_ATOM__String);
        timePosition = m (LV2_TIME__Position);
        timeBar = m (LV2_TIME__bar);
        timeBarBeat = m (LV2_TIME__barBeat);
        timeBeat = m (LV2_TIME__beat);
        timeBeatsPerBar = m (LV2_TIME__beatsPerBar);
        timeBeatsPerMinute = m (LV2_TIME__beatsPerMinute);
        timeSpeed = m (LV2_TIME__speed);
        timeFrame = m (LV2_TIME__frame);
        state = m (stateUri);
        maxBlockLength = m (LV2_BUF_SIZE__maxBlockLength);
        nominalBlockLength = m (LV2_BUF_SIZE__nominalBlockLength);
    }

    // A number atom of any of the four numeric types; false for anything else.
    bool readNumber (const LV2_Atom* atom, double& value) const noexcept
    {
        if (atom == nullptr)
            return false;
        double v = 0.0;
        if (atom->type == atomFloat && atom->size >= sizeof (float))
            v = reinterpret_cast<const LV2_Atom_Float*> (atom)->body;
        else if (atom->type == atomDouble && atom->size >= sizeof (double))
            v = reinterpret_cast<const LV2_Atom_Double*> (atom)->body;
        else if (atom->type == atomInt && atom->size >= sizeof (int32_t))
            v = reinterpret_cast<const LV2_Atom_Int*> (atom)->body;
        else if (atom->type == atomLong && atom->size >= sizeof (int64_t))
            v = (double) reinterpret_cast<const LV2_Atom_Long*> (atom)->body;
        else
            return false;
        if (! std::isfinite (v))
            return false;
        value = v;
        return true;
    }
};

// The host's transport as the processor's play head: known once a
// time:Position arrived, then moved on with the audio while it rolls.
class HostTransport : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! known)
            return {};
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (speed != 0.0);
        info.setTimeInSamples (frame);
        return info;
    }

    void forget() noexcept { known = false; }

    void read (const LV2_Atom_Object* object, const Urids& u) noexcept
    {
        const LV2_Atom *bar = nullptr, *barBeat = nullptr, *beat = nullptr, *beatsPerBar = nullptr,
                       *beatsPerMinute = nullptr, *newSpeed = nullptr, *newFrame = nullptr;
        lv2_atom_object_get (object, u.timeBar, &bar, u.timeBarBeat, &barBeat, u.timeBeat, &beat,
                             u.timeBeatsPerBar, &beatsPerBar, u.timeBeatsPerMinute, &beatsPerMinute,
                             u.timeSpeed, &newSpeed, u.timeFrame, &newFrame, 0);
        double v = 0.0;
        if (u.readNumber (beatsPerMinute, v) && v > 0.0)
            bpm = v;
        if (u.readNumber (newSpeed, v))
            speed = v;
        if (u.readNumber (newFrame, v))
            frame = (juce::int64) v;

        double b = 0.0, inBar = 0.0, perBar = 4.0;
        if (u.readNumber (beat, b))
            ppq = b;
        else if (u.readNumber (bar, b) && u.readNumber (barBeat, inBar))
            ppq = b * (u.readNumber (beatsPerBar, perBar) && perBar > 0.0 ? perBar : 4.0) + inBar;
        known = true;
    }

    void advance (int n, double sampleRate) noexcept
    {
        if (! known || speed == 0.0)
            return;
        ppq += n / sampleRate * bpm / 60.0 * speed;
        frame += (juce::int64) std::llround (n * speed);
    }

private:
    bool known = false;
    double bpm = 120.0, ppq = 0.0, speed = 0.0;
    juce::int64 frame = 0;
};

class Plugin
{
public:
    Plugin (double rate, const LV2_Feature* const* features)
        : sampleRate (rate > 0.0 && std::isfinite (rate) ? rate : 48000.0),
          map (static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map))),
          urids (map)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
        processor = std::make_unique<VorlenProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        // The parameter tree's timer only copies the values into the tree, which
        // a save does itself. Once a window has come and gone, nothing pumps
        // the framework's messages again, and that timer would go on queueing
        // them; stopped, no timer of the instance needs a message thread.
        // (The C cast reaches the tree's private timer base without changing the framework.)
        ((juce::Timer&) processor->parameters).stopTimer();

        ports = describeControlPorts (*processor);
        jassert (ports.size() == numParameterPorts);
        for (auto* p : processor->getParameters())
            parameters.push_back (dynamic_cast<juce::RangedAudioParameter*> (p));

        maxBlock = readMaxBlock (static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options)));
        for (auto& w : work)
            w.assign ((size_t) maxBlock, 0.0f);
        silence.assign ((size_t) maxBlock, 0.0f);
        processor->setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    }

    ~Plugin() { processor->setPlayHead (nullptr); }

    bool isValid() const noexcept { return ports.size() == numParameterPorts && parameters.size() == numParameterPorts; }

    void connect (uint32_t port, void* data) noexcept
    {
        if (port < numPorts)
            connections[port] = data;
    }

    void activate()
    {
        transport.forget();
        processor->setPlayHead (&transport);
        processor->setRateAndBufferSizeDetails (sampleRate, maxBlock);
        processor->prepareToPlay (sampleRate, maxBlock);
        firstRun = true;
    }

    void deactivate() { processor->releaseResources(); }

    void run (uint32_t numFrames) noexcept
    {
        readControlPorts();
        if (auto* latency = port (latencyPort))
            *latency = (float) processor->getLatencySamples();
        if (auto* freeWheel = port (freeWheelPort))
            processor->setNonRealtime (*freeWheel > 0.5f);

        // The enabled port off is the host's bypass; NaN counts as on.
        const auto* enabled = port (enabledPort);
        const bool bypassed = enabled != nullptr && *enabled < 0.5f;

        uint32_t done = 0;
        const auto* sequence = static_cast<const LV2_Atom_Sequence*> (connections[controlPort]);
        if (map != nullptr && sequence != nullptr && sequence->atom.type == urids.atomSequence
            && sequence->atom.size >= sizeof (LV2_Atom_Sequence_Body))
        {
            LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
            {
                if (event->body.type != urids.atomObject && event->body.type != urids.atomBlank)
                    continue;
                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
                if (object->body.otype != urids.timePosition)
                    continue;
                // The position holds from its frame on; frames out of order count as now.
                const auto at = (uint32_t) juce::jlimit<int64_t> (done, numFrames, event->time.frames);
                process (done, at, bypassed);
                done = at;
                transport.read (object, urids);
            }
        }
        process (done, numFrames, bypassed);
    }

    void store (LV2_State_Store_Function storeFn, LV2_State_Handle handle, const LV2_Feature* const* features,
                LV2_State_Status& status)
    {
        const Urids u (map != nullptr ? map : static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map)));
        if (u.state == 0)
        {
            status = LV2_STATE_ERR_NO_FEATURE;
            return;
        }
        juce::MemoryBlock block;
        processor->getStateInformation (block);
        // The same text and type as the 1.0 bundle, so either reads the other's sessions.
        const auto text = block.toBase64Encoding();
        status = storeFn (handle, u.state, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, u.atomString,
                          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    LV2_State_Status retrieve (LV2_State_Retrieve_Function retrieveFn, LV2_State_Handle handle,
                               const LV2_Feature* const* features)
    {
        const Urids u (map != nullptr ? map : static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map)));
        if (u.state == 0)
            return LV2_STATE_ERR_NO_FEATURE;

        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const auto* data = static_cast<const char*> (retrieveFn (handle, u.state, &size, &type, &flags));
        if (data == nullptr)
            return LV2_STATE_ERR_NO_PROPERTY;
        if (type != u.atomString)
            return LV2_STATE_ERR_BAD_TYPE;

        // The text may or may not count its terminating zero.
        const size_t length = strnlen (data, size);
        if (length == 0 || ! juce::CharPointer_ASCII::isValidString (data, (int) std::min<size_t> (length, 1 << 30)))
            return LV2_STATE_ERR_UNKNOWN;
        juce::MemoryBlock block;
        if (! block.fromBase64Encoding (juce::String (data, length)))
            return LV2_STATE_ERR_UNKNOWN;

        processor->setStateInformation (block.getData(), (int) block.getSize());
        // The host set the ports before the state and they agree; a port
        // moves the parameter again only when the host changes it.
        adoptPorts.store (true);
        restores.fetch_add (1);
        return LV2_STATE_SUCCESS;
    }

    // Counts restores, so an open window can tell the host the restored values
    // (a 1.0 session holds them only in its block, not as port values).
    int getRestoreCount() const noexcept { return restores.load(); }

    VorlenProcessor& getProcessor() noexcept { return *processor; }
    const std::vector<ControlPortInfo>& getPorts() const noexcept { return ports; }
    juce::RangedAudioParameter& parameter (size_t i) noexcept { return *parameters[i]; }

private:
    float* port (uint32_t index) const noexcept { return static_cast<float*> (connections[index]); }

    int readMaxBlock (const LV2_Options_Option* options) const noexcept
    {
        int length = 0;
        if (options != nullptr && map != nullptr)
            for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
                if ((o->key == urids.maxBlockLength || (length == 0 && o->key == urids.nominalBlockLength))
                    && o->value != nullptr)
                {
                    if (o->type == urids.atomInt && o->size == sizeof (int32_t))
                        length = *static_cast<const int32_t*> (o->value);
                    else if (o->type == urids.atomLong && o->size == sizeof (int64_t))
                        length = (int) juce::jlimit<int64_t> (0, largestMaxBlock, *static_cast<const int64_t*> (o->value));
                }
        return length > 0 ? std::min (length, largestMaxBlock) : defaultMaxBlock;
    }

    // Each parameter follows its port when the host changes the port's value.
    // The first run after activate starts from the ports' values with no glide.
    void readControlPorts() noexcept
    {
        const bool adopt = adoptPorts.exchange (false);
        const juce::ScopedValueSetter<bool> fromHost (settingHostValue, true);
        for (size_t i = 0; i < numParameterPorts; ++i)
        {
            const auto* value = port (firstParameter + (uint32_t) i);
            if (value == nullptr)
                continue;
            const float v = *value;
            const bool changed = std::memcmp (&v, &lastPortValue[i], sizeof v) != 0;
            lastPortValue[i] = v;
            if (adopt || (! changed && ! firstRun))
                continue;

            auto& p = *parameters[i];
            const float current = p.convertFrom0to1 (p.getValue());
            const float normalised = p.convertTo0to1 (sanitisePortValue (ports[i], v, current));
            if (normalised != p.getValue())
                p.setValueNotifyingHost (normalised);
        }
        if (firstRun)
        {
            // Preparing again with the same sizes allocates nothing; it sets
            // the engine's smoothing and switches to the values just read.
            processor->prepareToPlay (sampleRate, maxBlock);
            firstRun = false;
        }
    }

    void process (uint32_t from, uint32_t to, bool bypassed) noexcept
    {
        const float* in[2] = { static_cast<const float*> (connections[audioInL]), static_cast<const float*> (connections[audioInR]) };
        float* out[2] = { port (audioOutL), port (audioOutR) };
        // LV2 has no channel negotiation; a host that leaves the right channel
        // unconnected on both sides gets the effect in mono.
        const int channels = in[1] == nullptr && out[1] == nullptr ? 1 : 2;

        juce::MidiBuffer midi;
        while (from < to)
        {
            const int n = (int) std::min<uint32_t> (to - from, (uint32_t) maxBlock);
            float* chans[2] = { work[0].data(), work[1].data() };
            for (int c = 0; c < channels; ++c)
                std::memcpy (chans[c], in[c] != nullptr ? in[c] + from : silence.data(), (size_t) n * sizeof (float));

            juce::AudioBuffer<float> buffer (chans, channels, n);
            if (bypassed)
                processor->processBlockBypassed (buffer, midi);
            else
                processor->processBlock (buffer, midi);

            for (int c = 0; c < channels; ++c)
                if (out[c] != nullptr)
                    std::memcpy (out[c] + from, chans[c], (size_t) n * sizeof (float));
            transport.advance (n, sampleRate);
            from += (uint32_t) n;
        }
    }

    double sampleRate;
    const LV2_URID_Map* map;
    Urids urids;
    std::unique_ptr<VorlenProcessor> processor;
    std::vector<ControlPortInfo> ports;
    std::vector<juce::RangedAudioParameter*> parameters;
    std::array<void*, numPorts> connections {};
    std::array<float, numParameterPorts> lastPortValue {};
    std::array<std::vector<float>, 2> work;
    std::vector<float> silence;
    int maxBlock = defaultMaxBlock;
    bool firstRun = true;
    std::atomic<bool> adoptPorts { false };
    std::atomic<int> restores { 0 };
    HostTransport transport;
};

//==============================================================================
// The window, inside the host's parent window.
class Ui : private juce::AudioProcessorListener, private juce::ComponentListener
{
public:
    Ui (Plugin& p, LV2UI_Write_Function writeFn, LV2UI_Controller c, void* parent, const LV2UI_Resize* r)
        : plugin (p), write (writeFn), controller (c), resize (r), restoresSeen (p.getRestoreCount())
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        auto& processor = plugin.getProcessor();
        editor.reset (processor.createEditorIfNeeded());
        if (editor == nullptr)
            return;
        editor->setVisible (false);
        editor->addToDesktop (0, parent);
        editor->setVisible (true);
        editor->addComponentListener (this);
        processor.addListener (this);
        reportSize();
    }

    ~Ui() override
    {
        if (editor == nullptr)
            return;
        plugin.getProcessor().removeListener (this);
        editor->removeComponentListener (this);
        plugin.getProcessor().editorBeingDeleted (editor.get());
        editor.reset();
    }

    bool isValid() const noexcept { return editor != nullptr; }
    LV2UI_Widget widget() const noexcept { return (LV2UI_Widget) editor->getWindowHandle(); }

    void portEvent (uint32_t index, uint32_t size, uint32_t format, const void* buffer)
    {
        if (format != 0 || size != sizeof (float) || buffer == nullptr || index < firstParameter
            || index >= firstParameter + numParameterPorts)
            return;
        const auto i = (size_t) (index - firstParameter);
        auto& p = plugin.parameter (i);
        float v = 0.0f;
        std::memcpy (&v, buffer, sizeof v);
        const float normalised = p.convertTo0to1 (sanitisePortValue (plugin.getPorts()[i], v, p.convertFrom0to1 (p.getValue())));
        if (normalised != p.getValue())
        {
            const juce::ScopedValueSetter<bool> fromHost (settingHostValue, true);
            p.setValueNotifyingHost (normalised);
        }
    }

    int idle()
    {
        // After a restore the host hears every value, so its controls show the session's.
        if (const int restores = plugin.getRestoreCount(); restores != restoresSeen)
        {
            restoresSeen = restores;
            for (size_t i = 0; i < numParameterPorts; ++i)
            {
                auto& p = plugin.parameter (i);
                const float plain = p.convertFrom0to1 (p.getValue());
                write (controller, firstParameter + (uint32_t) i, sizeof (float), 0, &plain);
            }
        }

        // The framework's messages (timers, repaints, X events) for the window.
        for (int i = 0; i < 256 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
        return 0;
    }

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        // Only the window's own moves go to the host; the host's values came from it.
        if (settingHostValue || index < 0 || index >= (int) numParameterPorts
            || ! juce::MessageManager::existsAndIsCurrentThread())
            return;
        auto& p = plugin.parameter ((size_t) index);
        const float plain = p.convertFrom0to1 (p.getValue());
        write (controller, firstParameter + (uint32_t) index, sizeof (float), 0, &plain);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            reportSize();
    }

    void reportSize()
    {
        if (resize != nullptr && resize->ui_resize != nullptr)
            resize->ui_resize (resize->handle, editor->getWidth(), editor->getHeight());
    }

    juce::ScopedJuceInitialiser_GUI framework;
    Plugin& plugin;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Resize* resize;
    int restoresSeen;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

// The instance with the framework kept initialised for as long as it lives:
// a message queue with no thread, which a window's idle callback pumps.
struct Instance
{
    Instance (double rate, const LV2_Feature* const* features) : plugin (rate, features) {}
    juce::ScopedJuceInitialiser_GUI framework;
    Plugin plugin;
};

Plugin& pluginOf (LV2_Handle h) { return static_cast<Instance*> (h)->plugin; }

LV2_Handle instantiate (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    try
    {
        auto instance = std::make_unique<Instance> (rate, features);
        return instance->plugin.isValid() ? instance.release() : nullptr;
    }
    catch (...)
    {
        return nullptr;
    }
}

LV2_State_Status stateSave (LV2_Handle h, LV2_State_Store_Function storeFn, LV2_State_Handle handle, uint32_t,
                            const LV2_Feature* const* features)
{
    try
    {
        auto status = LV2_STATE_ERR_UNKNOWN;
        pluginOf (h).store (storeFn, handle, features, status);
        return status;
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status stateRestore (LV2_Handle h, LV2_State_Retrieve_Function retrieveFn, LV2_State_Handle handle, uint32_t,
                               const LV2_Feature* const* features)
{
    try
    {
        return pluginOf (h).retrieve (retrieveFn, handle, features);
    }
    catch (...)
    {
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const LV2_State_Interface stateInterface { stateSave, stateRestore };

const LV2_Descriptor descriptor {
    pluginUri,
    instantiate,
    [] (LV2_Handle h, uint32_t port, void* data) { pluginOf (h).connect (port, data); },
    [] (LV2_Handle h) { pluginOf (h).activate(); },
    [] (LV2_Handle h, uint32_t n) { pluginOf (h).run (n); },
    [] (LV2_Handle h) { pluginOf (h).deactivate(); },
    [] (LV2_Handle h) { delete static_cast<Instance*> (h); },
    [] (const char* uri) -> const void* { return std::strcmp (uri, LV2_STATE__interface) == 0 ? &stateInterface : nullptr; }
};

//==============================================================================
LV2UI_Handle uiInstantiate (const LV2UI_Descriptor*, const char* uri, const char*, LV2UI_Write_Function write,
                            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    auto* parent = const_cast<void*> (findFeature (features, LV2_UI__parent));
    auto* instance = static_cast<Instance*> (const_cast<void*> (findFeature (features, LV2_INSTANCE_ACCESS_URI)));
    // The window is the instance's own editor: no window without the instance.
    if (uri == nullptr || std::strcmp (uri, pluginUri) != 0 || parent == nullptr || instance == nullptr
        || write == nullptr || widget == nullptr)
        return nullptr;
    try
    {
        auto ui = std::make_unique<Ui> (instance->plugin, write, controller, parent,
                                        static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize)));
        if (! ui->isValid())
            return nullptr;
        *widget = ui->widget();
        return ui.release();
    }
    catch (...)
    {
        return nullptr;
    }
}

const LV2UI_Idle_Interface idleInterface { [] (LV2UI_Handle h) { return static_cast<Ui*> (h)->idle(); } };

const LV2UI_Descriptor uiDescriptor {
    uiUri,
    uiInstantiate,
    [] (LV2UI_Handle h) { delete static_cast<Ui*> (h); },
    [] (LV2UI_Handle h, uint32_t index, uint32_t size, uint32_t format, const void* buffer) {
        static_cast<Ui*> (h)->portEvent (index, size, format, buffer);
    },
    [] (const char* uri) -> const void* { return std::strcmp (uri, LV2_UI__idleInterface) == 0 ? &idleInterface : nullptr; }
};
} // namespace
} // namespace vorlen::lv2

extern "C"
{
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &vorlen::lv2::descriptor : nullptr;
}

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return index == 0 ? &vorlen::lv2::uiDescriptor : nullptr;
}
}
