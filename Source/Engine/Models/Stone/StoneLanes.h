#pragma once

// The vector types and small helpers STONE's fast paths share.

#include "Engine/Simd/Builds.h"
#include "Engine/Simd/Simd.h"

namespace vorlen::stoneLanes
{
using simd::Double2;
using simd::Double4;
using simd::Float4;
using simd::Float8;
using simd::Int4;
using simd::Int8;

VORLEN_SIMD_INLINE Float4 splat (float x) noexcept { return simd::splat<Float4> (x); }
VORLEN_SIMD_INLINE Double2 splat2 (double x) noexcept { return simd::splat<Double2> (x); }
VORLEN_SIMD_INLINE Float4 load4 (const float* p) noexcept { return simd::load<Float4> (p); }
VORLEN_SIMD_INLINE void store4 (float* p, Float4 v) noexcept { simd::store (p, v); }
} // namespace vorlen::stoneLanes
