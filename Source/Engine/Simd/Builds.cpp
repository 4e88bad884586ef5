/*
 * Probes the processor once, at load, and holds chooseWide to that answer.
 */
#include "Engine/Simd/Builds.h"

#include "Engine/Simd/Simd.h"


namespace vorlen::simd
{
namespace
{
bool processorHasWide() noexcept
{
#if VORLEN_SIMD_X86
    // Static initialisation may run this before the CPU data that __builtin_cpu_supports reads is
    // filled in.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("avx2");
#elif VORLEN_SIMD_NEON
    return true;
#else
    return false;
#endif
}

// Must stay above wideInUse, whose initialiser reads it: definition order sets initialisation
// order.
const bool available = processorHasWide();
} // namespace

std::atomic<bool> wideInUse { available };

bool wideAvailable() noexcept
{
    return available;
}

bool chooseWide (bool wide) noexcept
{
    const bool now = wide && available;
    wideInUse.store (now, std::memory_order_relaxed);
    return now;
}
} // namespace vorlen::simd
