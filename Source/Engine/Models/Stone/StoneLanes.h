#pragma once

// The vector types STONE's fast paths share.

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
} // namespace vorlen::stoneLanes
