/*
 * Pins the seven host parameters and the conversions behind them: plain value to display text,
 * text back to value, and Speed to either a free rate or a note division. Each test builds its own
 * VorlenProcessor, so no state passes between tests. Sync decides how Speed is read, which is why
 * the text tests set it before they ask for a text or a value. The expected results sit in tables
 * that the parameterised tests walk row by row.
 */
#include <gtest/gtest.h>

#include "Processor/VorlenProcessor.h"

#include <cmath>

using namespace vorlen;

namespace
{
struct ParamRow
{
    const char* id;
    const char* name;
    float defaultValue;
};

juce::RangedAudioParameter* param (VorlenProcessor& p, const char* id)
{
    return p.parameters.getParameter (id);
}

// Takes a plain value and converts it, since setValueNotifyingHost wants the 0 to 1 form. The id
// has to be one the processor knows, because the pointer is used at once.
void setRaw (VorlenProcessor& p, const char* id, float value)
{
    auto* prm = param (p, id);
    prm->setValueNotifyingHost (prm->convertTo0to1 (value));
}
} // namespace

TEST (ParameterTable, HostSeesSevenParametersInOrderWithDefaults)
{
    VorlenProcessor p;
    // Row order is host order, as the loop below pairs rows and list by index. Speed's default is
    // where the free rate reaches 0.1 Hz: 0.02 * 1000^v = 0.1 gives v = ln 5 / ln 1000, about
    // 0.233.
    const ParamRow rows[] = {
        { "On", "ON", 1.0f },
        { "Model", "MODEL", 0.0f },
        { "Color", "COLOR", 0.8f },
        { "Spread", "SPREAD", 0.1f },
        { "Depth", "DEPTH", 0.5f },
        { "Speed", "SPEED", (float) (std::log (5.0) / std::log (1000.0)) },
        { "Sync", "SYNC", 0.0f },
    };

    const auto& list = p.getParameters();
    ASSERT_EQ (list.size(), 7);
    for (int i = 0; i < 7; ++i)
    {
        auto* prm = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (prm, nullptr);
        EXPECT_EQ (prm->getParameterID(), rows[i].id);
        EXPECT_EQ (prm->getName (100), rows[i].name);
        EXPECT_EQ (prm->getVersionHint(), 1);
        EXPECT_TRUE (prm->getLabel().isEmpty());
        EXPECT_TRUE (prm->isAutomatable());
        EXPECT_FALSE (prm->isMetaParameter());
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (rows[i].id)->load(), rows[i].defaultValue) << rows[i].id;
    }

    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (list[0]), nullptr);
    auto* model = dynamic_cast<juce::AudioParameterChoice*> (list[1]);
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (model->choices, juce::StringArray ({ "STONE", "DPLUS", "BIPHA", "MF12" }));
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (list[6]), nullptr);

    for (int i = 2; i <= 5; ++i)
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (list[i]);
        ASSERT_NE (f, nullptr);
        EXPECT_EQ (f->range.start, 0.0f);
        EXPECT_EQ (f->range.end, 1.0f);
        // Interval 0 means no snapping and skew 1 means linear, so for these four the plain and
        // the normalised value are the same number.
        EXPECT_EQ (f->range.interval, 0.0f);
        EXPECT_EQ (f->range.skew, 1.0f);
        EXPECT_FALSE (f->range.symmetricSkew);
    }
}

TEST (ParameterTable, SyncDivisionsAndMappings)
{
    ASSERT_EQ (syncDivisions.size(), 17u);
    EXPECT_STREQ (syncDivisions.front().name, "8/1");
    EXPECT_EQ (syncDivisions.front().beats, 32.0);
    EXPECT_STREQ (syncDivisions[7].name, "1/2T");
    EXPECT_EQ (syncDivisions[7].beats, 4.0 / 3.0);
    EXPECT_STREQ (syncDivisions[15].name, "1/16T");
    EXPECT_EQ (syncDivisions[15].beats, 1.0 / 6.0);
    EXPECT_STREQ (syncDivisions.back().name, "1/32");
    // Strictly falling beats also rule out two entries of the same length.
    for (size_t i = 1; i < syncDivisions.size(); ++i)
        EXPECT_LT (syncDivisions[i].beats, syncDivisions[i - 1].beats);

    // The rate is 0.02 * 1000^v with v limited to 0..1, so -3 gives the bottom and 7 the top.
    // Halfway lies the geometric mean: 0.02 * sqrt (1000) = 0.632456.
    EXPECT_DOUBLE_EQ (freeRateHz (0.0), 0.02);
    EXPECT_DOUBLE_EQ (freeRateHz (1.0), 20.0);
    EXPECT_DOUBLE_EQ (freeRateHz (-3.0), 0.02);
    EXPECT_DOUBLE_EQ (freeRateHz (7.0), 20.0);
    EXPECT_NEAR (freeRateHz (0.5), 0.632456, 1e-6);

    // The index is v * 16, rounded and held within 0 to 16. Rounding halves up would fail on 8.5,
    // and cutting off the fraction would fail on 9.5.
    EXPECT_EQ (divisionIndex (0.5), 8);
    EXPECT_EQ (divisionIndex (8.5 / 16.0), 8);   // half to even
    EXPECT_EQ (divisionIndex (9.5 / 16.0), 10);
    EXPECT_EQ (divisionIndex (-1.0), 0);
    EXPECT_EQ (divisionIndex (2.0), 16);
}

struct TextCase
{
    const char* id;
    bool synced;
    float value;
    const char* text;
};

void PrintTo (const TextCase& c, std::ostream* os)
{
    *os << c.id << (c.synced ? " synced " : " free ") << c.value << " <-> \"" << c.text << "\"";
}

class ValueToText : public ::testing::TestWithParam<TextCase> {};

TEST_P (ValueToText, ShowsTheExpectedText)
{
    const auto c = GetParam();
    VorlenProcessor p;
    setRaw (p, "Sync", c.synced ? 1.0f : 0.0f);
    auto* prm = param (p, c.id);
    EXPECT_EQ (prm->getText (prm->convertTo0to1 (c.value), 100), juce::String (c.text));
}

// Free texts use fewer decimals as the rate grows: three at 0.1 Hz, two at 0.63, one at 10.02.
// Synced, the default 0.233 * 16 = 3.73 rounds to entry 4, 1/2D, and 0.47 * 16 = 7.52 to entry 8,
// 1/4.
INSTANTIATE_TEST_SUITE_P (Texts, ValueToText, ::testing::Values (
    TextCase { "Speed", false, defaultSpeedValue(), "0.100" },
    TextCase { "Speed", true, defaultSpeedValue(), "1/2D" },
    TextCase { "Speed", false, 0.0f, "0.020" },
    TextCase { "Speed", false, 1.0f, "20.0" },
    TextCase { "Speed", false, 0.5f, "0.63" },
    TextCase { "Speed", false, 0.8f, "5.02" },
    TextCase { "Speed", false, 0.9f, "10.0" },
    TextCase { "Speed", true, 0.0f, "8/1" },
    TextCase { "Speed", true, 1.0f, "1/32" },
    TextCase { "Speed", true, 0.47f, "1/4" },
    TextCase { "Color", false, 0.8f, "80" },
    TextCase { "Depth", false, 0.125f, "12" }, // 12.5 rounds to the even neighbour
    TextCase { "Spread", false, 0.0f, "0" },
    TextCase { "Spread", true, 1.0f, "100" }));

class TextToValue : public ::testing::TestWithParam<TextCase> {};

TEST_P (TextToValue, ReadsTheExpectedValue)
{
    const auto c = GetParam();
    VorlenProcessor p;
    setRaw (p, "Sync", c.synced ? 1.0f : 0.0f);
    auto* prm = param (p, c.id);
    // getValueForText goes through the framework's limiting to the range.
    EXPECT_NEAR (prm->convertFrom0to1 (prm->getValueForText (c.text)), c.value, 1e-6f) << c.text;
}

// Reading ignores case and outer spaces, limits numbers beyond the range to the nearest end and
// turns "fast" and "deep" into 0. 1/8t is entry 13, so 13 / 16 = 0.8125; 1/3 reads as 0.5, the
// same as 1/4.
INSTANTIATE_TEST_SUITE_P (Texts, TextToValue, ::testing::Values (
    TextCase { "Speed", true, 0.375f, " 1/4d " },
    TextCase { "Speed", true, 0.5f, "1/4" },
    TextCase { "Speed", true, 0.0f, "8/1" },
    TextCase { "Speed", true, 1.0f, "1/32" },
    TextCase { "Speed", true, 0.5f, "1/3" },
    TextCase { "Speed", true, 0.8125f, "1/8t" },
    TextCase { "Speed", false, defaultSpeedValue(), "0.1" },
    TextCase { "Speed", false, 1.0f, "20" },
    TextCase { "Speed", false, 1.0f, "500" },
    TextCase { "Speed", false, 0.0f, "0" },
    TextCase { "Speed", false, 0.0f, "-4" },
    TextCase { "Speed", false, 0.0f, "fast" },
    TextCase { "Color", false, 0.55f, "55" },
    TextCase { "Color", false, 1.0f, "150" },
    TextCase { "Color", false, 0.0f, "-5" },
    TextCase { "Depth", false, 0.0f, "deep" }));

TEST (SpeedText, FollowsSyncAtTheMomentOfTheCall)
{
    VorlenProcessor p;
    auto* speed = param (p, "Speed");
    // One normalised value serves both getText calls, so the change of text comes from Sync alone:
    // free it is 0.632 Hz, synced it is entry 8.
    const auto v = speed->convertTo0to1 (0.5f);
    EXPECT_EQ (speed->getText (v, 100), "0.63");
    setRaw (p, "Sync", 1.0f);
    EXPECT_EQ (speed->getText (v, 100), "1/4");
    EXPECT_EQ (speedText (0.5f, nullptr), "0.63"); // no Sync to read counts as free
}
