#pragma once

// The run-time choice between the engine's two builds of its fast paths:
// - plain: what every processor of the family runs (SSE2 on x86-64);
// - wide: eight float lanes and fused multiply-adds (AVX2 and FMA on x86-64,
//   NEON on aarch64, which always has both).
// The wide build is taken when the library loads wherever the processor has
// it; tests and benchmarks may pick either.

#include <atomic>

namespace vorlen::simd
{
// The build in use; set only through chooseWide (inline here so that the
// audio thread's check is one load, not a call).
extern std::atomic<bool> wideInUse;

// Whether this processor runs the wide build (on x86-64 the check includes
// that the operating system saves the AVX registers).
bool wideAvailable() noexcept;

// The build the fast paths run now. Read on the audio thread: a relaxed load.
inline bool wideChosen() noexcept
{
    return wideInUse.load (std::memory_order_relaxed);
}

// Picks the build; asking for the wide one where it is missing keeps the plain
// one. Returns what is now in use.
bool chooseWide (bool wide) noexcept;
} // namespace vorlen::simd
