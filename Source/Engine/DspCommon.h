#pragma once

// Small DSP pieces shared by the engine and every model.

#include "Engine/Simd/Simd.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorlen
{
// Second-order section, transposed direct form II, double precision throughout.
struct BiquadSection
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    double process (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void clear() noexcept { s1 = s2 = 0.0; }
};

// Two doubles as one SIMD value. Arithmetic is element by element and rounds
// exactly as the same scalar expression would.
using DoublePair = simd::Double2;
using FloatPair = simd::Float2;

// 10^y for |y| <= 0.15: the Taylor series of exp (y ln 10) to the eleventh
// power, whose truncation (below 1e-14) is far under a float's precision.
// Summed in pairs of terms, then pairs of pairs (Estrin's order): four steps
// deep instead of eleven, so the series of neighbouring samples overlap.
// For double and vectors of doubles alike (each lane as the double would be).
// It works in place, through a reference: a run four wide uses it inside an
// AVX function, and no signature then passes a 32-byte vector.
template <typename Value>
VORLEN_SIMD_INLINE void tenToTheInPlace (Value& y) noexcept
{
    constexpr double c[12] { 1.0, 1.0, 1.0 / 2.0, 1.0 / 6.0, 1.0 / 24.0, 1.0 / 120.0, 1.0 / 720.0,
                             1.0 / 5040.0, 1.0 / 40320.0, 1.0 / 362880.0, 1.0 / 3628800.0, 1.0 / 39916800.0 };
    const Value z = y * 2.302585092994045684;
    const Value z2 = z * z;
    const Value z4 = z2 * z2;
    const Value q0 = (c[0] + c[1] * z) + (c[2] + c[3] * z) * z2;
    const Value q1 = (c[4] + c[5] * z) + (c[6] + c[7] * z) * z2;
    const Value q2 = (c[8] + c[9] * z) + (c[10] + c[11] * z) * z2;
    y = (q0 + q1 * z4) + q2 * (z4 * z4);
}

template <typename Value>
inline Value tenToThe (Value y) noexcept
{
    tenToTheInPlace (y);
    return y;
}

// A run of n powers of ten, as many at a time as Vector holds doubles (Floats
// holds as many floats):
// out[j] = (float) tenToThe (y) with y = exponent (j) where every value of a
// group lies within the series' range (|y| <= 0.15), fallback (j) for each of
// the group otherwise and for the last samples that do not fill a group
// (fallback gives the series' value in its range, so the grouping never shows).
// Always inlined, so a caller built for wider vectors runs it with them.
template <typename Vector, typename Floats, typename Exponent, typename Fallback>
VORLEN_SIMD_INLINE void tenToTheRun (int n, Exponent exponent, Fallback fallback,
                                                         float* out) noexcept
{
    constexpr int lanes = (int) (sizeof (Vector) / sizeof (double));
    static_assert (sizeof (Floats) == lanes * sizeof (float));
    int j = 0;
    for (; j + lanes <= n; j += lanes)
    {
        Floats y {};
        for (int k = 0; k < lanes; ++k)
            y[k] = exponent (j + k);
        const auto within = (y <= 0.15f) & (y >= -0.15f);   // |y| <= 0.15, a NaN outside
        int all = -1;
        for (int k = 0; k < lanes; ++k)
            all &= within[k];
        if (all != 0)
        {
            Vector g = VORLEN_SIMD_CONVERT (Vector, y);
            tenToTheInPlace (g);
            const Floats rounded = VORLEN_SIMD_CONVERT (Floats, g);
            simd::store (out + j, rounded);
        }
        else
            for (int k = 0; k < lanes; ++k)
                out[j + k] = fallback (j + k);
    }
    for (; j < n; ++j)
        out[j] = fallback (j);
}

// Cubic ease with zero slope at 0 and 1, used for the fade and switch gains.
inline float smoothstep (float x) noexcept
{
    return x * x * (3.0f - 2.0f * x);
}

// Phase in cycles, wrapped into [0, 1).
inline double wrapPhase (double x) noexcept
{
    return x - std::floor (x);
}

// Infinity or NaN: all exponent bits set. A bit test keeps working whatever
// floating-point options the compiler is given.
inline bool isNonFinite (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
}

// Nearest equivalent phase difference, in [-0.5, 0.5).
inline double nearestPhaseDifference (double e) noexcept
{
    return e - std::floor (e + 0.5);
}
} // namespace vorlen
