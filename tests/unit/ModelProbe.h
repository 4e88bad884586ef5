#pragma once

// Signal probes shared by the model tests: impulse responses, single-frequency
// responses, unwrapped phase, and deterministic test signals.

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace vorlen::probe
{
constexpr double pi = 3.14159265358979323846;

// True when the suite runs under sanitizers, where long signal runs are cut short.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool sanitizerBuild = true;
#else
constexpr bool sanitizerBuild = false;
#endif
#else
constexpr bool sanitizerBuild = false;
#endif

// Response of a single-input system (one call per sample) to an impulse of the given size.
template <typename StepFn>
std::vector<double> impulseResponse (StepFn&& step, int length, double size)
{
    std::vector<double> h ((std::size_t) length);
    for (int n = 0; n < length; ++n)
        h[(std::size_t) n] = step (n == 0 ? size : 0.0);
    return h;
}

// Discrete-time Fourier transform of h at one frequency.
inline std::complex<double> responseAt (const std::vector<double>& h, double hz, double sampleRate)
{
    const auto rotate = std::polar (1.0, -2.0 * pi * hz / sampleRate);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n)
    {
        sum += h[n] * phasor;
        phasor *= rotate;
    }
    return sum;
}

// Phase of a response at hz, unwrapped along a fine frequency grid from DC,
// relative to its value there (radians).
template <typename ResponseFn>
double unwrappedPhase (ResponseFn&& response, double hz, int gridPoints = 400)
{
    double total = 0.0;
    double previous = std::arg (response (0.0));
    for (int i = 1; i <= gridPoints; ++i)
    {
        const double now = std::arg (response (hz * i / gridPoints));
        total += std::remainder (now - previous, 2.0 * pi);
        previous = now;
    }
    return total;
}

// Deterministic white noise in [-1, 1].
class Noise
{
public:
    explicit Noise (std::uint32_t seed = 12345u) : state (seed) {}

    double next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / (double) (1u << 23) - 1.0;
    }

private:
    std::uint32_t state;
};

// Full-scale exponential sine sweep from f0 to f1 over the given number of samples.
inline double sweepSample (long n, long length, double f0, double f1, double sampleRate)
{
    const double duration = (double) length / sampleRate;
    const double k = std::log (f1 / f0);
    const double t = (double) n / sampleRate;
    return std::sin (2.0 * pi * f0 * duration / k * (std::exp (t / duration * k) - 1.0));
}
} // namespace vorlen::probe
