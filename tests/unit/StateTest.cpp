/*
 * Tests how the processor saves and restores its state: a block made of a marker, a length and XML
 * text holding seven parameters and the editor size. Helpers turn a processor into XML and back,
 * so a test can alter the tree between a save and a restore, while others build blocks byte by
 * byte. Most checks compare snapshots of the raw parameter values before and after
 * setStateInformation. Bad values fall back to defaults one at a time, whereas a malformed block
 * must leave parameters and size as they were. The last test runs audio to check when a restored
 * state becomes audible.
 */
#include <gtest/gtest.h>

#include "Processor/StateBlock.h"
#include "Processor/VorlenProcessor.h"
#include "unit/EngineTestSupport.h"

#include <chrono>
#include <random>

using namespace vorlen;

namespace
{
// The ids as they appear in the saved XML. Their order matches the processor's parameter indices
// used further down, where On is 0 and Sync is 6.
const char* const ids[] = { "On", "Model", "Color", "Spread", "Depth", "Speed", "Sync" };

// Takes the value in the parameter's own units and converts it, because setValueNotifyingHost
// expects 0 to 1.
void setRaw (VorlenProcessor& p, const char* id, float value)
{
    auto* prm = p.parameters.getParameter (id);
    prm->setValueNotifyingHost (prm->convertTo0to1 (value));
}

float raw (VorlenProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Snapshots are compared with ==, so a restore has to reproduce each float exactly and not just
// closely.
std::map<std::string, float> snapshot (VorlenProcessor& p)
{
    std::map<std::string, float> values;
    for (auto* id : ids)
        values[id] = raw (p, id);
    return values;
}

// A processor with every parameter away from its default.
void setNonDefaults (VorlenProcessor& p)
{
    setRaw (p, "On", 0.0f);
    setRaw (p, "Model", 2.0f);
    setRaw (p, "Color", 0.25f);
    setRaw (p, "Spread", 0.75f);
    setRaw (p, "Depth", 0.9f);
    setRaw (p, "Speed", 0.6f);
    setRaw (p, "Sync", 1.0f);
}

// Goes through the real binary block and reads it with the framework's reader, independently of
// the product's own parser. The result is null if the block can't be read.
std::unique_ptr<juce::XmlElement> savedXml (VorlenProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Wraps the edited tree with the framework's writer, so marker and length are right and only the
// XML content is under test.
void restoreXml (VorlenProcessor& p, const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// Returns the first direct child with this id whatever its tag, or null. The element still belongs
// to root.
juce::XmlElement* paramElement (juce::XmlElement& root, const char* id)
{
    for (auto* child : root.getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}
} // namespace

TEST (State, FreshInstanceSavesParametersAndEditorSize)
{
    VorlenProcessor p;
    juce::MemoryBlock block;
    p.getStateInformation (block);
    // Marker and length take four bytes each, so a block that holds any text is longer than 8.
    ASSERT_GT (block.getSize(), 8u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) block.getData(), 4), "VC2!");

    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Parameters");
    EXPECT_EQ (xml->getStringAttribute ("EditorW"), "900");
    EXPECT_EQ (xml->getStringAttribute ("EditorH"), "350");
    EXPECT_EQ (xml->getNumChildElements(), 7);
    for (auto* id : ids)
    {
        auto* e = paramElement (*xml, id);
        ASSERT_NE (e, nullptr) << id;
        EXPECT_EQ (e->getTagName(), "PARAM");
        EXPECT_FLOAT_EQ ((float) e->getDoubleAttribute ("value"), raw (p, id)) << id;
    }
}

TEST (State, RoundTripIntoASecondInstance)
{
    VorlenProcessor a;
    setNonDefaults (a);
    // Differs from the default 900 x 350, so equality in the second instance proves that the size
    // travelled with the block.
    a.editorWidth = 1200;
    a.editorHeight = 467;
    juce::MemoryBlock block;
    a.getStateInformation (block);

    VorlenProcessor b;
    b.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (snapshot (b), snapshot (a));
    EXPECT_EQ (b.editorWidth.load(), 1200);
    EXPECT_EQ (b.editorHeight.load(), 467);

    // Saving again after a restore keeps one copy of each size attribute.
    b.editorWidth = 600;
    // The restored tree already carries both size attributes; saving has to overwrite them, so the
    // count stays at 2 and the new width wins.
    auto xml = savedXml (b);
    EXPECT_EQ (xml->getStringAttribute ("EditorW"), "600");
    EXPECT_EQ (xml->getNumAttributes(), 2);
}

namespace
{
// A null string stands for an attribute that is absent from the saved state.
struct RestoreSizeCase
{
    const char* w;
    const char* h;
    bool accepted;
};
} // namespace

class EditorSizeOnRestore : public ::testing::TestWithParam<RestoreSizeCase> {};

// Width has to be a whole number from 300 to 4000 and height one from 100 to 4000. If either is
// missing, malformed or out of range, both are ignored and the current size stays.
TEST_P (EditorSizeOnRestore, TakesBothOrNeither)
{
    const auto c = GetParam();
    VorlenProcessor source;
    setNonDefaults (source);
    auto xml = savedXml (source);
    // Saving writes both attributes, so they are removed first; otherwise the null cases would
    // still find them.
    xml->removeAttribute ("EditorW");
    xml->removeAttribute ("EditorH");
    if (c.w != nullptr) xml->setAttribute ("EditorW", c.w);
    if (c.h != nullptr) xml->setAttribute ("EditorH", c.h);

    VorlenProcessor p;
    // A valid size other than the default, so keeping the current size can be told apart from
    // resetting it to 900 x 350.
    p.editorWidth = 700;
    p.editorHeight = 272;
    restoreXml (p, *xml);

    EXPECT_EQ (snapshot (p), snapshot (source)); // parameters restored either way
    // The strings are converted only for accepted cases, where both are non-null.
    EXPECT_EQ (p.editorWidth.load(), c.accepted ? juce::String (c.w).getIntValue() : 700);
    EXPECT_EQ (p.editorHeight.load(), c.accepted ? juce::String (c.h).getIntValue() : 272);
}

INSTANTIATE_TEST_SUITE_P (Limits, EditorSizeOnRestore, ::testing::Values (
    RestoreSizeCase { "300", "100", true },
    RestoreSizeCase { "4000", "4000", true },
    RestoreSizeCase { "1800", "700", true },
    RestoreSizeCase { "299", "100", false },
    RestoreSizeCase { "4001", "350", false },
    RestoreSizeCase { "900", "99", false },
    RestoreSizeCase { "900", "4001", false },
    RestoreSizeCase { nullptr, "350", false },
    RestoreSizeCase { "900", nullptr, false },
    RestoreSizeCase { "wide", "350", false },
    RestoreSizeCase { "99999999999", "350", false },
    RestoreSizeCase { "900", "-99999999999", false },
    RestoreSizeCase { "900.0", "350", false },
    RestoreSizeCase { nullptr, nullptr, false }));

// Beside words and overflow, this covers text that a lenient parser would half accept: trailing
// letters, hexadecimal, a leading space. The other six parameters still have to be restored, so
// one bad value doesn't reject the block.
TEST (State, ValueThatIsNotAFiniteNumberFallsBackToDefault)
{
    for (auto* bad : { "nan", "inf", "-inf", "NaN", "1e999", "1e9999999999", "-1e39", "abc", "", "0.5x", "0x7f", " 0.5" })
    {
        VorlenProcessor source;
        setNonDefaults (source);
        // The source holds 0.9 for Depth, so a result of 0.5 can only be the default.
        auto xml = savedXml (source);
        paramElement (*xml, "Depth")->setAttribute ("value", bad);

        VorlenProcessor p;
        restoreXml (p, *xml);
        EXPECT_FLOAT_EQ (raw (p, "Depth"), 0.5f) << bad;
        auto expected = snapshot (source);
        expected["Depth"] = 0.5f;
        EXPECT_EQ (snapshot (p), expected) << bad;
    }
}

TEST (State, MissingParameterTakesItsDefaultAndUnknownContentIsIgnored)
{
    VorlenProcessor source;
    setNonDefaults (source);
    auto xml = savedXml (source);
    // Passing true also deletes the removed element, which the parent no longer owns.
    xml->removeChildElement (paramElement (*xml, "Color"), true);
    xml->createNewChildElement ("PARAM")->setAttribute ("id", "Wobble");
    xml->createNewChildElement ("Extra")->setAttribute ("value", "inf");
    paramElement (*xml, "Spread")->setAttribute ("colour", "blue");

    VorlenProcessor p;
    // Starts away from both the default 0.8 and the source's 0.25, so the test shows that a
    // missing parameter is reset and doesn't keep its current value.
    setRaw (p, "Color", 0.1f);
    restoreXml (p, *xml);
    auto expected = snapshot (source);
    expected["Color"] = 0.8f;
    EXPECT_EQ (snapshot (p), expected);
}

TEST (State, DamagedBlocksChangeNothing)
{
    VorlenProcessor reference;
    juce::MemoryBlock good;
    reference.getStateInformation (good);

    std::vector<juce::MemoryBlock> blocks;
    blocks.emplace_back (good.getData(), 8);                        // header only
    blocks.emplace_back (good.getData(), 3);                        // shorter than the marker
    {
        auto b = good;
        static_cast<char*> (b.getData())[0] = 'X';                  // wrong marker
        blocks.push_back (b);
    }
    {
        auto b = good;
        // Bytes 4 to 7 hold the text length in little-endian order.
        for (int i = 4; i < 8; ++i) static_cast<char*> (b.getData())[i] = 0; // count 0
        blocks.push_back (b);
    }
    {
        auto b = good;
        // Byte 7 is the top byte of that length, so 0x80 sets its sign bit.
        static_cast<unsigned char*> (b.getData())[7] = 0x80;       // negative count
        blocks.push_back (b);
    }
    {
        juce::MemoryBlock b;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Settings"), b); // wrong root
        blocks.push_back (b);
    }
    {
        // The length 0x10 is 16, exactly that of the text after it, so the framing is correct and
        // only the XML parse can refuse the block.
        const char text[] = "VC2!\x10\0\0\0not xml at all!!";
        blocks.emplace_back (text, sizeof (text));
    }
    {
        // A fixed seed gives the same bytes on every run.
        juce::Random rng (42);
        juce::MemoryBlock b (512);
        rng.fillBitsRandomly (b.getData(), b.getSize());
        blocks.push_back (b);
    }

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        // A new processor for each block, with nothing at its default, exposes a partial restore
        // as well as a reset to defaults.
        VorlenProcessor p;
        setNonDefaults (p);
        p.editorWidth = 640;
        p.editorHeight = 249;
        const auto before = snapshot (p);
        p.setStateInformation (blocks[i].getData(), (int) blocks[i].getSize());
        EXPECT_EQ (snapshot (p), before) << "block " << i;
        EXPECT_EQ (p.editorWidth.load(), 640) << "block " << i;
        EXPECT_EQ (p.editorHeight.load(), 249) << "block " << i;
    }

    VorlenProcessor p;
    // A null pointer with size 0 has to be accepted as a call and leave the defaults alone.
    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (snapshot (p), snapshot (reference));
}

TEST (State, WrongRootTagIsRecognisedIgnoringCase)
{
    VorlenProcessor source;
    setNonDefaults (source);
    auto xml = savedXml (source);
    xml->setTagName ("PARAMETERS");
    VorlenProcessor p;
    restoreXml (p, *xml);
    EXPECT_EQ (snapshot (p), snapshot (source));
}

// Random and mutated blocks: never a crash, and every parameter stays in range.
TEST (StateFuzz, RandomAndMutatedBlocksLeaveParametersInRange)
{
    VorlenProcessor source;
    setNonDefaults (source);
    juce::MemoryBlock good;
    source.getStateInformation (good);
    const auto text = savedXml (source)->toString();

    // The fixed seed makes the iteration number in a failure message enough to reproduce it.
    std::mt19937 rng (20261215);
    // One processor takes all 3000 blocks, so whatever one block leaves behind is the starting
    // point for the next.
    VorlenProcessor p;
    for (int iteration = 0; iteration < 3000; ++iteration)
    {
        juce::MemoryBlock block;
        switch (iteration % 4)
        {
            case 0: // random bytes of random length, sometimes with a valid marker
            {
                block.setSize (rng() % 300);
                for (size_t i = 0; i < block.getSize(); ++i)
                    static_cast<uint8_t*> (block.getData())[i] = (uint8_t) rng();
                // Without the marker a block fails at the first check; adding it to about half of
                // those long enough lets random lengths and text get further.
                if (block.getSize() >= 8 && rng() % 2 == 0)
                    memcpy (block.getData(), "VC2!", 4);
                break;
            }
            case 1: // bit flips in a valid block
            {
                block = good;
                // The decrement comes before the test, so a start of 1 + n gives n + 1 passes,
                // from one to eight flips. The same bit may be hit twice.
                for (int flips = 1 + (int) (rng() % 8); --flips >= 0;)
                    static_cast<uint8_t*> (block.getData())[rng() % block.getSize()] ^= (uint8_t) (1u << (rng() % 8));
                break;
            }
            case 2: // truncated valid block with a lying length
            {
                block = good;
                // The leading bytes are kept, so the header still states the full length while
                // fewer bytes follow. The new size can also be 0.
                block.setSize (rng() % good.getSize());
                break;
            }
            default: // well-formed XML with mangled values
            {
                // Parsed anew each time, so damage doesn't pile up from one iteration to the next.
                auto xml = juce::parseXML (text);
                static const char* junk[] = { "nan", "-inf", "1e38", "-1e38", "", "abc", "0x7f", "-0", "3.7", "99999999999999999999" };
                for (auto* child : xml->getChildIterator())
                    if (rng() % 2 == 0)
                        child->setAttribute ("value", junk[rng() % 10]);
                // None of these strings is a valid width, so the size has to stay at its last
                // accepted value even though EditorH is fine.
                if (rng() % 3 == 0)
                    xml->setAttribute ("EditorW", junk[rng() % 10]);
                juce::AudioProcessor::copyXmlToBinary (*xml, block);
                break;
            }
        }

        p.setStateInformation (block.getData(), (int) block.getSize());

        for (auto* prm : p.getParameters())
        {
            // getValue is the normalised value, so one range from 0 to 1 fits every parameter. The
            // finite check comes first to make a NaN explicit.
            const float v = prm->getValue();
            ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << "iteration " << iteration;
        }
        const auto w = p.editorWidth.load(), h = p.editorHeight.load();
        // These are the limits a restore enforces. Flipped bits can turn one digit into another,
        // so a changed but valid size is allowed here.
        ASSERT_TRUE (w >= 300 && w <= 4000 && h >= 100 && h <= 4000) << "iteration " << iteration;
    }
}

namespace
{
// The length is passed separately from the text, so a caller can state one that doesn't match. No
// terminator is added, and the text may contain zero bytes.
juce::MemoryBlock rawBlock (const std::string& text, int count)
{
    juce::MemoryBlock b ("VC2!", 4);
    b.append (&count, 4);
    b.append (text.data(), text.size());
    return b;
}

// Adds the terminating zero but leaves it out of the length.
juce::MemoryBlock textBlock (const std::string& text)
{
    return rawBlock (text + '\0', (int) text.size());
}

const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
// Size and Depth differ from the defaults 900 x 350 and 0.5, so a successful restore shows.
const std::string goodRoot = "<Parameters EditorW=\"640\" EditorH=\"249\"><PARAM id=\"Depth\" value=\"0.125\"/></Parameters>";

struct HostileCase
{
    const char* what;
    juce::MemoryBlock block;
};

// Builds two large texts and a table of short ones. The first nests 100000 unclosed elements,
// enough to exhaust the stack of a parser that recurses per level. The second is well formed but
// passes 64 KiB, or 65536 bytes.
std::vector<HostileCase> hostileBlocks()
{
    std::string deep = "<Parameters>";
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    std::string wide = "<Parameters>";
    while (wide.size() < 70000) wide += "<PARAM id=\"Depth\" value=\"0.25\"/>";
    wide += "</Parameters>";

    // Rows made with rawBlock end the block exactly at the stated length, so a reader that takes
    // one byte too many leaves the buffer. Strings holding a zero or a stray byte get an explicit
    // size, as in the 14-character row whose last character is the zero.
    return {
        { "UTF-8 lead byte before the end", rawBlock (std::string ("<a>\xFF", 4), 4) },
        { "lead byte at the end of a valid root", rawBlock (decl + "<Parameters/>\xC3", (int) (decl.size() + 14)) },
        { "unfinished character reference", rawBlock ("<a>&#x", 6) },
        { "processing instruction after the root tag", rawBlock (std::string ("<a><?b?>c</a>\0", 14), 14) },
        { "processing instruction inside Parameters", textBlock ("<Parameters><?b?></Parameters>") },
        { "recursive entity", textBlock ("<!DOCTYPE Parameters [<!ENTITY a \"&&a;\">]><Parameters>&a;</Parameters>") },
        { "entity in a value", textBlock ("<!DOCTYPE Parameters [<!ENTITY d \"0.1\">]><Parameters><PARAM id=\"Depth\" value=\"&d;\"/></Parameters>") },
        { "binary attribute claiming 2 GB", textBlock ("<Parameters base64:x=\"2000000000.A\"/>") },
        { "deep nesting", textBlock (deep) },
        { "grandchild", textBlock ("<Parameters><PARAM id=\"Depth\" value=\"0.1\"><x/></PARAM></Parameters>") },
        { "text beside the parameters", textBlock ("<Parameters>x<PARAM id=\"Depth\" value=\"0.1\"/></Parameters>") },
        { "comment", textBlock ("<Parameters><!-- c --><PARAM id=\"Depth\" value=\"0.1\"/></Parameters>") },
        { "CDATA", textBlock ("<Parameters><![CDATA[x]]></Parameters>") },
        { "raw UTF-8 in a value", textBlock ("<Parameters><PARAM id=\"D\xC3\xA9pth\" value=\"0.1\"/></Parameters>") },
        { "unterminated value", textBlock ("<Parameters><PARAM id=\"Depth\" value=\"0.1/></Parameters>") },
        { "duplicate attribute", textBlock ("<Parameters><PARAM id=\"Depth\" value=\"0.1\" value=\"0.2\"/></Parameters>") },
        { "reference to character 0", textBlock ("<Parameters><PARAM id=\"Depth&#0;\" value=\"0.1\"/></Parameters>") },
        { "huge character reference", textBlock ("<Parameters><PARAM id=\"&#99999999999;\" value=\"0.1\"/></Parameters>") },
        { "mismatched closing tag", textBlock ("<Parameters><PARAM id=\"Depth\" value=\"0.1\"/></Parameterz>") },
        { "trailing content", textBlock (goodRoot + "<x/>") },
        { "text over 64 KiB", textBlock (wide) },
    };
}
} // namespace

// Blocks the framework's own reader overruns, hangs or recurses on, and other
// text the product never writes: each changes nothing, quickly.
TEST (State, HostileBlocksChangeNothing)
{
    for (auto& c : hostileBlocks())
    {
        VorlenProcessor p;
        // Depth becomes 0.9 here, while the table's literal Depth values are 0.1 to 0.25, so a
        // wrongly accepted row would change the snapshot.
        setNonDefaults (p);
        p.editorWidth = 700;
        p.editorHeight = 272;
        const auto before = snapshot (p);
        // Taken right before the call, so building the processor doesn't count towards the 200 ms.
        const auto start = std::chrono::steady_clock::now();
        p.setStateInformation (c.block.getData(), (int) c.block.getSize());
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (200)) << c.what;
        EXPECT_EQ (snapshot (p), before) << c.what;
        EXPECT_EQ (p.editorWidth.load(), 700) << c.what;
    }
}

TEST (State, CountBeyondTheBlockReadsWhatIsThere)
{
    // The framework reads the lesser of the count and the bytes present, so
    // does the product: a well-formed text still restores.
    VorlenProcessor p;
    // The length claims 1 GiB and no terminator follows the text, so the parser has to stop at the
    // end of the block.
    const auto block = rawBlock (decl + goodRoot, 1 << 30);
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (raw (p, "Depth"), 0.125f);
    EXPECT_EQ (p.editorWidth.load(), 640);
}

// Every block the writer produces, from any parameter values and any
// attribute text a restore has put into the tree, reads back as the
// framework's own reader reads it.
TEST (State, WriterBlocksReadAsTheFrameworkReadsThem)
{
    // Runs 300 rounds from a fixed seed. Each block is compared as a parsed tree and then restored
    // into a second processor.
    std::mt19937 rng (1215);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    // Rounds 0 to 7 set all parameters to one of these, covering both ends and very small values;
    // later rounds draw each parameter at random.
    const std::vector<float> special { 0.0f, 1.0f, 1.0e-7f, 1.0e-30f, 0.5f, 0.999999f, 1.0e-5f, 3.0e-6f };

    for (int i = 0; i < 300; ++i)
    {
        VorlenProcessor source;
        for (auto* prm : source.getParameters())
            prm->setValue (i < 8 ? special[(size_t) i] : unit (rng));
        // The remainders 0 to 3700 and 0 to 3900 span exactly the accepted ranges, 300 to 4000 and
        // 100 to 4000, so no size is refused on restore.
        source.editorWidth = 300 + (int) (rng() % 3701);
        source.editorHeight = 100 + (int) (rng() % 3901);

        if (i % 10 == 0)
        {
            // Unknown attributes survive a restore and are written out again.
            auto xml = savedXml (source);
            // Mixes characters that XML has to escape, tab and line breaks, and UTF-8 sequences of
            // two, three and four bytes.
            xml->setAttribute ("note", juce::String::fromUTF8 ("a<b>&\"c'\t\r\n \xC3\xA9 \xE2\x9C\x93 \xF0\x9D\x84\x9E ~{}|\\"));
            // The value is the literal five characters, so its ampersand has to be escaped again;
            // otherwise it would come back as a single &.
            xml->createNewChildElement ("Extra")->setAttribute ("x", "&amp;");
            restoreXml (source, *xml);
        }

        juce::MemoryBlock block;
        source.getStateInformation (block);
        auto ours = state::parseBlock (block.getData(), block.getSize());
        auto theirs = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        ASSERT_NE (ours, nullptr) << i;
        ASSERT_NE (theirs, nullptr) << i;
        // Passing false makes the order of attributes count too.
        ASSERT_TRUE (ours->isEquivalentTo (theirs.get(), false)) << i << "\n" << block.toString();

        VorlenProcessor restored;
        restored.setStateInformation (block.getData(), (int) block.getSize());
        // Exact equality here means the written text keeps enough digits to rebuild each float.
        EXPECT_EQ (snapshot (restored), snapshot (source)) << i;
        EXPECT_EQ (restored.editorWidth.load(), source.editorWidth.load()) << i;
        EXPECT_EQ (restored.editorHeight.load(), source.editorHeight.load()) << i;
    }
}

TEST (State, NumberGrammar)
{
    struct Row { const char* text; bool finite; float value; };
    for (auto r : { Row { "0.8000000119209290", true, 0.8f }, Row { "1.0", true, 1.0f }, Row { "-0", true, 0.0f },
                    Row { "1.234567890123457e-7", true, 1.234567890123457e-7f }, Row { "3.4e38", true, 3.4e38f },
                    Row { "1E+2", true, 100.0f }, Row { "3.5e38", false, 0 }, Row { "1e999", false, 0 },
                    Row { "1e1000", false, 0 }, Row { "1e-999", true, 0.0f }, Row { ".5", false, 0 }, Row { "5.", false, 0 },
                    Row { "+1", false, 0 }, Row { "1e", false, 0 }, Row { "--1", false, 0 }, Row { "nan", false, 0 },
                    Row { "-inf", false, 0 } })
    {
        // No accepted row expects -1, so a call that reports success without writing the value
        // fails the comparison.
        float v = -1.0f;
        EXPECT_EQ (state::readFiniteValue (r.text, v), r.finite) << r.text;
        if (r.finite)
        {
            EXPECT_FLOAT_EQ (v, r.value) << r.text;
        }
    }
}

namespace
{
// Keeps the last value reported for each parameter index; an index that is absent was never
// reported.
struct Recorder : juce::AudioProcessorListener
{
    std::map<int, float> values;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float v) override { values[index] = v; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

// A host sets a switch to an in-between value, takes the state, moves
// everything, restores: what it reads back is the state, and a switch reads
// 0 or 1 from the moment it is set.
TEST (State, SwitchesReadCanonicalAndARestoreReportsEveryValue)
{
    struct Row { float on, sync, onAfter, syncAfter; };
    // In the first two rows both switches flip before the restore. In the third, 0.2146 and 0.2444
    // both read 0, as do 0.0199 and 0.4, so the restore has to report values that didn't change.
    for (auto r : { Row { 0.2444f, 0.8757f, 0.9f, 0.1f }, Row { 0.8757f, 0.2444f, 0.3f, 0.6f }, Row { 0.2146f, 0.0199f, 0.2444f, 0.4f } })
    {
        VorlenProcessor p;
        auto& params = p.getParameters();
        params[0]->setValueNotifyingHost (r.on);
        params[6]->setValueNotifyingHost (r.sync);
        // A switch snaps at 0.5: 0.2444 reads 0 and 0.8757 reads 1.
        EXPECT_EQ (params[0]->getValue(), r.on >= 0.5f ? 1.0f : 0.0f);
        EXPECT_EQ (params[6]->getValue(), r.sync >= 0.5f ? 1.0f : 0.0f);

        std::vector<float> saved;
        for (auto* prm : params)
            saved.push_back (prm->getValue());
        juce::MemoryBlock block;
        p.getStateInformation (block);

        // setValue changes the parameter without telling the host, as when the host itself is the
        // one moving it.
        params[0]->setValue (r.onAfter);
        params[6]->setValue (r.syncAfter);
        for (int i = 1; i < 6; ++i)
            params[i]->setValue (0.37f);

        Recorder recorder;
        // Added only now, so just the reports made by the restore are recorded, and removed again
        // before the recorder goes out of scope.
        p.addListener (&recorder);
        p.setStateInformation (block.getData(), (int) block.getSize());
        p.removeListener (&recorder);

        for (size_t i = 0; i < saved.size(); ++i)
        {
            EXPECT_FLOAT_EQ (params[(int) i]->getValue(), saved[i]) << i;
            // Has to come before the lookup, because operator[] would insert 0 for a missing index
            // and could pass as a reported 0.
            ASSERT_TRUE (recorder.values.count ((int) i)) << i;
            EXPECT_FLOAT_EQ (recorder.values[(int) i], saved[i]) << i;
        }
    }
}

// What may follow the text: its terminator and zero padding, or the tail the
// framework's VST3 layer writes; any other bytes mean the block runs on into
// something else (a preset file's chunk whose size reaches past its end).
TEST (State, BytesAfterTheTextDecideTheBlock)
{
    VorlenProcessor source;
    setNonDefaults (source);
    juce::MemoryBlock exact;
    source.getStateInformation (exact);

    // Builds eight zero bytes, dataSize filler bytes, the claimed size as a 64-bit number and a
    // 15-character tag. The block is accepted only if the claimed size equals the filler's real
    // size, as with 20 and 20.
    const auto tail = [] (juce::uint64 claimed, size_t dataSize) {
        juce::MemoryOutputStream t;
        t.writeInt64 (0);
        t.writeRepeatedByte (0x41, dataSize);
        t.writeInt64 ((juce::int64) claimed);
        t.write ("JUCEPrivateData", 15);
        return t.getMemoryBlock();
    };
    const auto withTail = [&exact] (const juce::MemoryBlock& extra) {
        juce::MemoryBlock b (exact);
        b.append (extra.getData(), extra.getSize());
        return b;
    };
    juce::MemoryBlock zeros;
    zeros.setSize (16, true);

    struct Row { const char* what; juce::MemoryBlock block; bool accepted; };
    // The wrapping size has 16 in its low 32 bits, so cutting it to 32 bits would turn it into a
    // small, plausible number. The last row shows that a zero right after the text isn't enough;
    // the bytes behind it count too.
    const Row rows[] {
        { "exact", exact, true },
        { "zero padding", withTail (zeros), true },
        { "the VST3 layer's tail", withTail (tail (20, 20)), true },
        { "a tail whose size is wrong", withTail (tail (21, 20)), false },
        { "a tail whose size wraps", withTail (tail (0xFFFFFFFF00000010ull, 20)), false },
        { "a preset file's next chunk", withTail (juce::MemoryBlock ("Cont\0\0\0\0List", 12)), false },
        { "zero, then other bytes", withTail (juce::MemoryBlock ("\0\0\0x", 4)), false },
    };
    for (const auto& r : rows)
    {
        // Checks the parser alone first, then the same block through the processor, so a failure
        // shows which of the two disagrees.
        EXPECT_EQ (state::parseBlock (r.block.getData(), r.block.getSize()) != nullptr, r.accepted) << r.what;
        VorlenProcessor p;
        p.setStateInformation (r.block.getData(), (int) r.block.getSize());
        // The source has no parameter at its default, so an accepted block and a refused one,
        // which leaves a new processor's defaults, can't be confused.
        if (r.accepted)
            EXPECT_EQ (snapshot (p), snapshot (source)) << r.what;
        else
            EXPECT_EQ (snapshot (p), snapshot (*std::make_unique<VorlenProcessor>())) << r.what;
    }
}

// A state restored between preparation and the first block sounds from the
// first sample as if it had come before preparation; once audio runs, a
// restore glides as the same change of knobs does.
TEST (State, RestoreBeforeTheFirstBlockTakesEffectAtOnce)
{
    VorlenProcessor source;
    setRaw (source, ParamID::model, 2.0f);
    setRaw (source, ParamID::depth, 0.95f);
    setRaw (source, ParamID::colour, 0.9f);
    setRaw (source, ParamID::speed, 0.7f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    // The 4096 samples are exactly the 8 blocks of 512 processed below.
    const auto input = vorlen::testing::testSignal (2, 4096, 48000.0);
    juce::MidiBuffer midi;
    // Restores either before prepareToPlay or right before the given block, and returns the
    // processed audio. With prepareFirst false the block number isn't used.
    const auto run = [&] (VorlenProcessor& p, int restoreBeforeBlock, bool prepareFirst) {
        if (! prepareFirst)
            p.setStateInformation (state.getData(), (int) state.getSize());
        p.prepareToPlay (48000.0, 512);
        auto audio = input;
        for (int b = 0; b < 8; ++b)
        {
            if (prepareFirst && b == restoreBeforeBlock)
                p.setStateInformation (state.getData(), (int) state.getSize());
            // The view refers to the samples in audio and doesn't copy them, so processBlock works
            // in place on the returned buffer.
            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, b * 512, 512);
            p.processBlock (view, midi);
        }
        return audio;
    };

    // A separate processor for each run, so no filter or glide state carries over between the
    // compared signals.
    VorlenProcessor before, after, running, knobs;
    const auto restoredFirst = run (before, 0, false);
    EXPECT_TRUE (vorlen::testing::sameSamples (run (after, 0, true), restoredFirst));

    // While audio runs: the same as moving the knobs between the same blocks.
    const auto restoredLater = run (running, 2, true);
    knobs.prepareToPlay (48000.0, 512);
    auto moved = input;
    for (int b = 0; b < 8; ++b)
    {
        // Moves only the four parameters the source changed; the others are at their defaults in
        // both processors.
        if (b == 2)
            for (const char* id : { ParamID::model, ParamID::depth, ParamID::colour, ParamID::speed })
                setRaw (knobs, id, source.parameters.getRawParameterValue (id)->load());
        juce::AudioBuffer<float> view (moved.getArrayOfWritePointers(), 2, b * 512, 512);
        knobs.processBlock (view, midi);
    }
    EXPECT_TRUE (vorlen::testing::sameSamples (restoredLater, moved));
    // Guards the comparison itself: in the later restore, blocks 0 and 1 still ran on the
    // defaults, so the two signals have to differ.
    EXPECT_FALSE (vorlen::testing::sameSamples (restoredLater, restoredFirst));
}
