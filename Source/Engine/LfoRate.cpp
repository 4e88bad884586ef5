#include "Engine/LfoRate.h"

#include <algorithm>
#include <cmath>

namespace vorlen
{
namespace
{
// v limited to 0..1; a NaN stays NaN.
double unitLimited (double v) noexcept
{
    return v < 0.0 ? 0.0 : (1.0 < v ? 1.0 : v);
}
} // namespace

const std::array<SyncDivision, numSyncDivisions> syncDivisions { {
    { "8/1", 32.0 },
    { "4/1", 16.0 },
    { "2/1", 8.0 },
    { "1/1", 4.0 },
    { "1/2D", 3.0 },
    { "1/2", 2.0 },
    { "1/4D", 1.5 },
    { "1/2T", 4.0 / 3.0 },
    { "1/4", 1.0 },
    { "1/8D", 0.75 },
    { "1/4T", 2.0 / 3.0 },
    { "1/8", 0.5 },
    { "1/16D", 0.375 },
    { "1/8T", 1.0 / 3.0 },
    { "1/16", 0.25 },
    { "1/16T", 1.0 / 6.0 },
    { "1/32", 0.125 },
} };

double freeRateHz (double v) noexcept
{
    return 0.02 * std::pow (1000.0, unitLimited (v));
}

double freeRateLog (double v) noexcept
{
    return -3.9120230054281460586 + 6.9077552789821370521 * unitLimited (v);
}

int divisionIndex (double v) noexcept
{
    // To the nearest row, an exact half to the even neighbour (the default
    // rounding mode). Limited first, so that a huge value or a NaN (0) rounds
    // to a row too.
    const double limited = v > 0.0 ? std::min (v, 1.0) : 0.0;
    return (int) std::nearbyint (limited * 16.0);
}

} // namespace vorlen
