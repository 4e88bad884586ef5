#pragma once

// Denormal numbers off for a scope: the recursive filters' tails decay into
// denormal range, where every operation costs many times its normal price. The
// processor's control word is saved on entry and put back on exit, so a host's
// own setting survives the block.
//   x86-64:  MXCSR flush-to-zero (bit 15) and denormals-are-zero (bit 6)
//   aarch64: FPCR flush-to-zero (bit 24)
// Elsewhere the scope does nothing. The barriers keep the compiler from moving
// the scope's memory work across the switch.

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
    #include <xmmintrin.h>
#endif

namespace vorlen::simd
{
class ScopedNoDenormals
{
public:
#if defined(__x86_64__) || defined(_M_X64)
    ScopedNoDenormals() noexcept : saved (_mm_getcsr())
    {
        _mm_setcsr (saved | flushBits);
        asm volatile ("" : : : "memory");
    }
    ~ScopedNoDenormals()
    {
        asm volatile ("" : : : "memory");
        _mm_setcsr (saved);
    }

private:
    static constexpr unsigned int flushBits = 0x8040u;
    unsigned int saved;
#elif defined(__aarch64__)
    ScopedNoDenormals() noexcept
    {
        asm volatile ("mrs %0, fpcr" : "=r"(saved));
        const std::uint64_t flushed = saved | flushBits;
        asm volatile ("msr fpcr, %0" : : "r"(flushed) : "memory");
    }
    ~ScopedNoDenormals() { asm volatile ("msr fpcr, %0" : : "r"(saved) : "memory"); }

private:
    static constexpr std::uint64_t flushBits = std::uint64_t { 1 } << 24;
    std::uint64_t saved;
#else
    ScopedNoDenormals() noexcept {}
    ~ScopedNoDenormals() {}
#endif

    ScopedNoDenormals (const ScopedNoDenormals&) = delete;
    ScopedNoDenormals& operator= (const ScopedNoDenormals&) = delete;
};
} // namespace vorlen::simd
