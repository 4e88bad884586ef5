#pragma once

// The engine's one first-order all-pass stage, in chains of stages that share
// one coefficient.

#include <cstddef>

namespace vorlen
{
// How a stage with coefficient k, last input X and last output Y turns its
// input u into its output. Each model keeps the form it was built with, so
// that its output keeps its rounding.
enum class AllpassForm
{
    // (k + z^-1) / (1 + k z^-1) as k u + (X - k Y): only k u waits for u.
    sum,
    // The same stage added up in the order the equation is written,
    // (k u + X) - k Y.
    sumAsWritten,
    // (k - z^-1) / (1 - k z^-1) as k u + (k Y - X).
    difference
};

// N first-order all-pass stages in a chain, all with one coefficient k.
// Value is a float or a double, or a SIMD vector of either for one chain per
// lane (each lane rounds as the scalar chain would).
//
// Run is how far the chain is unrolled. With Run 1 each stage waits for the
// one before it. With a longer run, over the stages from node h,
//   u[h + r] = k^r u[h] + s[r],  s[r + 1] = k s[r] + (the k Y and X part of stage h + r),
// where the s depend only on the last sample: in a feedback loop they are
// ready before the chain's input is, and one multiply-add per run waits for
// it instead of one per stage. Rounding then differs from Run 1's in the last
// bits (FastPathTest compares the two).
template <typename Value, std::size_t N, std::size_t Run = 1, AllpassForm Form = AllpassForm::sum>
struct AllpassStages
{
    static_assert (Run >= 1 && Run <= N);
    static_assert (Run == 1 || Form != AllpassForm::sumAsWritten, "an unrolled run adds the terms of the sum form");

    // Node j is stage j's last input; stage j's last output is node j + 1,
    // the next stage's last input. Node N is the chain's last output.
    Value node[N + 1] {};

    Value process (Value in, Value k) noexcept { return run (node, in, k); }

    void clear() noexcept
    {
        for (auto& v : node)
            v = Value {};
    }

    // The same chain on nodes its caller keeps (the units of a pair keep
    // their own and step together as lanes).
    static Value run (Value (&node)[N + 1], Value in, Value k) noexcept
    {
        if constexpr (Run == 1)
        {
            Value u = in;
            for (std::size_t j = 0; j < N; ++j)
            {
                Value out;
                if constexpr (Form == AllpassForm::sumAsWritten)
                    out = k * u + node[j] - k * node[j + 1];
                else
                    out = k * u + pastPart (node[j], node[j + 1], k);
                node[j] = u;
                u = out;
            }
            node[N] = u;
            return u;
        }
        else
        {
            // k^r as products of halves, a shallower chain than multiplying r times.
            Value power[Run + 1] {};
            power[1] = k;
            for (std::size_t r = 2; r <= Run; ++r)
                power[r] = power[r / 2] * power[r - r / 2];

            Value carried[N];
            for (std::size_t h = 0; h < N; h += Run)
            {
                Value sum {};
                for (std::size_t j = h; j < h + Run && j < N; ++j)
                {
                    sum = k * sum + pastPart (node[j], node[j + 1], k);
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
    }

private:
    // What a stage takes from the last sample: X - k Y, or k Y - X.
    static Value pastPart (Value x, Value y, Value k) noexcept
    {
        if constexpr (Form == AllpassForm::difference)
            return k * y - x;
        else
            return x - k * y;
    }
};
} // namespace vorlen
