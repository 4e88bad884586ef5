#include <gtest/gtest.h>

// The DSP core's own stand-ins for what the framework used to provide: the
// knob smoother must ramp to the bit as the framework's linear smoother does
// (every rendered output depends on it), and the denormal scope must set and
// restore the same control bits as the framework's.

#include "Engine/LinearSmoother.h"
#include "Engine/Simd/NoDenormals.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace vorlen;

namespace
{
using Reference = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

// One step of a script, applied to both smoothers; returns what each call returned (or read).
struct Step
{
    enum Kind { resetRate, resetSteps, setBoth, target, next, skip } kind;
    double a = 0.0, b = 0.0;
};

// The processor's floating-point control bits, read as the framework reads
// them (without MXCSR's six sticky exception flags, which arithmetic sets).
std::uint64_t controlWord()
{
#if defined(__x86_64__) || defined(_M_X64)
    return _mm_getcsr() & ~0x3fu;
#elif defined(__aarch64__)
    std::uint64_t w;
    asm volatile ("mrs %0, fpcr" : "=r"(w));
    return w;
#else
    #error "no floating-point control word known for this processor"
#endif
}

std::string bitsOf (float x)
{
    std::uint32_t u;
    std::memcpy (&u, &x, sizeof u);
    return std::to_string (u);
}

template <typename S>
std::vector<std::string> play (S& s, const std::vector<Step>& script)
{
    std::vector<std::string> seen;
    for (const auto& step : script)
    {
        switch (step.kind)
        {
            case Step::resetRate: s.reset (step.a, step.b); break;
            case Step::resetSteps: s.reset ((int) step.a); break;
            case Step::setBoth: s.setCurrentAndTargetValue ((float) step.a); break;
            case Step::target: s.setTargetValue ((float) step.a); break;
            case Step::next:
                for (int i = 0; i < (int) step.a; ++i)
                    seen.push_back (bitsOf (s.getNextValue()) + (s.isSmoothing() ? "s" : "-"));
                break;
            case Step::skip: seen.push_back (bitsOf (s.skip ((int) step.a))); break;
        }
        seen.push_back (bitsOf (s.getCurrentValue()) + "/" + bitsOf (s.getTargetValue()) + (s.isSmoothing() ? "s" : "-"));
    }
    return seen;
}
} // namespace

TEST (DspCore, SmootherRampsAsTheFrameworksLinearSmootherToTheBit)
{
    using K = Step::Kind;
    const std::vector<std::pair<const char*, std::vector<Step>>> scripts {
        { "knob ramps at the engine's 50 ms",
          { { K::resetRate, 48000.0, 0.05 }, { K::setBoth, 0.7 }, { K::target, 0.2 }, { K::next, 3000 },
            { K::target, 0.9 }, { K::next, 700 }, { K::target, 0.31 }, { K::next, 37 }, { K::target, 0.3101 },
            { K::next, 2500 } } },
        { "same target changes nothing, a new one restarts mid-ramp",
          { { K::resetRate, 44100.0, 0.05 }, { K::target, 1.0 }, { K::next, 100 }, { K::target, 1.0 }, { K::next, 5 },
            { K::target, -0.25 }, { K::next, 3000 } } },
        { "skips short of, to and past the ramp's end",
          { { K::resetSteps, 1000 }, { K::target, 0.5 }, { K::skip, 10 }, { K::next, 3 }, { K::skip, 987 },
            { K::target, 0.125 }, { K::skip, 1000 }, { K::target, 0.8 }, { K::skip, 5000 }, { K::next, 2 } } },
        { "no ramp length: values jump",
          { { K::resetSteps, 0 }, { K::target, 0.4 }, { K::next, 2 }, { K::resetRate, 96000.0, 0.0 }, { K::target, 0.6 },
            { K::next, 1 } } },
        { "reset mid-ramp stops where it is",
          { { K::resetRate, 22050.0, 0.05 }, { K::target, 0.9 }, { K::next, 200 }, { K::resetRate, 192000.0, 0.05 },
            { K::next, 3 }, { K::target, 0.1 }, { K::next, 9600 } } },
    };

    for (const auto& [name, script] : scripts)
    {
        Reference framework;
        LinearSmoother own;
        EXPECT_EQ (play (own, script), play (framework, script)) << name;
    }
}

TEST (DspCore, NoDenormalsScopeSetsAndRestoresTheFrameworksBits)
{
    using juce::FloatVectorOperations;
    const auto outside = controlWord();
    ASSERT_FALSE (FloatVectorOperations::areDenormalsDisabled()) << "the test starts with denormals on";

    std::uint64_t ownInside = 0, frameworkInside = 0;
    volatile float tiny = 1.0e-39f;   // a denormal
    volatile float flushed = 1.0f;
    {
        simd::ScopedNoDenormals scope;
        ownInside = controlWord();
        flushed = tiny * 0.5f;
    }
    EXPECT_EQ (controlWord(), outside);
    {
        juce::ScopedNoDenormals scope;
        frameworkInside = controlWord();
    }
    EXPECT_EQ (ownInside, frameworkInside);
    EXPECT_NE (ownInside, outside);
    EXPECT_EQ (flushed, 0.0f);
    EXPECT_NE (tiny * 0.5f, 0.0f) << "denormals are back after the scope";

    // Nested in a scope that already set them, the bits stay set on exit.
    {
        juce::ScopedNoDenormals hosts;
        {
            simd::ScopedNoDenormals scope;
        }
        EXPECT_TRUE (FloatVectorOperations::areDenormalsDisabled());
    }
    EXPECT_EQ (controlWord(), outside);
}
