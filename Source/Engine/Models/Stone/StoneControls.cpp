// STONE's working values from Depth and Colour, and its voice gain, for a run of samples.

#include "Engine/Models/Stone/StoneUnit.h"
#include "Engine/Models/Stone/StoneLanes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vorlen
{
using namespace stoneLanes;

namespace
{
// Four samples' controls from one vector per field: the first four fields of
// each sample are one row of the transposed vectors (one store), the trim apart.
static_assert (offsetof (StoneControls, feedback) == 0 && offsetof (StoneControls, sweepDepth) == 3 * sizeof (float)
               && sizeof (StoneControls) == 5 * sizeof (float));
VORLEN_SIMD_INLINE void storeControls (StoneControls* out, Float4 feedback, Float4 wet, Float4 dry,
                                                           Float4 sweepDepth, Float4 gainDb) noexcept
{
    const Float4 fw01 = simd::shuffle<0, 4, 1, 5> (feedback, wet);
    const Float4 fw23 = simd::shuffle<2, 6, 3, 7> (feedback, wet);
    const Float4 ds01 = simd::shuffle<0, 4, 1, 5> (dry, sweepDepth);
    const Float4 ds23 = simd::shuffle<2, 6, 3, 7> (dry, sweepDepth);
    const Float4 rows[4] { simd::shuffle<0, 1, 4, 5> (fw01, ds01),
                           simd::shuffle<2, 3, 6, 7> (fw01, ds01),
                           simd::shuffle<0, 1, 4, 5> (fw23, ds23),
                           simd::shuffle<2, 3, 6, 7> (fw23, ds23) };
    for (int k = 0; k < 4; ++k)
    {
        std::memcpy (static_cast<void*> (out + k), &rows[k], sizeof rows[k]);
        out[k].gainDb = gainDb[k];
    }
}

// controlsFor on each lane of a vector of depths and colours, four lanes to
// a store. Always inlined, so a caller built for wider vectors runs it with them.
template <typename FloatV>
VORLEN_SIMD_INLINE void controlsLanes (const float* depth, const float* colour, StoneControls* controls) noexcept
{
    FloatV c, dp;
    simd::loadInto (c, colour);
    simd::loadInto (dp, depth);
    FloatV feedback, wet, dry, sweepDepth, gainDb;
    StoneUnit::controlsOf (dp, c, feedback, wet, dry, sweepDepth, gainDb);
    for (int h = 0; h < simd::lanes<FloatV>; h += 4)
        storeControls (controls + h, simd::part (feedback, h), simd::part (wet, h), simd::part (dry, h),
                       simd::part (sweepDepth, h), simd::part (gainDb, h));
}

// controlsRun eight samples at a time, in the wide build without fused
// multiply-adds, so each value rounds as in controlsFor.
VORLEN_SIMD_WIDE int controlsEight (const float* depth, const float* colour, StoneControls* controls,
                                                     int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        controlsLanes<Float8> (depth + i, colour + i, controls + i);
    return i;
}
} // namespace

void StoneUnit::controlsRun (const float* depth, const float* colour, StoneControls* controls, int n) noexcept
{
    // Eight at a time where the fused network runs (its processors have AVX2),
    // then four at a time, the rest one by one.
    int i = simd::wideChosen() ? controlsEight (depth, colour, controls, n) : 0;
    for (; i + 4 <= n; i += 4)
        controlsLanes<Float4> (depth + i, colour + i, controls + i);
    for (; i < n; ++i)
        controls[i] = controlsFor (depth[i], colour[i]);
}

namespace
{
float voiceGainExponent (const StoneControls* c, int j) noexcept
{
    return c[j].gainDb / 20.0f;
}

// voiceGains four samples at a time, in the wide build without fused
// multiply-adds, so each lane rounds as voiceGain does.
VORLEN_SIMD_WIDE void voiceGainsFour (const StoneControls* c, float* gain, int n) noexcept
{
    tenToTheRun<Double4, Float4> (
        n, [=] (int j) { return voiceGainExponent (c, j); }, [=] (int j) { return StoneUnit::voiceGain (c[j].gainDb); },
        gain);
}
} // namespace

void StoneUnit::voiceGains (const StoneControls* c, float* gain, int n) noexcept
{
    // As voiceGain.
    if (simd::wideChosen())
        return voiceGainsFour (c, gain, n);
    tenToTheRun<simd::Double2, simd::Float2> (
        n, [=] (int j) { return voiceGainExponent (c, j); }, [=] (int j) { return voiceGain (c[j].gainDb); }, gain);
}
} // namespace vorlen
