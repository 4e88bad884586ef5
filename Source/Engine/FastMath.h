#pragma once

// exp2, tan, tanh and sin for two lanes at a time, for per-sample paths where
// the left and right units need the same function. Each stays within a few
// units in the last place of the library function over the range given (the
// bounds are held by FastPathTest); two-lane vectors only, which every
// processor of the family runs (SSE2 on x86-64, NEON on aarch64).

#include "Engine/DspCommon.h"

namespace vorlen::fastmath
{
using LongPair = simd::Long2;

// Nearest integer for |x| below 2^51: adding and taking away 1.5 x 2^52 leaves
// no fraction bits, so the FPU's round-to-nearest does the rounding.
inline DoublePair roundToInteger (DoublePair x) noexcept
{
    const DoublePair magic = simd::splat<DoublePair> (6755399441055744.0);
    return (x + magic) - magic;
}

// 2^n for whole n in -1022..1023: n lands in the low mantissa bits of
// 2^52 + 1023 + n, and shifting those into the exponent field builds 2^n.
inline DoublePair powerOfTwo (DoublePair n) noexcept
{
    const DoublePair biased = n + simd::splat<DoublePair> (4503599627371519.0);
    return (DoublePair) ((LongPair) biased << 52);
}

// 2^f for |f| <= 0.5: the Taylor series of exp (f ln 2) to f^13 (truncation
// below 1e-17), evaluated in Estrin's order, whose dependent chain is four
// steps long instead of thirteen.
inline DoublePair exp2Reduced (DoublePair f) noexcept
{
    const DoublePair f2 = f * f, f4 = f2 * f2, f8 = f4 * f4;
    const auto pair = [f] (double c0, double c1) {
        return simd::splat<DoublePair> (c0) + simd::splat<DoublePair> (c1) * f;
    };
    const DoublePair q0 = pair (1.0, 0.69314718055994531), q1 = pair (0.24022650695910071, 0.05550410866482158),
                     q2 = pair (0.0096181291076284772, 0.0013333558146428443),
                     q3 = pair (0.0001540353039338161, 1.525273380405984e-5),
                     q4 = pair (1.3215486790144309e-6, 1.01780860092397e-7),
                     q5 = pair (7.0549116208011233e-9, 4.4455382718708115e-10),
                     q6 = pair (2.5678435993488205e-11, 1.3691488853904129e-12);
    const DoublePair r0 = q0 + q1 * f2, r1 = q2 + q3 * f2, r2 = q4 + q5 * f2;
    return (r0 + r1 * f4) + (r2 + q6 * f4) * f8;
}

// 2^y for |y| <= 1000.
inline DoublePair exp2 (DoublePair y) noexcept
{
    const DoublePair n = roundToInteger (y);
    return exp2Reduced (y - n) * powerOfTwo (n);
}

// tan z for |z| <= pi/4: z + z^3 P(z^2) / Q(z^2), the classic rational form
// (Cephes), within about one ulp.
inline DoublePair tanReduced (DoublePair z) noexcept
{
    const DoublePair zz = z * z;
    const DoublePair p = (simd::splat<DoublePair> (-1.30936939181383777646e4) * zz
                          + simd::splat<DoublePair> (1.15351664838587416140e6))
                             * zz
                         + simd::splat<DoublePair> (-1.79565251976484877988e7);
    const DoublePair q = (((zz + simd::splat<DoublePair> (1.36812963470692954678e4)) * zz
                           + simd::splat<DoublePair> (-1.32089234440210967447e6))
                              * zz
                          + simd::splat<DoublePair> (2.50083801823357915839e7))
                             * zz
                         + simd::splat<DoublePair> (-5.38695755929454629881e7);
    return z + z * (zz * p / q);
}

// tanh t for any finite t, as (1 - e) / (1 + e) with e = exp (-2|t|) and the
// sign put back. Near 0 this keeps absolute (not relative) accuracy, about
// 1e-16, which is what a signal path needs.
inline DoublePair tanh (DoublePair t) noexcept
{
    const LongPair signBit = { (long long) 0x8000000000000000ull, (long long) 0x8000000000000000ull };
    const LongPair bits = (LongPair) t;
    const DoublePair magnitude = (DoublePair) (bits & ~signBit);
    // Past 20, e is below 2^-57 and the quotient rounds to 1, as tanh does.
    const DoublePair y = simd::min (magnitude, simd::splat<DoublePair> (20.0))
                         * simd::splat<DoublePair> (-2.8853900817779268); // -2 log2 e
    const DoublePair e = exp2 (y);
    const DoublePair r = (simd::splat<DoublePair> (1.0) - e) / (simd::splat<DoublePair> (1.0) + e);
    return (DoublePair) ((LongPair) r | (bits & signBit));
}

// sin (2 pi p) for any p up to 2^50 or so: p is brought to r in [-1/4, 1/4]
// exactly (sin (2 pi r) = sin (pi - 2 pi r) folds the outer quarters in), then
// the Taylor series to r^21 (truncation about 1e-18).
inline DoublePair sinTwoPi (DoublePair p) noexcept
{
    const LongPair signBit = { (long long) 0x8000000000000000ull, (long long) 0x8000000000000000ull };
    DoublePair r = p - roundToInteger (p);
    const DoublePair halfWithSign = (DoublePair) (((LongPair) r & signBit) | (LongPair) simd::splat<DoublePair> (0.5));
    const DoublePair magnitude = (DoublePair) ((LongPair) r & ~signBit);
    r = magnitude > simd::splat<DoublePair> (0.25) ? halfWithSign - r : r;

    // (-1)^k (2 pi)^(2k+1) / (2k+1)! for k = 0..10, in Estrin's order (a
    // dependent chain of five steps instead of ten): the value is needed soon
    // after the phase is known.
    const DoublePair x = r * r, x2 = x * x, x4 = x2 * x2, x8 = x4 * x4;
    const auto pair = [x] (double c0, double c1) {
        return simd::splat<DoublePair> (c0) + simd::splat<DoublePair> (c1) * x;
    };
    const DoublePair q0 = pair (6.2831853071795865, -41.34170224039976),
                     q1 = pair (81.605249276075054, -76.705859753061386),
                     q2 = pair (42.058693944897653, -15.09464257682299),
                     q3 = pair (3.8199525848482821, -0.71812230177850051),
                     q4 = pair (0.10422916220813984, -0.012031585942120627);
    const DoublePair q5 = simd::splat<DoublePair> (0.0011309237482517962);
    const DoublePair low = (q0 + q1 * x2) + (q2 + q3 * x2) * x4;
    const DoublePair high = q4 + q5 * x2;
    return (low + high * x8) * r;
}

inline double sinTwoPi (double p) noexcept
{
    return sinTwoPi (simd::splat<DoublePair> (p))[0];
}
} // namespace vorlen::fastmath
