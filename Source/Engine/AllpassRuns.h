#pragma once

#include "Engine/DspCommon.h"

#include <cstddef>

namespace vorlen
{
// N first-order all-pass stages sharing one coefficient k (out = k u + (x - k y)
// per stage, as AllpassChain and AllpassPair), with the chain unrolled in runs:
// over a run of stages from node h,
//   u[h + r] = k^r u[h] + s[r],  s[r + 1] = k s[r] + (x - k y) of stage h + r,
// where the s depend only on the last sample. In a feedback loop they are ready
// before the chain's input is, and only one multiply-add per run waits for it
// instead of one per stage. T is double, or DoublePair for two chains as lanes.
// Rounding differs from the plain chain's in the last bits (FastPathTest
// compares the two).
template <typename T, std::size_t N, std::size_t Run>
struct AllpassRuns
{
    // Node j is stage j's last input; stage j's last output is node j + 1,
    // the next stage's last input.
    T node[N + 1] {};

    T process (T in, T k) noexcept
    {
        // k^r as products of halves, a shallower chain than multiplying r times.
        T power[Run + 1] {};
        power[1] = k;
        for (std::size_t r = 2; r <= Run; ++r)
            power[r] = power[r / 2] * power[r - r / 2];

        T carried[N];
        for (std::size_t h = 0; h < N; h += Run)
        {
            T sum {};
            for (std::size_t j = h; j < h + Run && j < N; ++j)
            {
                sum = k * sum + (node[j] - k * node[j + 1]);
                carried[j] = sum;
            }
        }

        node[0] = in;
        for (std::size_t j = 1; j <= N; ++j)
        {
            const std::size_t h = (j - 1) / Run * Run;
            node[j] = power[j - h] * node[h] + carried[j - 1];
        }
        return node[N];
    }

    void clear() noexcept
    {
        for (auto& v : node)
            v = T {};
    }
};
} // namespace vorlen
