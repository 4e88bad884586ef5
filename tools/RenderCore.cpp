/*
 * Turns a command line into a rendered WAV file by driving a VorlenProcessor block by block, the
 * way a host would. parseArguments checks the text into Options without touching files; run then
 * loads the state, reads the input or builds the demo signal, has renderBuffer process the audio
 * in place, and writes the result. Errors in the helpers travel as thrown Failure objects and
 * become message text at the two entry points, while renderBuffer returns its error as a string.
 * Times stay TimePoints until the sample rate is known, so seconds become sample positions during
 * rendering.
 */
#include "RenderCore.h"

#include "Processor/PresetColumns.h"
#include "Processor/StateBlock.h"
#include "Processor/VorlenProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace vorlen::render
{
namespace
{
// Upper limit for --block and --max-block: 1048576 samples.
constexpr int maxBlockSize = 1 << 20;

// Internal exception that carries a finished message for the user. parseArguments and run catch
// it, so it does not reach their callers.
struct Failure
{
    juce::String message;
};

// Accepts text only if strtod consumes all of it after trimming, so "12abc" and "" give nullopt.
// The isfinite test is needed because strtod also reads "inf" and "nan".
std::optional<double> parseNumber (const juce::String& text)
{
    const auto s = text.trim().toStdString();
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    // strtod reports a value out of range only through errno and does not clear it on success, so
    // a stale ERANGE would reject a good number.
    errno = 0;
    const double v = std::strtod (s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || errno == ERANGE || ! std::isfinite (v))
        return std::nullopt;
    return v;
}

// Both limits are allowed values. The option name is passed along just to start the error message.
double numberIn (const juce::String& option, const juce::String& text, double lo, double hi)
{
    const auto v = parseNumber (text);
    if (! v)
        throw Failure { option + ": '" + text + "' is not a number" };
    if (*v < lo || *v > hi)
        throw Failure { option + ": " + text + " is outside " + juce::String (lo) + ".." + juce::String (hi) };
    return *v;
}

// Goes through numberIn, so a whole number may also be written as "512.0" or "1e3"; "1.5" is
// refused rather than rounded. The limits being ints, the cast at the end cannot overflow.
int integerIn (const juce::String& option, const juce::String& text, int lo, int hi)
{
    const double v = numberIn (option, text, lo, hi);
    if (v != std::floor (v))
        throw Failure { option + ": '" + text + "' is not a whole number" };
    return (int) v;
}

// Compares the exact text: "true", "1.0" or a padded " 1" are errors.
bool flag (const juce::String& option, const juce::String& text)
{
    if (text == "0" || text == "1")
        return text == "1";
    throw Failure { option + ": expected 0 or 1, got '" + text + "'" };
}

// A trailing s or S selects seconds, anything else must be a whole sample index. "1.5s" gives
// value 1.5 with seconds set, "72000" gives 72000 without it; at 48 kHz both mean the same sample.
// Negative times are refused in either form.
TimePoint timePoint (const juce::String& option, const juce::String& text)
{
    TimePoint t;
    auto s = text.trim();
    if (s.endsWithIgnoreCase ("s"))
    {
        t.seconds = true;
        t.value = numberIn (option, s.dropLastCharacters (1), 0.0, 1.0e7);
    }
    else
    {
        const auto v = parseNumber (s);
        // 9.0e15 lies just below 2^53, so each whole number accepted here is held exactly by the
        // double.
        if (! v || *v != std::floor (*v) || *v < 0.0 || *v > 9.0e15)
            throw Failure { option + ": '" + text + "' is not a sample index or a time in seconds (e.g. 1.5s)" };
        t.value = *v;
    }
    return t;
}

// Tries the names first, ignoring case, and then an index from 0 to modelCount - 1. The result is
// the position in modelNames() in both cases.
int modelIndex (const juce::String& option, const juce::String& text)
{
    const int named = modelNames().indexOf (text.trim(), true);
    if (named >= 0)
        return named;
    const auto v = parseNumber (text);
    if (v && *v == std::floor (*v) && *v >= 0.0 && *v < modelCount)
        return (int) *v;
    throw Failure { option + ": unknown model '" + text + "' (" + modelNames().joinIntoString (", ") + " or 0.."
                    + juce::String (modelCount - 1) + ")" };
}

// Returns the index into syncDivisions, which parse later scales to a Speed value. On failure the
// message lists the valid names, built from the same table.
int divisionNamed (const juce::String& text)
{
    for (size_t i = 0; i < syncDivisions.size(); ++i)
        if (text.trim().equalsIgnoreCase (syncDivisions[i].name))
            return (int) i;

    juce::StringArray names;
    for (const auto& d : syncDivisions)
        names.add (d.name);
    throw Failure { "--division: unknown division '" + text + "' (" + names.joinIntoString (", ") + ")" };
}

// Raw value of a parameter from text, checked against its range.
float parameterValue (const juce::String& option, const ParameterInfo& row, const juce::String& text)
{
    switch (row.kind)
    {
        case ParameterKind::choice:
            return (float) modelIndex (option, text);
        case ParameterKind::toggle:
            return flag (option, text) ? 1.0f : 0.0f;
        case ParameterKind::number:
            break;
    }
    return (float) numberIn (option, text, row.minimum, row.maximum);
}

// Expects an id that comes from parameterTable, such as canonicalId returns. The reference points
// into the table itself.
const ParameterInfo& rowOf (const juce::String& id)
{
    return parameterTable[parameterIndex (id.toRawUTF8())];
}

// Matches without regard to case but returns the table's own spelling, so that later lookups by id
// can compare exactly.
juce::String canonicalId (const juce::String& option, const juce::String& text)
{
    juce::StringArray ids;
    for (const auto& row : parameterTable)
    {
        if (text.trim().equalsIgnoreCase (row.id))
            return row.id;
        ids.add (row.id);
    }
    throw Failure { option + ": unknown parameter '" + text + "' (" + ids.joinIntoString (", ") + ")" };
}

// Splits T:PARAM=VALUE at the first colon and the first equals sign, then checks the parts from
// left to right. The id has to be resolved before the value, because its table row decides how the
// value is read.
ParameterChange parameterChange (const juce::String& text)
{
    const int colon = text.indexOfChar (':');
    const int equals = text.indexOfChar ('=');
    // Refuses an empty time, a missing sign and an empty name. In "100:=1" the colon is at 3 and
    // the equals sign at 4, which is below 5; one character between them is enough to pass.
    if (colon <= 0 || equals < colon + 2)
        throw Failure { "--set: expected T:PARAM=VALUE, got '" + text + "'" };

    ParameterChange c;
    c.at = timePoint ("--set", text.substring (0, colon));
    c.id = canonicalId ("--set", text.substring (colon + 1, equals));
    c.value = parameterValue ("--set", rowOf (c.id), text.substring (equals + 1));
    return c;
}

// Edit distance between two names, ignoring case.
int distance (const juce::String& a, const juce::String& b)
{
    const auto x = a.toLowerCase(), y = b.toLowerCase();
    // A single row of the usual edit distance table is enough: after pass i, row[j] is the
    // distance between the first i characters of x and the first j of y. It starts as the cost of
    // building y from nothing.
    std::vector<int> row ((size_t) y.length() + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = (int) j;
    for (int i = 1; i <= x.length(); ++i)
    {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= y.length(); ++j)
        {
            // Saved before it is overwritten, since the old row[j] is the diagonal neighbour of
            // the next column.
            const int up = row[(size_t) j];
            row[(size_t) j] = std::min ({ up + 1, row[(size_t) j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1) });
            diagonal = up;
        }
    }
    return row.back();
}

// Returns the index of the preset, or fails with a list of similar names. The scoring below runs
// only for that message.
size_t presetNamed (const juce::String& text)
{
    if (const auto found = findPreset (text))
        return *found;

    // Near names: those that contain the text or share a word with it, and those
    // a few typing slips away; failing both, the three closest.
    const auto wanted = text.trim();
    const auto words = juce::StringArray::fromTokens (wanted.toLowerCase(), " -_", "");
    std::vector<std::pair<int, juce::String>> scored;
    for (const auto& p : presets::factoryPresets)
    {
        const juce::String name (p.name);
        int d = distance (wanted, name);
        bool related = wanted.isNotEmpty() && name.containsIgnoreCase (wanted);
        // Words shorter than three letters are ignored, as they would turn up inside too many
        // names.
        for (const auto& w : words)
            related = related || (w.length() >= 3 && name.toLowerCase().contains (w));
        // Capping at 2 puts a related name within the slip limit, which is at least 3, and sorts
        // it ahead of names that merely look similar.
        if (related)
            d = std::min (d, 2);
        scored.emplace_back (d, name);
    }
    // The stable sort keeps names with equal scores in table order.
    std::stable_sort (scored.begin(), scored.end(), [] (auto& a, auto& b) { return a.first < b.first; });

    juce::StringArray near;
    // Longer names may contain more slips: up to 11 characters allow 3, 12 allow 4, 18 allow 6.
    const int slips = std::max (3, wanted.length() / 3);
    for (const auto& [d, name] : scored)
        if (d <= slips && near.size() < 6)
            near.add (name);
    for (size_t i = 0; near.isEmpty() && i < 3 && i < scored.size(); ++i)
        near.add (scored[i].second);

    throw Failure { "--preset: unknown preset '" + text + "'; near: " + near.joinIntoString (", ")
                    + " (--list-presets lists them all)" };
}

// Both ends are required, and each may be in samples or seconds, as in "4800:1.5s". The order is
// not compared here since the sample rate is still unknown; a range whose end is not after its
// start covers no block.
Bypass bypassRange (const juce::String& text)
{
    const int colon = text.indexOfChar (':');
    if (colon <= 0)
        throw Failure { "--bypass: expected T1:T2, got '" + text + "'" };
    return { timePoint ("--bypass", text.substring (0, colon)), timePoint ("--bypass", text.substring (colon + 1)) };
}

// Reads the arguments in one pass, then resolves what depends on several of them, so the order of
// the options does not matter for the conflict checks. A repeated single value replaces the
// earlier one, while --set, --reset-at and --bypass add up.
Options parse (const juce::StringArray& args)
{
    Options o;
    std::map<juce::String, float> values;
    std::optional<double> rate;
    std::optional<int> division;
    std::optional<double> ppq;
    std::optional<bool> playing;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // A lone "-" counts as a file name; other text that starts with a dash must be a known
        // option.
        if (! a.startsWith ("-") || a == "-")
        {
            positional.add (a);
            continue;
        }
        if (a == "--demo")
        {
            o.demo = true;
            continue;
        }
        if (a == "--split-at-set")
        {
            o.splitAtSet = true;
            continue;
        }

        static const juce::StringArray withValue { "--rate", "--division", "--bpm", "--ppq", "--playing", "--block",
                                                   "--max-block", "--set", "--reset-at", "--bypass", "--bits",
                                                   "--state", "--preset" };
        const ParameterInfo* parameter = nullptr;
        for (const auto& row : parameterTable)
            if (a == row.renderFlag)
                parameter = &row;
        // Tested before the check for a missing value, so that an unknown option at the end of the
        // line is reported as unknown.
        if (parameter == nullptr && ! withValue.contains (a))
            throw Failure { "unknown option '" + a + "' (see --help)" };
        if (i + 1 >= args.size())
            throw Failure { a + " needs a value" };
        // The next argument is taken whatever it starts with, which lets "--ppq -4" pass a
        // negative number. The increment keeps the loop from seeing it as an option.
        const auto v = args[++i];

        if (parameter != nullptr)
            values[parameter->id] = parameterValue (a, *parameter, v);
        else if (a == "--rate")
            rate = numberIn (a, v, 0.02, 20.0);
        else if (a == "--division")
            division = divisionNamed (v);
        else if (a == "--bpm")
            o.bpm = numberIn (a, v, 1.0, 10000.0);
        else if (a == "--ppq")
            ppq = numberIn (a, v, -1.0e9, 1.0e9);
        else if (a == "--playing")
            playing = flag (a, v);
        else if (a == "--block")
            o.block = integerIn (a, v, 1, maxBlockSize);
        else if (a == "--max-block")
            o.maxBlock = integerIn (a, v, 1, maxBlockSize);
        else if (a == "--set")
            o.changes.push_back (parameterChange (v));
        else if (a == "--reset-at")
            o.resets.push_back (timePoint (a, v));
        else if (a == "--bypass")
            o.bypasses.push_back (bypassRange (v));
        else if (a == "--state")
            o.stateFile = v;
        else if (a == "--preset")
            o.preset = presetNamed (v);
        else if (a == "--bits")
        {
            if (v == "16" || v == "24")
                o.bits = v.getIntValue();
            else if (v == "32f")
                o.bits = 32;
            else
                throw Failure { "--bits: expected 16, 24 or 32f, got '" + v + "'" };
        }
    }

    if (rate && division)
        throw Failure { "--rate and --division both set the speed; give one of them" };
    // All three options end up in the same Speed parameter, so at this point values must hold just
    // what --speed itself put there. The assignments below therefore have to come after this test.
    if ((rate || division) && values.count (ParamID::speed) > 0)
        throw Failure { "--speed cannot be combined with --rate or --division" };
    // Inverts a logarithmic scale of three decades: 0.02 Hz becomes 0, 20 Hz becomes 1, and 2 Hz
    // becomes log(100) / log(1000), about 0.667.
    if (rate)
        values[ParamID::speed] = (float) (std::log (*rate / 0.02) / std::log (1000.0));
    if (division)
    {
        // Spreads the division indices evenly over 0..1, the first at 0 and the last at 1. Sync is
        // set along with it and replaces a value given by --sync.
        values[ParamID::speed] = (float) *division / (float) (numSyncDivisions - 1);
        values[ParamID::sync] = 1.0f;
    }
    if ((ppq || playing) && ! o.bpm)
        throw Failure { "--ppq and --playing need --bpm (without it there is no play head)" };
    o.ppq = ppq.value_or (0.0);
    o.playing = playing.value_or (true);

    // Walks the table, so the values are applied in table order and not in that of the command
    // line. A parameter that was not given gets no entry and keeps what the state or preset set.
    for (const auto& row : parameterTable)
        if (const auto it = values.find (row.id); it != values.end())
            o.initial.emplace_back (row.id, it->second);

    const int expected = o.demo ? 1 : 2;
    if (positional.size() != expected)
        throw Failure { o.demo ? juce::String ("--demo takes one file name: OUTPUT.wav")
                               : juce::String ("expected INPUT.wav OUTPUT.wav (see --help)") };
    if (o.demo)
        o.output = positional[0];
    else
    {
        o.input = positional[0];
        o.output = positional[1];
    }
    return o;
}

// The host transport seen by the processor: tempo, and a beat position that
// advances with the audio while playing.
struct HostTransport : juce::AudioPlayHead
{
    double bpm = 120.0, ppq = 0.0;
    bool playing = true;
    juce::int64 samples = 0;

    // Reports the position of the next sample to be processed; renderBuffer moves it on after a
    // piece is done.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        info.setTimeInSamples (samples);
        return info;
    }

    // Moves both counters by n samples, or leaves them where they are when stopped. The beat count
    // is in quarter notes: 24000 samples at 48 kHz and 120 bpm add 0.5 * 120 / 60 = 1.
    void advance (int n, double sampleRate)
    {
        if (! playing)
            return;
        ppq += n / sampleRate * bpm / 60.0;
        samples += n;
    }
};

// Takes a raw value in the parameter's own range and converts it to the 0..1 form the framework
// expects. The id must belong to a parameter of the processor, as the ids from parameterTable do.
void setParameter (VorlenProcessor& p, const juce::String& id, float rawValue)
{
    auto* prm = p.parameters.getParameter (id);
    prm->setValueNotifyingHost (prm->convertTo0to1 (rawValue));
}

// Relative paths are taken from the working directory; an absolute path comes back unchanged.
// juce::File itself expects absolute paths.
juce::File resolve (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Loads the whole file as float samples and stores its rate in sampleRate, which is left alone if
// a check fails. The header checks come before the buffer is allocated, so its size rests on
// values that were compared with the file.
juce::AudioBuffer<float> readWav (const juce::File& file, double& sampleRate)
{
    const auto name = file.getFullPathName();
    if (! file.exists())
        throw Failure { "input file not found: " + name };
    if (file.isDirectory())
        throw Failure { "input is a directory: " + name };

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
        throw Failure { "cannot read input file " + name + ": " + stream->getStatus().getErrorMessage() };

    juce::WavAudioFormat wav;
    // The format takes over the stream here, and the true makes it delete the stream if no reader
    // can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
        throw Failure { name + " is not a WAV file this tool can read" };

    const int channels = (int) reader->numChannels;
    if (channels > 2)
        throw Failure { name + " has " + juce::String (channels) + " channels; only mono and stereo are supported" };

    // The reader fills a truncated data chunk with silence; refuse such a file
    // instead of rendering something that was never in it.
    const auto declaredBytes = reader->lengthInSamples * channels * (juce::int64) (reader->bitsPerSample / 8);
    // 44 bytes is the smallest ordinary WAV header: 12 for RIFF, 24 for the format chunk and 8 for
    // the data chunk's head. 1000 stereo frames at 24 bits declare 6000 bytes, so the file must
    // have at least 6044.
    if (channels < 1 || ! (reader->sampleRate >= 1000.0 && reader->sampleRate <= 1.0e6) || reader->bitsPerSample < 8
        || declaredBytes + 44 > file.getSize())
        throw Failure { name + " is damaged (its header does not match its contents)" };
    // AudioBuffer counts its samples in an int, so the length must fit before the cast below.
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
        throw Failure { name + " is too long for this tool" };

    sampleRate = reader->sampleRate;
    juce::AudioBuffer<float> audio (channels, (int) reader->lengthInSamples);
    // The last two arguments choose the left and right channels of the file; a mono file has no
    // right one to read.
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, channels > 1))
        throw Failure { "cannot read the audio of " + name };
    return audio;
}

// The framework writes mono and stereo float files with the 16-byte format
// chunk of PCM, and readers warn that a non-PCM format misses its extension.
// It reserves 84 bytes ahead of the data whatever it writes, so the header is
// completed in place: the format chunk with its (empty) extension, the frame
// count a non-PCM file carries, and the rest of the reserve as padding. The
// plain float tag stays: one widely used reader mistakes the extensible form
// for a float format that lacks its extension.
bool completeFloatHeader (const juce::File& file, int frames)
{
    constexpr int reserveStart = 12, dataStart = 96;

    // Covers the header up to and including the size field of the data chunk, 104 bytes, which are
    // present even when there is no audio.
    char b[dataStart + 8] {};
    {
        juce::FileInputStream in (file);
        if (in.failedToOpen() || in.read (b, (int) sizeof (b)) != (int) sizeof (b))
            return false;
    }
    if (std::memcmp (b, "RF64", 4) == 0)
        return true; // past 4 GiB the framework writes the extensible header itself

    const auto word = [&b] (int at) { return juce::ByteOrder::littleEndianInt (b + at); };
    const auto tag = [&b] (int at, const char* id) { return std::memcmp (b + at, id, 4) == 0; };
    const auto frameBytes = (juce::uint32) juce::ByteOrder::littleEndianShort (b + 92);
    // Checks the expected layout field by field before anything is overwritten: a 52-byte JUNK
    // chunk at 12, a 16-byte format chunk at 72 with tag 3 (float), and data at 96 with the size
    // that frames implies. On a mismatch the file stays as it was and the caller gets false.
    if (! (tag (0, "RIFF") && tag (8, "WAVE") && tag (12, "JUNK") && word (16) == 52 && tag (72, "fmt ")
           && word (76) == 16 && juce::ByteOrder::littleEndianShort (b + 80) == 3 && tag (dataStart, "data")
           && word (dataStart + 4) == frameBytes * (juce::uint32) frames))
        return false;

    juce::MemoryOutputStream h;
    h.write ("fmt ", 4);
    h.writeInt (18);
    h.write (b + 80, 16); // WAVE_FORMAT_IEEE_FLOAT, channels, rate, byte rate, frame size, bits
    h.writeShort (0);     // no extra format bytes
    h.write ("fact", 4);
    h.writeInt (4);
    h.writeInt (frames);
    // The new chunks must fill exactly the 84 bytes from 12 to 96, or the data chunk would no
    // longer start where readers look for it. Format takes 26 and fact 12, so with 8 for the JUNK
    // head 38 bytes of padding remain. The total length does not change, so the RIFF size stays
    // right.
    const auto padding = dataStart - reserveStart - (int) h.getDataSize() - 8;
    h.write ("JUNK", 4);
    h.writeInt (padding);
    h.writeRepeatedByte (0, (size_t) padding);
    jassert ((int) h.getDataSize() == dataStart - reserveStart);

    // FileOutputStream opens an existing file without truncating it and starts at its end, hence
    // the move back to the reserve.
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! out.setPosition (reserveStart) || ! out.write (h.getData(), h.getDataSize()))
        return false;
    out.flush();
    return out.getStatus().wasOk();
}

// Writes to a temporary file and replaces the target as the last step. The writer is declared
// after temp, so on a throw the file is closed before temp deletes it.
void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    const auto name = file.getFullPathName();
    if (file.isDirectory())
        throw Failure { "output is a directory: " + name };
    if (! file.getParentDirectory().isDirectory())
        throw Failure { "cannot write output file " + name + ": its folder does not exist" };

    // Written next to the target and renamed on success, so a failure never
    // leaves a partial file under the output name.
    juce::TemporaryFile temp (file);
    auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
    if (stream->failedToOpen())
        throw Failure { "cannot write output file " + name + ": " + stream->getStatus().getErrorMessage() };

    juce::WavAudioFormat wav;
    // The writer is given the bare pointer, and the unique_ptr lets go only after success. If no
    // writer is made, the stream is still ours to delete.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        throw Failure { "cannot write a " + juce::String (bits) + "-bit WAV file at this rate: " + name };
    stream.release(); // owned by the writer now

    const juce::AudioBuffer<float>* toWrite = &audio;
    juce::AudioBuffer<float> clipped;
    if (bits < 32)
    {
        // Integer formats cannot hold overs; clip them rather than wrap.
        clipped.makeCopyOf (audio);
        for (int c = 0; c < clipped.getNumChannels(); ++c)
            juce::FloatVectorOperations::clip (clipped.getWritePointer (c), clipped.getReadPointer (c), -1.0f, 1.0f,
                                               clipped.getNumSamples());
        toWrite = &clipped;
    }

    const bool written = writer->writeFromAudioSampleBuffer (*toWrite, 0, toWrite->getNumSamples());
    // Has to come before completeFloatHeader, which checks the final sizes and rewrites the file
    // through a stream of its own. The rename follows as the last operand of the test below, so it
    // runs only if the earlier steps succeeded.
    writer.reset(); // finishes the header
    if (! written || (bits == 32 && ! completeFloatHeader (temp.getFile(), audio.getNumSamples()))
        || ! temp.overwriteTargetFileWithTemporary())
        throw Failure { "cannot write output file " + name };
}

// Both names lead to the same file (a symlink, a hard link or another spelling
// of the path), so writing the output would destroy the input.
bool sameFile (const juce::File& a, const juce::File& b)
{
   #if JUCE_WINDOWS
    return a == b;
   #else
    // stat follows symbolic links, and device and inode together identify a file. If either call
    // fails, for example because the output does not exist yet, the answer is false.
    struct stat sa, sb;
    return stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && stat (b.getFullPathName().toRawUTF8(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
   #endif
}

// Draws a text bar that rewrites its own line through a carriage return. It keeps a reference to
// the stream, which must outlive it.
class ProgressBar
{
public:
    ProgressBar (std::ostream& s, bool enabled) : stream (s), on (enabled) {}
    // Ends the bar's line if one was drawn. In run the bar goes out of scope before the catch
    // block prints, so an error message starts on a fresh line.
    ~ProgressBar()
    {
        if (on && shown >= 0)
            stream << "\n" << std::flush;
    }

    void operator() (double fraction)
    {
        // Redraws only when the whole percentage changes, however many blocks there are. At 37
        // percent, 37 * 40 / 100 gives 14 filled cells.
        const int percent = juce::jlimit (0, 100, (int) (fraction * 100.0));
        if (! on || percent == shown)
            return;
        shown = percent;
        const int width = 40, filled = percent * width / 100;
        stream << "\rrendering [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), ' ')
               << "] " << percent << "%" << std::flush;
    }

private:
    std::ostream& stream;
    bool on;
    // -1 means nothing has been drawn yet, so that 0 percent still counts as a change.
    int shown = -1;
};
} // namespace

//==============================================================================
juce::int64 TimePoint::toSamples (double sampleRate) const noexcept
{
    // Seconds are rounded to the nearest sample: 1.5 at 44100 Hz is 66150. A sample index is
    // already whole and does not depend on the rate.
    return seconds ? (juce::int64) std::llround (value * sampleRate) : (juce::int64) value;
}

// On success options is set; on a usage error it stays empty and error holds the message. Help and
// the preset list are looked for first, anywhere on the line, so they work even if other arguments
// are wrong.
ParseResult parseArguments (const juce::StringArray& args)
{
    ParseResult r;
    if (args.contains ("--help") || args.contains ("-h"))
    {
        r.help = true;
        return r;
    }
    if (args.contains ("--list-presets"))
    {
        r.listPresets = true;
        return r;
    }
    try
    {
        r.options = parse (args);
    }
    catch (const Failure& f)
    {
        r.error = f.message;
    }
    return r;
}

juce::String usage()
{
    // The parameters' own options from the table: the model's, then the
    // others' (Sync's with the divisions below).
    juce::String model, values;
    for (const auto& row : parameterTable)
    {
        if (row.kind == ParameterKind::choice)
            model << "  " << row.renderFlag << " " << modelNames().joinIntoString ("|") << "|0.." << (modelCount - 1)
                  << "\n";
        else if (! sameText (row.id, ParamID::sync))
            values << (values.isEmpty() ? " " : "") << " " << row.renderFlag
                   << (row.kind == ParameterKind::toggle ? " 0|1 " : " X ");
    }
    return "usage: vorlen-render INPUT.wav OUTPUT.wav [options]\n"
           "       vorlen-render --demo OUTPUT.wav [options]\n"
           + model + values + "  raw values 0..1\n"
           "  --rate HZ                  free rate 0.02..20 Hz (sets Speed)\n"
           "  --sync 0|1  --division NAME  tempo sync; a division sets Sync on and its Speed\n"
           "  --bpm X  --ppq X  --playing 0|1   host play head (none without --bpm)\n"
           "  --block N                  host block size (default 512)\n"
           "  --max-block M              block size announced to the plug-in (default N)\n"
           "  --set T:PARAM=VALUE        change a parameter before the block containing T\n"
           "  --split-at-set             split that block at T instead, as a sample-accurate host does\n"
           "  --reset-at T               host reset before the block containing T\n"
           "  --bypass T1:T2             host bypass for blocks starting in [T1, T2)\n"
           "  --bits 16|24|32f           output format (default 32f)\n"
           "  --state FILE               start from a state block as a host stores it\n"
           "  --preset NAME              start from a factory preset (name ignoring case)\n"
           "  --list-presets             list the factory presets and exit\n"
           "  Order: --state first, then --preset on top of it, then the single values\n"
           "  (--model ... --division) on top of both; --set changes come later, at their times.\n"
           "  T is a sample index, or seconds with the suffix s (1.5s)\n";
}

// Compares whole names, ignoring case and the blanks around the given text, and returns the index
// of the first match.
std::optional<size_t> findPreset (const juce::String& name)
{
    for (size_t i = 0; i < presets::factoryPresets.size(); ++i)
        if (name.trim().equalsIgnoreCase (presets::factoryPresets[i].name))
            return i;
    return std::nullopt;
}

// One line per preset in padded columns. A text longer than its column is not cut; it pushes the
// rest of its line to the right.
juce::String presetList()
{
    juce::String list;
    for (const auto& p : presets::factoryPresets)
        list << juce::String (p.name).paddedRight (' ', 26) << juce::String (p.category).paddedRight (' ', 9)
             << modelNames()[(int) p.model].paddedRight (' ', 7) << p.description << "\n";
    return list;
}

// Builds a stereo test signal of a sustained chord with noise on top. The fixed seed makes it the
// same on each run with the same rate and length.
juce::AudioBuffer<float> demoSignal (double sampleRate, double seconds)
{
    const int n = (int) (sampleRate * seconds);
    juce::AudioBuffer<float> audio (2, n);
    // Shared by both channels: the right one continues the sequence where the left one stopped, so
    // their noise differs.
    juce::Random rng (20261215);
    const double chord[] = { 110.0, 130.81, 164.81, 220.0 }; // A minor
    const double twoPi = juce::MathConstants<double>::twoPi;

    for (int c = 0; c < 2; ++c)
    {
        float* d = audio.getWritePointer (c);
        double noiseState = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double t = i / sampleRate;
            double v = 0.0;
            for (const double f : chord)
                for (int h = 1; h <= 12; ++h) // band-limited saw, slightly detuned per side
                    if (f * h < sampleRate * 0.45)
                        v += std::sin (twoPi * f * (1.0 + 0.0007 * c) * h * t) / h;

            // Soft noise, gently low-passed, swelling in the second half.
            noiseState += 0.3 * ((rng.nextDouble() * 2.0 - 1.0) - noiseState);
            const double swell = t < seconds * 0.5 ? 0.25 : 1.0;
            // Fades in and out over 1/20 s at the two ends, so the signal does not start or stop
            // with a click.
            const double fade = std::min ({ 1.0, t * 20.0, (seconds - t) * 20.0 });
            d[i] = (float) (fade * (0.045 * v + 0.35 * swell * noiseState));
        }
    }
    return audio;
}

// Processes audio in place and returns an empty string on success or the reason for refusing it.
// Setup goes from the broadest source to the narrowest, state, then preset, then single values,
// and a later one overrides an earlier one. An empty buffer runs no block and still succeeds.
juce::String renderBuffer (const Options& o, juce::AudioBuffer<float>& audio, double sampleRate,
                           const std::function<void (double)>& progress)
{
    VorlenProcessor p;
    const auto set = audio.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (audio.getNumChannels() < 1 || audio.getNumChannels() > 2 || ! p.setBusesLayout (layout))
        return "only mono and stereo audio can be processed";

    // An empty block means there is no state to load, and the processor keeps its own defaults.
    if (o.state.getSize() > 0)
        p.setStateInformation (o.state.getData(), (int) o.state.getSize());

    if (o.preset)
    {
        const auto& f = presets::factoryPresets[*o.preset];
        for (size_t row = 0; row < numParameters; ++row)
            setParameter (p, parameterTable[row].id, presets::valueOf (f, row));
    }

    for (const auto& [id, value] : o.initial)
        setParameter (p, id, value);

    HostTransport transport;
    // Without a tempo no play head is attached at all, which is different from one that is
    // stopped.
    if (o.bpm)
    {
        transport.bpm = *o.bpm;
        transport.ppq = o.ppq;
        transport.playing = o.playing;
        p.setPlayHead (&transport);
    }

    // The announced size goes to the processor's stored details as well as to prepareToPlay, since
    // prepareToPlay alone does not update what getBlockSize() returns.
    const int announced = o.maxBlock.value_or (o.block);
    p.setRateAndBufferSizeDetails (sampleRate, announced);
    p.prepareToPlay (sampleRate, announced);

    auto changes = o.changes;
    // Sorting waits until here because samples and seconds compare only at a known rate. Being
    // stable, it applies changes for the same sample in command line order, so the last one wins.
    std::stable_sort (changes.begin(), changes.end(), [sampleRate] (const auto& a, const auto& b) {
        return a.at.toSamples (sampleRate) < b.at.toSamples (sampleRate);
    });
    size_t nextChange = 0;

    juce::MidiBuffer midi;
    const int total = audio.getNumSamples();
    for (int start = 0; start < total; start += o.block)
    {
        const int n = std::min (o.block, total - start);
        const juce::int64 end = (juce::int64) start + n;

        // Decided once from the block's first sample and kept for all its pieces. With blocks of
        // 512 and a range of 100:600, the block at 0 is processed normally and the one at 512 is
        // bypassed.
        bool bypassed = false;
        for (const auto& b : o.bypasses)
            bypassed = bypassed || (start >= b.from.toSamples (sampleRate) && start < b.to.toSamples (sampleRate));

        // One piece per host block; with splitAtSet, a new piece starts at each change inside it.
        for (juce::int64 from = start; from < end;)
        {
            juce::int64 to = end;
            // Applies the changes that are due and stops at the first that is not. With a block of
            // 512..1024 and a change at 700, the split mode first yields 512..700, then applies
            // the change on the next pass, where at equals from. Without it the change is applied
            // at 512. nextChange carries over between blocks, which relies on the sorted order.
            for (; nextChange < changes.size(); ++nextChange)
            {
                const auto at = changes[nextChange].at.toSamples (sampleRate);
                if (at >= end || (o.splitAtSet && at > from))
                {
                    if (at < end)
                        to = at;
                    break;
                }
                setParameter (p, changes[nextChange].id, changes[nextChange].value);
            }

            // Resets run on the first piece only, so a split block is not reset again halfway.
            // They come after the changes due at the block start and before any audio of the
            // block.
            if (from == start)
                for (const auto& r : o.resets)
                    if (const auto t = r.toSamples (sampleRate); t >= start && t < end)
                        p.reset();

            // Refers to the samples inside audio without copying them, which is what makes the
            // rendering happen in place.
            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), (int) from,
                                           (int) (to - from));
            if (bypassed)
                p.processBlockBypassed (view, midi);
            else
                p.processBlock (view, midi);

            // Done after the piece, so that the play head shows the position of its first sample
            // while it is processed.
            transport.advance ((int) (to - from), sampleRate);
            from = to;
        }

        if (progress)
            progress ((double) end / total);
    }

    // transport is declared after p and so is destroyed first; the processor must not keep a
    // pointer to it.
    p.setPlayHead (nullptr);
    p.releaseResources();
    return {};
}

// Returns 0 on success, 2 for a bad command line and 1 if loading, rendering or writing fails.
// Help and the preset list go to out; errors, warnings and the progress bar go to err.
int run (const juce::StringArray& args, std::ostream& out, std::ostream& err, bool showProgress)
{
    const auto parsed = parseArguments (args);
    if (parsed.help)
    {
        out << usage();
        return 0;
    }
    if (parsed.listPresets)
    {
        out << presetList();
        return 0;
    }
    if (! parsed.options)
    {
        err << "vorlen-render: " << parsed.error << "\n";
        return 2;
    }

    // A copy, because the bytes of the state file are added to it below.
    auto o = *parsed.options;
    try
    {
        if (o.stateFile.isNotEmpty())
        {
            const auto file = resolve (o.stateFile);
            if (! file.existsAsFile() || ! file.loadFileAsData (o.state))
                throw Failure { "cannot read state file '" + o.stateFile + "'" };
            // Parsed here just to find out whether the block is usable; renderBuffer passes the
            // raw bytes on. If it is not, the state is emptied and rendering goes on as if none
            // had been given, with a preset or single values still applied.
            auto xml = state::parseBlock (o.state.getData(), o.state.getSize());
            if (xml == nullptr || ! xml->hasTagName ("Parameters"))
            {
                err << "vorlen-render: warning: '" << o.stateFile << "' is not a Vorlen state block; rendering with the defaults\n";
                o.state.reset();
            }
        }

        // The rate of the demo signal; for an input file readWav replaces it with the file's own.
        double sampleRate = 48000.0;
        if (! o.demo && sameFile (resolve (o.input), resolve (o.output)))
            throw Failure { "the output is the input file (" + resolve (o.output).getFullPathName()
                            + "); give another output name" };
        auto audio = o.demo ? demoSignal (sampleRate, 6.0) : readWav (resolve (o.input), sampleRate);

        {
            // A bar only for files long enough to wait for.
            ProgressBar bar (err, showProgress && audio.getNumSamples() > sampleRate * 30.0);
            const auto error = renderBuffer (o, audio, sampleRate, [&bar] (double f) { bar (f); });
            if (error.isNotEmpty())
                throw Failure { error };
        }

        writeWav (resolve (o.output), audio, sampleRate, o.bits);
    }
    catch (const Failure& f)
    {
        err << "vorlen-render: " << f.message << "\n";
        return 1;
    }
    return 0;
}
} // namespace vorlen::render
