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

// controlsFor on each lane of a vector of depths and colours: its branches as
// selects, each with the comparison std::min, std::max and std::clamp make,
// and its table as a choice of four; every value from the same operations.
// Always inlined, so a caller built for wider vectors runs it with them.
template <typename FloatV, typename IntV>
VORLEN_SIMD_INLINE void controlsLanes (const float* depth, const float* colour,
                                                           StoneControls* controls) noexcept
{
    constexpr int lanes = (int) (sizeof (FloatV) / sizeof (float));
    const auto& preset = StoneUnit::preset;
    const float* T = preset.colourTrim;
    FloatV c, dp;
    simd::loadInto (c, colour);
    simd::loadInto (dp, depth);
    const FloatV zero {}, one = zero + 1.0f;
    const IntV three = IntV {} + 3;

    const FloatV twoC = 2.0f * c, rise = twoC - one;
    const FloatV feedback = (preset.feedbackHigh - preset.feedbackLow) * (rise < zero ? zero : rise)
                            + preset.feedbackLow * (one < twoC ? one : twoC);
    const FloatV over = (dp - 0.6f) / 0.4f;
    const FloatV deeper = preset.wet + (0.9f - preset.wet) * (one < over ? one : over);
    const IntV deep = dp > 0.6f;
    const FloatV wet = deep ? deeper : zero + preset.wet;
    const FloatV dry = deep ? one - deeper : zero + preset.dry;

    const FloatV cl = c < zero ? zero : (one < c ? one : c);
    const FloatV quarters = 4.0f * cl;
    IntV j = VORLEN_SIMD_CONVERT (IntV, quarters);
    j = three < j ? three : j;
    const FloatV low = j == 0 ? zero + T[0] : j == 1 ? zero + T[1] : j == 2 ? zero + T[2] : zero + T[3];
    const FloatV high = j == 0 ? zero + T[1] : j == 1 ? zero + T[2] : j == 2 ? zero + T[3] : zero + T[4];
    const FloatV gainDb = -(low + (high - low) * (quarters - VORLEN_SIMD_CONVERT (FloatV, j)));

    const FloatV sweepDepth = 2.0f * dp;
    for (int h = 0; h < lanes; h += 4)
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
        controlsLanes<Float8, Int8> (depth + i, colour + i, controls + i);
    return i;
}
} // namespace

void StoneUnit::controlsRun (const float* depth, const float* colour, StoneControls* controls, int n) noexcept
{
    // Eight at a time where the fused network runs (its processors have AVX2),
    // then four at a time, the rest one by one.
    int i = simd::wideChosen() ? controlsEight (depth, colour, controls, n) : 0;
    for (; i + 4 <= n; i += 4)
        controlsLanes<Float4, Int4> (depth + i, colour + i, controls + i);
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
