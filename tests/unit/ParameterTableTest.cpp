/*
 * Follows the parameter table to the places that depend on it: the speed default, the processor's
 * parameters, the model names, the engine's input pointers and, when VORLEN_RENDER_TOOL is
 * defined, the render tool's parser and texts. Model names and tool texts are written out here
 * instead of being read from the tables, so a renamed or reordered row fails until the expectation
 * is changed too. Values are compared for exact equality, without a tolerance.
 */
#include <gtest/gtest.h>

#include "Processor/VorlenProcessor.h"

#ifdef VORLEN_RENDER_TOOL
 #include "RenderCore.h"
#endif

#include <cmath>

using namespace vorlen;

// Speed's default is written in the table as a number; it must be the value
// the logarithms give, which sessions and presets saved before hold.
TEST (ParameterRows, SpeedDefaultIsTheLogarithmsValue)
{
    // Volatile reads keep the compiler from folding the logarithms into a constant, so the
    // library's log runs here.
    volatile double five = 5.0, thousand = 1000.0; // computed at run time, as before
    // The quotient is formed in double and rounded to float once: 1.6094 / 6.9078 is about 0.233.
    const float expected = (float) (std::log (five) / std::log (thousand));
    EXPECT_EQ (parameterTable[parameterIndex (ParamID::speed)].defaultValue, expected);
    EXPECT_EQ (defaultSpeedValue(), expected);
}

// The processor's parameters are the table's rows, each as its kind asks.
TEST (ParameterRows, ProcessorBuildsEveryRow)
{
    VorlenProcessor p;
    const auto& list = p.getParameters();
    // Rows and parameters are paired by index, so the counts must agree before the loop starts.
    ASSERT_EQ ((size_t) list.size(), numParameters);
    for (size_t i = 0; i < numParameters; ++i)
    {
        const auto& row = parameterTable[i];
        SCOPED_TRACE (row.id);
        // The list holds base-class pointers; the ID, the range and the conversions used below
        // need the ranged type.
        auto* prm = dynamic_cast<juce::RangedAudioParameter*> (list[(int) i]);
        ASSERT_NE (prm, nullptr);
        EXPECT_EQ (prm->getParameterID(), row.id);
        EXPECT_EQ (prm->getVersionHint(), row.versionHint);
        EXPECT_EQ (prm->getName (100), row.name);
        const auto& range = prm->getNormalisableRange();
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.interval, row.step);
        // The parameter reports its default normalised to 0..1, so it is converted back to the
        // row's units first. In a choice of four, index 3 is held as 1.0 and comes back as 3.
        EXPECT_EQ (prm->convertFrom0to1 (prm->getDefaultValue()), row.defaultValue);
        // The raw value is already in the row's units, and on a new processor that nothing has
        // changed it is still the default.
        EXPECT_EQ (p.parameters.getRawParameterValue (row.id)->load(), row.defaultValue);
        EXPECT_EQ (prm->isBoolean(), row.kind == ParameterKind::toggle);
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (prm);
        // Compared in both directions: a choice row must build a choice parameter, and no other
        // row may.
        EXPECT_EQ (choice != nullptr, row.kind == ParameterKind::choice);
        if (choice != nullptr)
        {
            EXPECT_EQ (choice->choices, modelNames());
        }
    }
}

TEST (ParameterRows, ModelNamesAreTheModelList)
{
    // Stops the test on a different count, since the loop would otherwise read past the end of the
    // four names.
    ASSERT_EQ (modelCount, 4);
    const char* const names[] = { "STONE", "DPLUS", "BIPHA", "MF12" };
    for (int i = 0; i < modelCount; ++i)
    {
        EXPECT_EQ (modelNames()[i], names[i]);
        // The table's name is compared by its text, as two equal literals may have different
        // addresses.
        EXPECT_STREQ (modelTable[(size_t) i].name, names[i]);
    }
}

// Each row's engine input is fed from that row's value and no other.
TEST (ParameterRows, EngineInputsFollowTheRows)
{
    // All the values start at zero, so their contents could not tell one row from another; the
    // test compares addresses instead.
    std::array<std::atomic<float>, numParameters> values {};
    std::array<std::atomic<float>*, numParameters> pointers {};
    for (size_t i = 0; i < numParameters; ++i)
        pointers[i] = &values[i];
    const auto inputs = engineParametersOf (pointers.data());
    const std::pair<const char*, std::atomic<float>*> expected[] = {
        { ParamID::on, inputs.on },         { ParamID::model, inputs.model }, { ParamID::colour, inputs.colour },
        { ParamID::spread, inputs.spread }, { ParamID::depth, inputs.depth }, { ParamID::speed, inputs.speed },
        { ParamID::sync, inputs.sync },
    };
    // Crossed inputs, say depth and speed, would show up here as two wrong addresses, each
    // reported with its ID.
    for (const auto& [id, input] : expected)
        EXPECT_EQ (input, &values[parameterIndex (id)]) << id;
}

#ifdef VORLEN_RENDER_TOOL
// The render tool's texts built from the tables read as they did when written out.
TEST (ParameterRows, RenderToolTextsAreUnchanged)
{
    const auto error = [] (juce::StringArray args) { return render::parseArguments (args).error; };
    // The whole message is compared, including the list of names and the 0..3 range, so adding a
    // model changes this text.
    EXPECT_EQ (error ({ "--model", "LOUD", "in.wav", "out.wav" }),
               "--model: unknown model 'LOUD' (STONE, DPLUS, BIPHA, MF12 or 0..3)");
    EXPECT_EQ (error ({ "--set", "0:Mix=1", "in.wav", "out.wav" }),
               "--set: unknown parameter 'Mix' (On, Model, Color, Spread, Depth, Speed, Sync)");
    EXPECT_EQ (error ({ "--color", "2", "in.wav", "out.wav" }), "--color: 2 is outside 0..1");
    EXPECT_EQ (error ({ "--sync", "yes", "in.wav", "out.wav" }), "--sync: expected 0 or 1, got 'yes'");
    EXPECT_EQ (error ({ "--mix", "1", "in.wav", "out.wav" }), "unknown option '--mix' (see --help)");
    // Only the beginning of the usage text is fixed; whatever follows the rate line may change
    // freely.
    EXPECT_TRUE (render::usage().startsWith ("usage: vorlen-render INPUT.wav OUTPUT.wav [options]\n"
                                             "       vorlen-render --demo OUTPUT.wav [options]\n"
                                             "  --model STONE|DPLUS|BIPHA|MF12|0..3\n"
                                             "  --on 0|1  --color X  --spread X  --depth X  --speed X   raw values 0..1\n"
                                             "  --rate HZ                  free rate 0.02..20 Hz (sets Speed)\n"));

    // Every parameter's option sets it, in the table's order.
    const auto parsed = render::parseArguments ({ "--sync", "1", "--speed", "0.25", "--depth", "0.5", "--spread", "0.75",
                                                  "--color", "0.125", "--model", "MF12", "--on", "0", "in.wav", "out.wav" });
    // The options are dereferenced below, so a failed parse has to end the test here, with the
    // parser's error shown.
    ASSERT_TRUE (parsed.options.has_value()) << parsed.error;
    // The arguments above come in the reverse of this order, so a parser that kept command-line
    // order would fail. MF12 turns into its index, 3, and the fractions are exact in binary, which
    // lets them be compared with EXPECT_EQ.
    const std::pair<const char*, float> expected[] = { { "On", 0.0f },      { "Model", 3.0f },   { "Color", 0.125f },
                                                       { "Spread", 0.75f }, { "Depth", 0.5f },   { "Speed", 0.25f },
                                                       { "Sync", 1.0f } };
    ASSERT_EQ (parsed.options->initial.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        EXPECT_EQ (parsed.options->initial[i].first, expected[i].first);
        EXPECT_EQ (parsed.options->initial[i].second, expected[i].second);
    }
}
#endif
