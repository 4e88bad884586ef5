#include <gtest/gtest.h>

// The second line of defence behind the engine's checks: every table lookup
// and every float-to-index step of the models gives a defined, finite value
// for a NaN or an infinite control, never an index outside its table. (Under
// the sanitizer build an index from a NaN is reported at once.)

#include "Engine/LfoRate.h"
#include "Engine/Models/Bipha/BiphaUnit.h"
#include "Engine/Models/Dplus/DplusUnit.h"
#include "Engine/Models/Mf12/Mf12Unit.h"
#include "Engine/Models/Stone/StoneUnit.h"

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>

using namespace vorlen;

namespace
{
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double hostile[] = { NaN, -NaN, inf, -inf, DBL_MAX, -DBL_MAX, 1e300, -1e300 };

struct Lookup
{
    const char* name;
    std::function<double (double)> at;
    friend void PrintTo (const Lookup& l, std::ostream* os) { *os << l.name; }
};

double stoneTrim (double colour)
{
    return StoneUnit::controlsFor (0.5f, (float) colour).gainDb;
}

// The run form, eight colours at a time where the processor has AVX2, four otherwise.
double stoneTrimRun (double colour)
{
    float depth[8], colours[8];
    StoneControls controls[8];
    for (int i = 0; i < 8; ++i)
        depth[i] = 0.5f, colours[i] = i == 5 ? (float) colour : 0.25f;
    StoneUnit::controlsRun (depth, colours, controls, 8);
    return controls[5].gainDb;
}

double dplusTracked (double hz)
{
    DplusUnit::RateTracker tracker;
    const auto v = tracker.valuesFor (hz);
    return v.amp + v.offset + v.startPhase;
}

double dplusValues (double position)
{
    const auto v = DplusUnit::rateValuesAt (position);
    return v.rate + v.amp + v.offset + v.startPhase;
}

const Lookup lookups[] = {
    { "BiphaControlCurve", [] (double x) { return BiphaUnit::controlCurve (x); } },
    { "BiphaControlCurveReference", [] (double x) { return BiphaUnit::controlCurveReference (x); } },
    { "BiphaKnobFor", [] (double x) { return BiphaUnit::knobFor (x); } },
    { "BiphaCyclesFor", [] (double x) { return BiphaUnit::cyclesFor (x); } },
    { "DplusPositionFor", [] (double x) { return DplusUnit::positionFor (x); } },
    { "DplusRateAt", [] (double x) { return DplusUnit::rateAt (x); } },
    { "DplusRateValuesAt", dplusValues },
    { "DplusRateTracker", dplusTracked },
    { "DplusFeedbackAt", [] (double x) { return DplusUnit::feedbackAt (x); } },
    { "StoneColourTrim", stoneTrim },
    { "StoneColourTrimRun", stoneTrimRun },
    { "Mf12Coefficient", [] (double x) { return Mf12Unit::coefficientPair (x, 0.25, 3.0, 48000.0)[0]; } },
    { "Mf12CoefficientReference", [] (double x) { return Mf12Unit::coefficientReference (x, 3.0, 48000.0); } },
    { "SyncDivisionRow", [] (double x) { return syncDivisions[(size_t) divisionIndex (x)].beats; } },
};
} // namespace

class NonFiniteLookup : public ::testing::TestWithParam<Lookup> {};

TEST_P (NonFiniteLookup, GivesAFiniteValue)
{
    for (const double x : hostile)
        EXPECT_TRUE (std::isfinite (GetParam().at (x))) << "at " << x;
}

INSTANTIATE_TEST_SUITE_P (Models, NonFiniteLookup, ::testing::ValuesIn (lookups));

// Where the value for a NaN is chosen, it is the one the tables' ends give.
TEST (NonFiniteLookupValues, NaNReadsAnEndOfEachTable)
{
    EXPECT_EQ (BiphaUnit::controlCurve (NaN), BiphaUnit::controlCurve (-0.5));
    EXPECT_EQ (BiphaUnit::controlCurveReference (NaN), BiphaUnit::controlCurveReference (-0.5));
    EXPECT_EQ (BiphaUnit::knobFor (NaN), 1.0);
    EXPECT_EQ (BiphaUnit::cyclesFor (NaN), BiphaUnit::knobCurve (1.0));
    EXPECT_EQ (DplusUnit::positionFor (NaN), 0.0);
    EXPECT_EQ (DplusUnit::feedbackAt (NaN), DplusUnit::feedbackAt (0.0));
    EXPECT_EQ (stoneTrim (NaN), stoneTrim (0.0));
    EXPECT_EQ (stoneTrimRun (NaN), stoneTrim (0.0));
    EXPECT_EQ (divisionIndex (NaN), 0);
    EXPECT_EQ (divisionIndex (1e300), numSyncDivisions - 1);
    EXPECT_EQ (divisionIndex (-1e300), 0);
}
