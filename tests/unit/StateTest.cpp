#include <gtest/gtest.h>

#include "Processor/VorlenProcessor.h"

#include <random>

using namespace vorlen;

namespace
{
const char* const ids[] = { "On", "Model", "Color", "Spread", "Depth", "Speed", "Sync" };

void setRaw (VorlenProcessor& p, const char* id, float value)
{
    auto* prm = p.parameters.getParameter (id);
    prm->setValueNotifyingHost (prm->convertTo0to1 (value));
}

float raw (VorlenProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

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

std::unique_ptr<juce::XmlElement> savedXml (VorlenProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

void restoreXml (VorlenProcessor& p, const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    p.setStateInformation (block.getData(), (int) block.getSize());
}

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
    auto xml = savedXml (b);
    EXPECT_EQ (xml->getStringAttribute ("EditorW"), "600");
    EXPECT_EQ (xml->getNumAttributes(), 2);
}

namespace
{
struct RestoreSizeCase
{
    const char* w;
    const char* h;
    bool accepted;
};
} // namespace

class EditorSizeOnRestore : public ::testing::TestWithParam<RestoreSizeCase> {};

TEST_P (EditorSizeOnRestore, TakesBothOrNeither)
{
    const auto c = GetParam();
    VorlenProcessor source;
    setNonDefaults (source);
    auto xml = savedXml (source);
    xml->removeAttribute ("EditorW");
    xml->removeAttribute ("EditorH");
    if (c.w != nullptr) xml->setAttribute ("EditorW", c.w);
    if (c.h != nullptr) xml->setAttribute ("EditorH", c.h);

    VorlenProcessor p;
    p.editorWidth = 700;
    p.editorHeight = 272;
    restoreXml (p, *xml);

    EXPECT_EQ (snapshot (p), snapshot (source)); // parameters restored either way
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
    RestoreSizeCase { nullptr, nullptr, false }));

TEST (State, NonFiniteValueFallsBackToDefault)
{
    for (auto* bad : { "nan", "inf", "-inf", "NaN", "1e999" })
    {
        VorlenProcessor source;
        setNonDefaults (source);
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
    xml->removeChildElement (paramElement (*xml, "Color"), true);
    xml->createNewChildElement ("PARAM")->setAttribute ("id", "Wobble");
    xml->createNewChildElement ("Extra")->setAttribute ("value", "inf");
    paramElement (*xml, "Spread")->setAttribute ("colour", "blue");

    VorlenProcessor p;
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
        for (int i = 4; i < 8; ++i) static_cast<char*> (b.getData())[i] = 0; // count 0
        blocks.push_back (b);
    }
    {
        auto b = good;
        static_cast<unsigned char*> (b.getData())[7] = 0x80;       // negative count
        blocks.push_back (b);
    }
    {
        juce::MemoryBlock b;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Settings"), b); // wrong root
        blocks.push_back (b);
    }
    {
        const char text[] = "VC2!\x10\0\0\0not xml at all!!";
        blocks.emplace_back (text, sizeof (text));
    }
    {
        juce::Random rng (42);
        juce::MemoryBlock b (512);
        rng.fillBitsRandomly (b.getData(), b.getSize());
        blocks.push_back (b);
    }

    for (size_t i = 0; i < blocks.size(); ++i)
    {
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

    std::mt19937 rng (20261215);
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
                if (block.getSize() >= 8 && rng() % 2 == 0)
                    memcpy (block.getData(), "VC2!", 4);
                break;
            }
            case 1: // bit flips in a valid block
            {
                block = good;
                for (int flips = 1 + (int) (rng() % 8); --flips >= 0;)
                    static_cast<uint8_t*> (block.getData())[rng() % block.getSize()] ^= (uint8_t) (1u << (rng() % 8));
                break;
            }
            case 2: // truncated valid block with a lying length
            {
                block = good;
                block.setSize (rng() % good.getSize());
                break;
            }
            default: // well-formed XML with mangled values
            {
                auto xml = juce::parseXML (text);
                static const char* junk[] = { "nan", "-inf", "1e38", "-1e38", "", "abc", "0x7f", "-0", "3.7", "99999999999999999999" };
                for (auto* child : xml->getChildIterator())
                    if (rng() % 2 == 0)
                        child->setAttribute ("value", junk[rng() % 10]);
                if (rng() % 3 == 0)
                    xml->setAttribute ("EditorW", junk[rng() % 10]);
                juce::AudioProcessor::copyXmlToBinary (*xml, block);
                break;
            }
        }

        p.setStateInformation (block.getData(), (int) block.getSize());

        for (auto* prm : p.getParameters())
        {
            const float v = prm->getValue();
            ASSERT_TRUE (std::isfinite (v) && v >= 0.0f && v <= 1.0f) << "iteration " << iteration;
        }
        const auto w = p.editorWidth.load(), h = p.editorHeight.load();
        ASSERT_TRUE (w >= 300 && w <= 4000 && h >= 100 && h <= 4000) << "iteration " << iteration;
    }
}
