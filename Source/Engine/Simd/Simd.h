#pragma once

// The engine's one SIMD layer: small fixed-width vectors of floats, doubles and
// integers, with element-by-element arithmetic that rounds exactly as the same
// scalar expression would, and the few operations plain operators cannot say.
// Everything that depends on the processor family or on the compiler (vector
// types, intrinsics, shuffles, instruction-set attributes) lives here; model
// code includes this and nothing below it.
//
// The vectors are GCC/Clang vector extensions: both compilers take the same
// operators, lane access, comparisons (a lane of all ones where true) and
// selects, and map them to SSE/AVX on x86-64 and to NEON on aarch64. Widths
// beyond the processor's registers (eight floats on NEON) run as two halves.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(_M_X64)
    #define VORLEN_SIMD_X86 1
    #include <immintrin.h>
#elif defined(__aarch64__)
    #define VORLEN_SIMD_NEON 1
    #include <arm_neon.h>
#endif

// The instruction sets a function of the wide build may use. On x86-64 the
// baseline is SSE2; the wide build asks for AVX2 and fused multiply-adds, and
// runs only where the processor has them (see Builds.h). NEON always has
// both, so there these say nothing.
//   VORLEN_SIMD_FUSED       fused multiply-adds, two and four lanes
//   VORLEN_SIMD_WIDE        eight float lanes, no fused multiply-add (every
//                           value rounds as the scalar expression)
//   VORLEN_SIMD_WIDE_FUSED  both
#if VORLEN_SIMD_X86
    #define VORLEN_SIMD_FUSED __attribute__ ((target ("fma")))
    #define VORLEN_SIMD_WIDE __attribute__ ((target ("avx2")))
    #define VORLEN_SIMD_WIDE_FUSED __attribute__ ((target ("avx2,fma")))
#else
    #define VORLEN_SIMD_FUSED
    #define VORLEN_SIMD_WIDE
    #define VORLEN_SIMD_WIDE_FUSED
#endif

// A helper that must be inlined so that it runs with the caller's instruction
// set (a wide caller then runs it on wide registers).
#define VORLEN_SIMD_INLINE __attribute__ ((always_inline)) inline

// A function that is never inlined: a long chain of vector operations whose
// caller holds much state of its own, where inlined the two would not fit in
// the registers together and values of the chain would go to the stack and back.
#define VORLEN_SIMD_APART __attribute__ ((noinline))

namespace vorlen::simd
{
// The alignment of a run's working arrays on the stack: a wide load that
// straddles two cache lines costs a second access, and in the networks' hot
// runs that was measurable. MinGW's GCC cannot realign the stack past 16
// bytes, so there the arrays keep the ABI's alignment.
#if defined(_WIN32) && defined(__GNUC__) && ! defined(__clang__)
inline constexpr std::size_t runAlignment = 16;
#else
inline constexpr std::size_t runAlignment = 64;
#endif

typedef float Float2 __attribute__ ((vector_size (8)));
typedef float Float4 __attribute__ ((vector_size (16)));
typedef float Float8 __attribute__ ((vector_size (32)));
typedef std::int32_t Int4 __attribute__ ((vector_size (16)));
typedef std::int32_t Int8 __attribute__ ((vector_size (32)));
typedef double Double2 __attribute__ ((vector_size (16)));
typedef double Double4 __attribute__ ((vector_size (32)));
typedef std::int64_t Long2 __attribute__ ((vector_size (16)));

// The number of lanes of a vector type.
template <typename V>
constexpr int lanes = (int) (sizeof (V) / sizeof (V {}[0]));

// Every lane x (-0.0 included, which V {} + x would turn into +0.0). For
// vectors of up to 16 bytes (see VORLEN_SIMD_CONVERT for why). Written as a
// list of equal lanes, which compilers see as one value repeated (a constant
// then loads as one vector, and a chain on the lanes may run on one).
template <typename V, typename Scalar>
VORLEN_SIMD_INLINE V splat (Scalar x) noexcept
{
    static_assert (sizeof (V) <= 16 && (lanes<V> == 2 || lanes<V> == 4));
    const auto lane = (std::remove_reference_t<decltype (V {}[0])>) x;
    if constexpr (lanes<V> == 2)
        return V { lane, lane };
    else
        return V { lane, lane, lane, lane };
}

// A vector from memory, or to it, with no alignment asked of the address.
// load returns up to 16 bytes; wider vectors are loaded with loadInto.
template <typename V, typename Scalar>
VORLEN_SIMD_INLINE void loadInto (V& v, const Scalar* p) noexcept
{
    std::memcpy (&v, p, sizeof v);
}

template <typename V, typename Scalar>
VORLEN_SIMD_INLINE V load (const Scalar* p) noexcept
{
    static_assert (sizeof (V) <= 16);
    V v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

template <typename V, typename Scalar>
VORLEN_SIMD_INLINE void store (Scalar* p, const V& v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

// Each lane of v converted by value to vector type To (float to int
// truncates, as a scalar cast), and v's bits seen as vector type To of the same
// size. Macros, not functions: a 32-byte vector passed to or returned from a
// function built without AVX changes the ABI (Clang refuses such a call from
// the wide build), so what the wide build uses of the layer takes no wide
// vector by value.
#define VORLEN_SIMD_CONVERT(To, v) __builtin_convertvector ((v), To)
#define VORLEN_SIMD_BITCAST(To, v) ((To) (v))

template <typename To, typename From>
VORLEN_SIMD_INLINE To bitCast (const From& v) noexcept
{
    static_assert (sizeof (To) == sizeof (From) && sizeof (To) <= 16);
    return VORLEN_SIMD_BITCAST (To, v);
}

// The smaller and the larger of two values, lane by lane: a < b ? a : b and
// a > b ? a : b, the comparison of SSE's min and max (with a NaN in a, b is
// returned). std::min (x, y) is min (y, x), std::max (x, y) is max (y, x) and
// std::clamp (x, lo, hi) is VORLEN_SIMD_CLAMP (x, lo, hi), to the bit, NaN and
// signed zeros included.
// As macros they take scalars and vectors of any width alike, a vector
// operand by operand (give constants the vector's type); each argument is
// evaluated more than once, so pass values, not expressions with effects.
// Written this way rather than as functions for the reason of
// VORLEN_SIMD_CONVERT above: generic code instantiated for eight lanes may
// call no function that takes or returns a wide vector.
#define VORLEN_SIMD_MIN(a, b) ((a) < (b) ? (a) : (b))
#define VORLEN_SIMD_MAX(a, b) ((a) > (b) ? (a) : (b))
#define VORLEN_SIMD_CLAMP(x, lo, hi) VORLEN_SIMD_MIN ((hi), VORLEN_SIMD_MAX ((lo), (x)))

// The same as functions, for a float and vectors of up to 16 bytes: one
// instruction on SSE for the vectors.
VORLEN_SIMD_INLINE float min (float a, float b) noexcept { return VORLEN_SIMD_MIN (a, b); }
VORLEN_SIMD_INLINE float max (float a, float b) noexcept { return VORLEN_SIMD_MAX (a, b); }

VORLEN_SIMD_INLINE Float4 min (Float4 a, Float4 b) noexcept
{
#if VORLEN_SIMD_X86
    return _mm_min_ps (a, b);
#else
    return a < b ? a : b;
#endif
}

VORLEN_SIMD_INLINE Float4 max (Float4 a, Float4 b) noexcept
{
#if VORLEN_SIMD_X86
    return _mm_max_ps (a, b);
#else
    return a > b ? a : b;
#endif
}

VORLEN_SIMD_INLINE Double2 min (Double2 a, Double2 b) noexcept
{
#if VORLEN_SIMD_X86
    return _mm_min_pd (a, b);
#else
    return a < b ? a : b;
#endif
}

VORLEN_SIMD_INLINE Double2 max (Double2 a, Double2 b) noexcept
{
#if VORLEN_SIMD_X86
    return _mm_max_pd (a, b);
#else
    return a > b ? a : b;
#endif
}

// |v| lane by lane: the sign bit cleared (a NaN stays a NaN).
VORLEN_SIMD_INLINE Float4 abs (Float4 v) noexcept
{
#if VORLEN_SIMD_X86
    return _mm_and_ps (v, bitCast<Float4> (splat<Int4> (0x7fffffff)));
#else
    return bitCast<Float4> (bitCast<Int4> (v) & 0x7fffffff);
#endif
}

VORLEN_SIMD_INLINE Double2 abs (Double2 v) noexcept
{
#if VORLEN_SIMD_X86
    return _mm_andnot_pd (splat<Double2> (-0.0), v);
#else
    return bitCast<Double2> (bitCast<Long2> (v) & INT64_MAX);
#endif
}

// Whether every lane of a comparison's result (four 32-bit or two 64-bit
// lanes) is true.
template <typename Mask>
VORLEN_SIMD_INLINE bool all (Mask mask) noexcept
{
    static_assert (sizeof (Mask) == 16 && (lanes<Mask> == 4 || lanes<Mask> == 2));
#if VORLEN_SIMD_X86
    if constexpr (lanes<Mask> == 4)
        return _mm_movemask_ps (bitCast<__m128> (mask)) == 15;
    else
        return _mm_movemask_pd (bitCast<__m128d> (mask)) == 3;
#elif VORLEN_SIMD_NEON
    return vminvq_u32 (bitCast<uint32x4_t> (mask)) != 0;
#else
    bool every = true;
    for (int k = 0; k < lanes<Mask>; ++k)
        every = every && mask[k] != 0;
    return every;
#endif
}

// Lanes picked from two vectors of four: lane k of the result is lane I_k of
// the eight lanes a, b. GCC before 12 spells the shuffle differently.
template <int I0, int I1, int I2, int I3>
VORLEN_SIMD_INLINE Float4 shuffle (Float4 a, Float4 b) noexcept
{
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 12)
    return __builtin_shufflevector (a, b, I0, I1, I2, I3);
#else
    return __builtin_shuffle (a, b, Int4 { I0, I1, I2, I3 });
#endif
}

// Four lanes of a wider vector, from lane `from` on.
template <typename V>
VORLEN_SIMD_INLINE Float4 part (const V& v, int from) noexcept
{
    Float4 p;
    std::memcpy (&p, reinterpret_cast<const float*> (&v) + from, sizeof p);
    return p;
}

// a b + c rounded once: only inside a VORLEN_SIMD_FUSED function.
VORLEN_SIMD_FUSED VORLEN_SIMD_INLINE Double2 fusedMultiplyAdd (Double2 a, Double2 b, Double2 c) noexcept
{
#if VORLEN_SIMD_X86
    return _mm_fmadd_pd (a, b, c);
#elif VORLEN_SIMD_NEON
    return vfmaq_f64 (c, a, b);
#else
    return Double2 { __builtin_fma (a[0], b[0], c[0]), __builtin_fma (a[1], b[1], c[1]) };
#endif
}

// v unchanged, but opaque to the optimiser: an add after it is not fused with
// the multiply before it (where the separate add keeps a chain shorter).
template <typename V>
VORLEN_SIMD_INLINE V unfused (V v) noexcept
{
#if VORLEN_SIMD_X86
    __asm__ ("" : "+x" (v));
#elif VORLEN_SIMD_NEON
    __asm__ ("" : "+w" (v));
#endif
    return v;
}
} // namespace vorlen::simd
