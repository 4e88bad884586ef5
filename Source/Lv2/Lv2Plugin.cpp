// The LV2 plug-in: the processor behind control ports, an optional atom port
// for the host's transport, the lv2:enabled bypass and state:interface, with
// the editor as an X11 UI that reaches the instance through instance-access.
//
// Every feature is optional. A headless instance starts no thread: the
// framework's messages wait in their queue until a window's idle callback
// pumps them.
//
// Threads. run() never reaches the framework's parameters, whose changes take
// locks and post messages: it writes each port value the host changed, made
// a value the parameter can hold, into an atomic the engine reads (the
// processor's engine is built on these atomics), and marks it in a mask. Off
// the audio thread the parameters, and through them the window and the saved
// state, catch up with that mask: in the window's idle callback and before a
// save, flagged so the change goes neither back to the atomics nor to the host.
// Changes made elsewhere (a knob in the window, a restore) reach the atomics
// through a parameter listener; the window's own are queued for the host and
// sent from idle, outside every lock of the framework. One mutex keeps a
// restore, a save and those catch-ups apart; the audio thread never takes it.

#include "Lv2/FrameworkHold.h"
#include "Lv2/Lv2Ports.h"
#include "Processor/VorlenProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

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

constexpr uint32_t allParameters = (1u << numParameterPorts) - 1;
constexpr uint32_t bitOf (size_t parameter) noexcept { return 1u << parameter; }

// A saved state is a block of a few hundred bytes; a text that claims more than
// this is not one of ours.
constexpr size_t largestStateBytes = 1 << 20;

// Set while a value that came from the host (a port's, or one run() applied)
// is handed to a parameter on this thread: it goes neither back into the
// engine's values nor to the host. Never read on the audio thread (the first
// touch of a module's thread-local there would allocate).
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
             atomLong = 0, atomString = 0, atomFrameTime = 0, timePosition = 0, timeBar = 0, timeBarBeat = 0,
             timeBeat = 0, timeBeatsPerBar = 0, timeBeatsPerMinute = 0, timeSpeed = 0, timeFrame = 0, state = 0,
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
        atomFrameTime = m (LV2_ATOM__frameTime);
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

    // A finite number atom of any of the four numeric types, its body within
    // the atom's size; false for anything else.
    bool readNumber (const LV2_Atom* atom, double& value) const noexcept
    {
        if (atom == nullptr)
            return false;
        const auto* body = reinterpret_cast<const char*> (atom + 1);
        double v = 0.0;
        if (atom->type == atomFloat && atom->size >= sizeof (float))
            v = read<float> (body);
        else if (atom->type == atomDouble && atom->size >= sizeof (double))
            v = read<double> (body);
        else if (atom->type == atomInt && atom->size >= sizeof (int32_t))
            v = read<int32_t> (body);
        else if (atom->type == atomLong && atom->size >= sizeof (int64_t))
            v = (double) read<int64_t> (body);
        else
            return false;
        if (! std::isfinite (v))
            return false;
        value = v;
        return true;
    }

    template <typename T>
    static T read (const char* at) noexcept
    {
        T v;
        std::memcpy (&v, at, sizeof v);
        return v;
    }
};

//==============================================================================
// Atoms read within the bytes the host filled in. The host sets an input
// sequence's atom.size to what it wrote; nothing else tells the plug-in how
// large the connected buffer is, so that size is the bound for every event,
// and each event's body and each property's value must lie inside its parent.
inline size_t padded (size_t size) noexcept { return (size + 7) & ~(size_t) 7; }

// Calls `fn` for each event that lies whole inside the sequence, in order, and
// stops at the first that does not.
template <typename Fn>
void forEachEvent (const LV2_Atom_Sequence& sequence, Fn&& fn) noexcept
{
    if (sequence.atom.size < sizeof (LV2_Atom_Sequence_Body))
        return;
    const auto* at = reinterpret_cast<const uint8_t*> (&sequence.body) + sizeof (LV2_Atom_Sequence_Body);
    const auto* end = reinterpret_cast<const uint8_t*> (&sequence.body) + sequence.atom.size;
    while ((size_t) (end - at) >= sizeof (LV2_Atom_Event))
    {
        const auto& event = *reinterpret_cast<const LV2_Atom_Event*> (at);
        const size_t room = (size_t) (end - at) - sizeof (LV2_Atom_Event);
        if (event.body.size > room)
            return;
        fn (event);
        const size_t step = padded (sizeof (LV2_Atom_Event) + event.body.size);
        if (step >= (size_t) (end - at))
            return;
        at += step;
    }
}

// The values a time:Position object carries.
struct PositionValues
{
    const LV2_Atom *bar = nullptr, *barBeat = nullptr, *beat = nullptr, *beatsPerBar = nullptr,
                   *beatsPerMinute = nullptr, *speed = nullptr, *frame = nullptr;
};

// Reads a time:Position from an event's body: an object whose header fits,
// of the right type, with every property and its value inside the object.
// Anything malformed gives false, and none of it is used.
bool readPosition (const LV2_Atom& body, const Urids& u, PositionValues& values) noexcept
{
    if ((body.type != u.atomObject && body.type != u.atomBlank) || body.size < sizeof (LV2_Atom_Object_Body))
        return false;
    const auto& object = *reinterpret_cast<const LV2_Atom_Object*> (&body);
    if (object.body.otype != u.timePosition)
        return false;

    PositionValues found;
    const auto* at = reinterpret_cast<const uint8_t*> (&object.body) + sizeof (LV2_Atom_Object_Body);
    const auto* end = reinterpret_cast<const uint8_t*> (&object.body) + body.size;
    while (at < end)
    {
        if ((size_t) (end - at) < sizeof (LV2_Atom_Property_Body))
            return false;
        const auto& property = *reinterpret_cast<const LV2_Atom_Property_Body*> (at);
        if (property.value.size > (size_t) (end - at) - sizeof (LV2_Atom_Property_Body))
            return false;
        // The first value of each key counts, as lv2_atom_object_get reads them.
        const std::pair<LV2_URID, const LV2_Atom**> slots[] = {
            { u.timeBar, &found.bar }, { u.timeBarBeat, &found.barBeat }, { u.timeBeat, &found.beat },
            { u.timeBeatsPerBar, &found.beatsPerBar }, { u.timeBeatsPerMinute, &found.beatsPerMinute },
            { u.timeSpeed, &found.speed }, { u.timeFrame, &found.frame }
        };
        for (const auto& [key, slot] : slots)
            if (property.key == key && *slot == nullptr)
                *slot = &property.value;
        const size_t step = padded (sizeof (LV2_Atom_Property_Body) + property.value.size);
        if (step >= (size_t) (end - at))
            break;
        at += step;
    }
    values = found;
    return true;
}

//==============================================================================
// The host's transport as the processor's play head: known once a
// time:Position arrived, then moved on with the audio while it rolls. Every
// value it hands on is finite; a beat position beyond what a session can hold
// (or one that would leave the finite numbers) is left out until the host
// sends a new one.
class HostTransport : public juce::AudioPlayHead
{
public:
    static constexpr double largestBeat = 1.0e9;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! known)
            return {};
        PositionInfo info;
        info.setBpm (bpm);
        if (std::abs (ppq) <= largestBeat)
            info.setPpqPosition (ppq);
        info.setIsPlaying (speed != 0.0);
        info.setTimeInSamples (frame);
        return info;
    }

    void forget() noexcept { known = false; }

    void read (const PositionValues& p, const Urids& u) noexcept
    {
        double v = 0.0;
        if (u.readNumber (p.beatsPerMinute, v) && v > 0.0)
            bpm = v;
        if (u.readNumber (p.speed, v))
            speed = v;
        if (u.readNumber (p.frame, v))
            frame = toFrame (v);

        double b = 0.0, inBar = 0.0, perBar = 4.0;
        if (u.readNumber (p.beat, b))
            ppq = b;
        else if (u.readNumber (p.bar, b) && u.readNumber (p.barBeat, inBar))
            ppq = b * (u.readNumber (p.beatsPerBar, perBar) && perBar > 0.0 ? perBar : 4.0) + inBar;
        if (! std::isfinite (ppq))
            ppq = std::numeric_limits<double>::max(); // out of range: no position
        known = true;
    }

    void advance (int n, double sampleRate) noexcept
    {
        if (! known || speed == 0.0)
            return;
        const double next = ppq + n / sampleRate * bpm / 60.0 * speed;
        ppq = std::isfinite (next) ? next : std::numeric_limits<double>::max();

        const double step = n * speed;
        if (std::abs (step) < frameLimit)
        {
            if (__builtin_add_overflow (frame, (juce::int64) std::llround (step), &frame))
                frame = step > 0.0 ? (juce::int64) frameLimit : -(juce::int64) frameLimit;
        }
        else
        {
            frame = toFrame (step);
        }
    }

private:
    // The frame a finite number of samples stands for, limited to what the
    // 64-bit position can hold (converting a larger double is undefined).
    static constexpr double frameLimit = 9.0e18;
    static juce::int64 toFrame (double v) noexcept
    {
        if (! (v < frameLimit))
            return (juce::int64) frameLimit;
        if (! (v > -frameLimit))
            return -(juce::int64) frameLimit;
        return (juce::int64) v;
    }

    bool known = false;
    double bpm = 120.0, ppq = 0.0, speed = 0.0;
    juce::int64 frame = 0;
};

//==============================================================================
// The framework's base64 form of a state block, as the 1.0 bundle wrote it:
// "<size>.<six bits per character, lowest first>". Read here rather than by
// the framework, whose reader takes any size it is given (a negative one
// becomes a huge allocation) and overflows on long numbers: only the exact
// form the writer makes, of a size a state can have, is accepted.
bool decodeStateText (const char* text, size_t length, juce::MemoryBlock& block)
{
    static constexpr char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    size_t at = 0, size = 0;
    while (at < length && text[at] >= '0' && text[at] <= '9' && size <= largestStateBytes)
        size = size * 10 + (size_t) (text[at++] - '0');
    if (at == 0 || at >= length || text[at] != '.' || size == 0 || size > largestStateBytes)
        return false;
    ++at;
    if (length - at != (size * 8 + 5) / 6)
        return false;

    block.setSize (size, true);
    auto* bytes = static_cast<uint8_t*> (block.getData());
    uint32_t bits = 0;
    int numBits = 0;
    size_t written = 0;
    for (; at < length; ++at)
    {
        const auto* found = std::strchr (alphabet, text[at]);
        if (text[at] == 0 || found == nullptr)
            return false;
        bits |= (uint32_t) (found - alphabet) << numBits;
        numBits += 6;
        if (numBits >= 8)
        {
            if (written < size)
                bytes[written++] = (uint8_t) bits;
            bits >>= 8;
            numBits -= 8;
        }
    }
    return written == size;
}

//==============================================================================
class Plugin final : private juce::AudioProcessorListener
{
public:
    Plugin (double rate, const LV2_Feature* const* features)
        : sampleRate (rate > 0.0 && std::isfinite (rate) ? rate : 48000.0),
          map (static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map))),
          urids (map)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
        std::array<std::atomic<float>*, numParameterPorts> values {};
        for (size_t i = 0; i < numParameterPorts; ++i)
            values[i] = &engineValues[i];
        processor = std::make_unique<VorlenProcessor> (engineParametersOf (values.data()));
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        // The parameter tree's timer only copies the values into the tree, which
        // a save does itself. Once a window has come and gone, nothing pumps
        // the framework's messages again, and that timer would go on queueing
        // them; stopped, no timer of the instance needs a message thread.
        // (The C cast reaches the tree's private timer base without changing the framework.)
        ((juce::Timer&) processor->parameters).stopTimer();

        ports = describeControlPorts();
        for (auto* p : processor->getParameters())
            parameters.push_back (dynamic_cast<juce::RangedAudioParameter*> (p));
        if (! isValid())
            return;
        // The engine starts from the parameters' own values, their defaults.
        for (size_t i = 0; i < numParameterPorts; ++i)
            engineValues[i].store (plainValue (i));
        processor->addListener (this);

        maxBlock = readMaxBlock (static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options)));
        for (auto& w : work)
            w.assign ((size_t) maxBlock, 0.0f);
        silence.assign ((size_t) maxBlock, 0.0f);
        processor->setPlayConfigDetails (2, 2, sampleRate, maxBlock);
    }

    ~Plugin() override
    {
        processor->removeListener (this);
        processor->setPlayHead (nullptr);
    }

    bool isValid() const noexcept
    {
        if (ports.size() != numParameterPorts || parameters.size() != numParameterPorts)
            return false;
        for (size_t i = 0; i < numParameterPorts; ++i)
            if (parameters[i] == nullptr || parameters[i]->paramID != parameterTable[i].id)
                return false;
        return true;
    }

    void connect (uint32_t port, void* data) noexcept
    {
        if (port < numPorts)
            connections[port] = data;
    }

    void activate() noexcept
    {
        // Preparing allocates; a host's activate cannot be told it failed, so a
        // failure leaves the instance silent instead.
        prepared = false;
        try
        {
            transport.forget();
            processor->setPlayHead (&transport);
            processor->setRateAndBufferSizeDetails (sampleRate, maxBlock);
            processor->prepareToPlay (sampleRate, maxBlock);
            prepared = true;
        }
        catch (...)
        {
        }
        firstRun = true;
    }

    void deactivate() noexcept { processor->releaseResources(); }

    void run (uint32_t numFrames) noexcept
    {
        if (! prepared)
        {
            for (auto index : { audioOutL, audioOutR })
                if (auto* out = port (index))
                    std::fill (out, out + numFrames, 0.0f);
            return;
        }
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
            // Frames, unless the host stamps its events in another unit: then they count as now.
            const bool inFrames = sequence->body.unit == 0 || sequence->body.unit == urids.atomFrameTime;
            forEachEvent (*sequence, [&] (const LV2_Atom_Event& event) {
                PositionValues position;
                if (! readPosition (event.body, urids, position))
                    return;
                // The position holds from its frame on; frames out of order count as now.
                const auto at = inFrames ? (uint32_t) juce::jlimit<int64_t> (done, numFrames, event.time.frames) : done;
                process (done, at, bypassed);
                done = at;
                transport.read (position, urids);
            });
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
        {
            // What plays is what is saved, window or not.
            const std::lock_guard<std::mutex> lock (frameworkSide);
            catchUpLocked();
            processor->getStateInformation (block);
        }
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
        juce::MemoryBlock block;
        if (! decodeStateText (data, strnlen (data, size), block))
            return LV2_STATE_ERR_UNKNOWN;

        const std::lock_guard<std::mutex> lock (frameworkSide);
        processor->setStateInformation (block.getData(), (int) block.getSize());
        // The engine plays the restored values, whichever way the processor set them.
        for (size_t i = 0; i < numParameterPorts; ++i)
            engineValues[i].store (plainValue (i));
        // The ports as they are now came with this state (a host sets them
        // before restoring, or leaves them alone): only a later change moves a
        // parameter. A port not connected yet is taken as it is when first seen.
        // A restore never runs beside run(), so its port bookkeeping is safe here.
        for (size_t i = 0; i < numParameterPorts; ++i)
        {
            if (const auto* value = port (firstParameter + (uint32_t) i))
            {
                hostValues[i] = *value;
                seenPorts |= bitOf (i);
                adoptPorts &= ~bitOf (i);
            }
            else
            {
                seenPorts &= ~bitOf (i);
                adoptPorts |= bitOf (i);
            }
        }
        // An open window tells the host every value, so its controls show the
        // session's (a 1.0 session holds them only in its block).
        forHost.fetch_or (allParameters);
        return LV2_STATE_SUCCESS;
    }

    // Off the audio thread: the parameters take the values run() applied.
    void catchUp()
    {
        const std::lock_guard<std::mutex> lock (frameworkSide);
        catchUpLocked();
    }

    // A value from the host's port for the window: the parameter shows it; the
    // engine hears it from the port itself.
    void showHostValue (size_t i, float value)
    {
        const std::lock_guard<std::mutex> lock (frameworkSide);
        auto& p = *parameters[i];
        const float normalised = p.convertTo0to1 (sanitisePortValue (ports[i], value, plainValue (i)));
        if (normalised != p.getValue())
        {
            const juce::ScopedValueSetter<bool> fromHost (settingHostValue, true);
            p.setValueNotifyingHost (normalised);
        }
    }

    // The parameters changed since the last call whose values the host has not heard.
    uint32_t takeValuesForHost() noexcept { return forHost.exchange (0); }
    float plainValue (size_t i) const noexcept { return parameters[i]->convertFrom0to1 (parameters[i]->getValue()); }

    // One window per instance: it is the instance's one editor.
    bool claimWindow() noexcept { return ! windowOpen.exchange (true); }
    void releaseWindow() noexcept { windowOpen.store (false); }

    VorlenProcessor& getProcessor() noexcept { return *processor; }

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

    // The parameters follow their ports when the host changes a port's value,
    // and only then: a value a restore or the window set stays until the host
    // moves that port, across deactivate and activate too. The first run after
    // activate starts from the values it read, with no glide.
    void readControlPorts() noexcept
    {
        uint32_t applied = 0;
        for (size_t i = 0; i < numParameterPorts; ++i)
        {
            const auto* value = port (firstParameter + (uint32_t) i);
            if (value == nullptr)
                continue;
            const float v = *value;
            const auto bit = bitOf (i);
            const bool seen = (seenPorts & bit) != 0;
            if (seen && std::memcmp (&v, &hostValues[i], sizeof v) == 0)
                continue;
            hostValues[i] = v;
            seenPorts |= bit;
            if (! seen && (adoptPorts & bit) != 0)
            {
                adoptPorts &= ~bit;
                continue;
            }

            // The value the parameter would hold: limited, on a position, NaN keeping the current one.
            auto& p = *parameters[i];
            const float current = engineValues[i].load (std::memory_order_relaxed);
            const float clean = p.convertFrom0to1 (p.convertTo0to1 (sanitisePortValue (ports[i], v, current)));
            if (std::memcmp (&clean, &current, sizeof clean) != 0)
            {
                engineValues[i].store (clean);
                applied |= bit;
            }
        }
        if (applied != 0)
            toCatchUp.fetch_or (applied);
        if (firstRun)
        {
            // Preparing again with the same sizes allocates nothing; it sets
            // the engine's smoothing and switches to the values just read.
            processor->prepareToPlay (sampleRate, maxBlock);
            firstRun = false;
        }
    }

    // Under frameworkSide. A value run() writes meanwhile keeps its mark and
    // is taken by the next catch-up; the engine's values are only read here,
    // so the engine never goes back to an older one.
    void catchUpLocked()
    {
        const auto changed = toCatchUp.exchange (0);
        if (changed == 0)
            return;
        const juce::ScopedValueSetter<bool> fromHost (settingHostValue, true);
        for (size_t i = 0; i < numParameterPorts; ++i)
        {
            if ((changed & bitOf (i)) == 0)
                continue;
            auto& p = *parameters[i];
            const float normalised = p.convertTo0to1 (engineValues[i].load());
            if (normalised != p.getValue())
                p.setValueNotifyingHost (normalised);
        }
    }

    // A parameter changed off the audio thread: by the window, a restore, or a
    // catch-up (flagged). The first two reach the engine and the host.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        if (settingHostValue || index < 0 || index >= (int) numParameterPorts)
            return;
        engineValues[(size_t) index].store (plainValue ((size_t) index));
        forHost.fetch_or (bitOf ((size_t) index));
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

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
    // What the engine plays, by port: written by run() (the host's ports) and
    // by the listener (the window, a restore). Declared before the processor,
    // whose engine reads them.
    std::array<std::atomic<float>, numParameterPorts> engineValues {};
    std::unique_ptr<VorlenProcessor> processor;
    std::vector<ControlPortInfo> ports;
    std::vector<juce::RangedAudioParameter*> parameters;
    std::array<void*, numPorts> connections {};
    std::array<std::vector<float>, 2> work;
    std::vector<float> silence;
    int maxBlock = defaultMaxBlock;
    HostTransport transport;

    // The audio thread's own (a restore, which never runs beside run(), sets
    // them too): each port's value as last seen, which ports have been seen,
    // and which are to be taken as they are when first seen.
    std::array<float, numParameterPorts> hostValues {};
    uint32_t seenPorts = 0, adoptPorts = 0;
    bool firstRun = true, prepared = false;

    std::atomic<uint32_t> toCatchUp { 0 }; // ports run() applied that the parameters have not taken yet
    std::atomic<uint32_t> forHost { 0 };   // parameters changed here that the host has not heard
    std::atomic<bool> windowOpen { false };
    std::mutex frameworkSide;
};

// The instance with the framework kept initialised for as long as it lives:
// a message queue with no thread, which a window's idle callback pumps.
struct Instance
{
    Instance (double rate, const LV2_Feature* const* features) : plugin (rate, features) {}
    FrameworkHold framework;
    Plugin plugin;
};

//==============================================================================
// The window, inside the host's parent window, on the host's UI thread.
class Ui final : private juce::ComponentListener
{
public:
    Ui (Plugin& p, LV2UI_Write_Function writeFn, LV2UI_Controller c, void* parent, const LV2UI_Resize* r)
        : plugin (p), write (writeFn), controller (c), resize (r)
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        // What changed before the window opened is not sent now: the host's
        // controls already show the host's values.
        plugin.takeValuesForHost();
        plugin.catchUp();
        auto& processor = plugin.getProcessor();
        editor.reset (processor.createEditorIfNeeded());
        if (editor == nullptr)
            return;
        editor->setVisible (false);
        editor->addToDesktop (0, parent);
        editor->setVisible (true);
        editor->addComponentListener (this);
        reportSize();
    }

    ~Ui() override
    {
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            plugin.getProcessor().editorBeingDeleted (editor.get());
            editor.reset();
        }
        plugin.releaseWindow();
    }

    bool isValid() const noexcept { return editor != nullptr; }
    LV2UI_Widget widget() const noexcept { return (LV2UI_Widget) editor->getWindowHandle(); }

    void portEvent (uint32_t index, uint32_t size, uint32_t format, const void* buffer)
    {
        if (format != 0 || size != sizeof (float) || buffer == nullptr || index < firstParameter
            || index >= firstParameter + numParameterPorts)
            return;
        float v = 0.0f;
        std::memcpy (&v, buffer, sizeof v);
        plugin.showHostValue ((size_t) (index - firstParameter), v);
    }

    void idle()
    {
        // What run() applied reaches the parameters, and with them the knobs.
        plugin.catchUp();

        // The framework's messages (timers, repaints, X events) for the window.
        for (int i = 0; i < 256 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }

        // The values changed here (a knob, a restore) go to the host, outside
        // every lock: the host may take its own locks around run() in there.
        const auto changed = plugin.takeValuesForHost();
        for (size_t i = 0; i < numParameterPorts; ++i)
            if ((changed & bitOf (i)) != 0)
            {
                const float plain = plugin.plainValue (i);
                write (controller, firstParameter + (uint32_t) i, sizeof (float), 0, &plain);
            }
    }

private:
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

    FrameworkHold framework;
    Plugin& plugin;
    LV2UI_Write_Function write;
    LV2UI_Controller controller;
    const LV2UI_Resize* resize;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

//==============================================================================
// The entry points. The host calls them from C: nothing may throw out of them.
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

void cleanup (LV2_Handle h)
{
    try
    {
        delete static_cast<Instance*> (h);
    }
    catch (...)
    {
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
    cleanup,
    [] (const char* uri) -> const void* { return std::strcmp (uri, LV2_STATE__interface) == 0 ? &stateInterface : nullptr; }
};

//==============================================================================
LV2UI_Handle uiInstantiate (const LV2UI_Descriptor*, const char* uri, const char*, LV2UI_Write_Function write,
                            LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    auto* parent = const_cast<void*> (findFeature (features, LV2_UI__parent));
    auto* instance = static_cast<Instance*> (const_cast<void*> (findFeature (features, LV2_INSTANCE_ACCESS_URI)));
    // The window is the instance's own editor: no window without the instance,
    // and no second one on it.
    if (uri == nullptr || std::strcmp (uri, pluginUri) != 0 || parent == nullptr || instance == nullptr
        || write == nullptr || widget == nullptr || ! instance->plugin.claimWindow())
        return nullptr;
    try
    {
        auto ui = std::make_unique<Ui> (instance->plugin, write, controller, parent,
                                        static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize)));
        if (ui->isValid())
        {
            *widget = ui->widget();
            return ui.release();
        }
    }
    catch (...)
    {
    }
    instance->plugin.releaseWindow();
    return nullptr;
}

const LV2UI_Idle_Interface idleInterface { [] (LV2UI_Handle h) {
    try
    {
        static_cast<Ui*> (h)->idle();
    }
    catch (...)
    {
    }
    return 0;
} };

const LV2UI_Descriptor uiDescriptor {
    uiUri,
    uiInstantiate,
    [] (LV2UI_Handle h) {
        try
        {
            delete static_cast<Ui*> (h);
        }
        catch (...)
        {
        }
    },
    [] (LV2UI_Handle h, uint32_t index, uint32_t size, uint32_t format, const void* buffer) {
        try
        {
            static_cast<Ui*> (h)->portEvent (index, size, format, buffer);
        }
        catch (...)
        {
        }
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
