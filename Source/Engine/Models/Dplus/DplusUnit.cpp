#include "Engine/Models/Dplus/DplusUnit.h"

#include "Engine/Models/Dplus/DplusTables.h"
#include "Engine/FastMath.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace vorlen
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;
constexpr double lastPosition = dplusTableSize - 1;

// The rate the pre-filter and the LFO's start are defined at, and the
// bilinear transform's 2 fs there.
constexpr double designRate = 48000.0;
constexpr double designTwoFs = 2.0 * designRate;

// The pre-filter at the design rate, by its roots: zeros at
// (zeroCentre +- sqrt (zeroSpread)) / zeroScale and poles at
// (poleCentre +- sqrt (poleSpread)) / 2, conjugate pairs near 1.5 Hz and 2 Hz
// (about 8 dB off around 1 Hz, flat within 0.03 dB above 20 Hz).
constexpr double zeroCentre = 1.999915368951555, zeroSpread = -1.6041557682200391e-07, zeroScale = 1.999670294271344;
constexpr double poleCentre = 1.99949979995141, poleSpread = -2.7650833978043465e-07;
// The pre-filter's gain at half the sample rate, which sets its scale.
constexpr double nyquistGain = 1.0002078173311695;

// The LFO signal follows the sine through a one-pole of this time constant
// (1.4777 ms): a phase that jumps (alignment, spread) moves the coefficient
// without a step.
constexpr double lfoSmoothingSeconds = 0.0014777;

// A reset unit starts its LFO a quarter cycle in, less the ground it covers in
// this many samples at the design rate (the same lead at every rate).
constexpr double startLagSamples = 126.0;

// The output mixes the stage chain's output and the pre-filtered input at
// about -3 dB each (1/sqrt 2 is 0.70711), a hair apart: where the chain's
// output opposes the input, a notch stops short of cancelling completely.
constexpr double chainLevel = 0.70713, directLevel = 0.70715;

struct LogRates
{
    double v[dplusTableSize] {};
};

LogRates makeLogRates() noexcept
{
    LogRates l;
    for (int i = 0; i < dplusTableSize; ++i)
        l.v[i] = std::log (dplusRate[i]);
    return l;
}

const LogRates logRate = makeLogRates();

// 1 / ln (R[j + 1] / R[j]) for each table step.
LogRates makeStepScales() noexcept
{
    LogRates l;
    for (int i = 0; i + 1 < dplusTableSize; ++i)
        l.v[i] = 1.0 / std::log (dplusRate[i + 1] / dplusRate[i]);
    return l;
}

const LogRates stepScale = makeStepScales();

struct Lerp
{
    int i;
    double f;
};

// Entry and weight for a position: entry 98 with weight 1 at the end, so
// positions of 99 or more read the last entry. Limited as std::clamp, but a
// NaN reads entry 0 (std::max (0.0, NaN) is 0) instead of an index from a NaN.
Lerp lerpAt (double position) noexcept
{
    const double p = std::max (0.0, std::min (position, lastPosition));
    const int i = std::min ((int) p, dplusTableSize - 2);
    return { i, p - i };
}

double readTable (const double* table, Lerp at) noexcept
{
    return table[at.i] + (table[at.i + 1] - table[at.i]) * at.f;
}

// Root of the 48 kHz design taken to the analogue plane and back at rate sr.
std::complex<double> remap (std::complex<double> z, double sr) noexcept
{
    const std::complex<double> s = designTwoFs * (z - 1.0) / (z + 1.0);
    return (2.0 * sr + s) / (2.0 * sr - s);
}
} // namespace

double DplusUnit::positionFor (double hz) noexcept
{
    if (! (hz > dplusRate[0]))   // a NaN too: the search below would end before the table
        return 0.0;
    if (hz >= dplusRate[dplusTableSize - 1])
        return lastPosition;

    // Largest j in 0..98 with R[j] < hz.
    const double* upper = std::lower_bound (dplusRate, dplusRate + dplusTableSize, hz);
    const int j = (int) (upper - dplusRate) - 1;
    return j + std::log (hz / dplusRate[j]) / std::log (dplusRate[j + 1] / dplusRate[j]);
}

double DplusUnit::rateAt (double position) noexcept
{
    const auto at = lerpAt (position);
    return std::exp (logRate.v[at.i] * (1.0 - at.f) + logRate.v[at.i + 1] * at.f);
}

double DplusUnit::feedbackAt (double colourPosition) noexcept
{
    return readTable (dplusFeedback, lerpAt (colourPosition));
}

DplusUnit::DplusUnit() noexcept
{
    reset();
}

void DplusUnit::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    stepRate = -1.0;

    const std::complex<double> zeroRoot = std::sqrt (std::complex<double> (zeroSpread, 0.0));
    const std::complex<double> poleRoot = std::sqrt (std::complex<double> (poleSpread, 0.0));
    const auto z1 = remap ((zeroCentre + zeroRoot) / zeroScale, sampleRate);
    const auto z2 = remap ((zeroCentre - zeroRoot) / zeroScale, sampleRate);
    const auto p1 = remap ((poleCentre + poleRoot) / 2.0, sampleRate);
    const auto p2 = remap ((poleCentre - poleRoot) / 2.0, sampleRate);

    BiquadSection f;
    f.b0 = 1.0;
    f.b1 = -(z1.real() + z2.real());
    f.b2 = z1.real() * z2.real() - z1.imag() * z2.imag();
    f.a1 = -(p1.real() + p2.real());
    f.a2 = p1.real() * p2.real() - p1.imag() * p2.imag();

    const double scale = nyquistGain / ((1.0 - f.b1 + f.b2) / (1.0 - f.a1 + f.a2));
    f.b0 *= scale;
    f.b1 *= scale;
    f.b2 *= scale;
    preFilter = f;

    smoothCoef = 1.0 - std::exp (-1.0 / (sampleRate * lfoSmoothingSeconds));
    reset();
}

void DplusUnit::reset() noexcept
{
    for (auto& v : voices)
    {
        v.pre = preFilter;
        v.pre.clear();
        v.x1 = 0.0;
        v.tap = 0.0;
    }
    stages.clear();
    started = false;
}

void DplusUnit::setPhase (double x) noexcept
{
    if (started)
        phase = wrapPhase (x);
}

DplusUnit::RateValues DplusUnit::rateValuesAt (double position) noexcept
{
    const auto at = lerpAt (position);
    RateValues v;
    v.rate = rateAt (position);
    v.amp = readTable (dplusAmp, at);
    v.offset = readTable (dplusOffset, at);
    v.startPhase = readTable (dplusStartPhase, at);
    return v;
}

DplusUnit::RateValues DplusUnit::RateTracker::valuesFor (double hz, double logHz) noexcept
{
    // Outside the table the plain reading is as cheap and exact.
    if (! (hz > dplusRate[0] && hz < dplusRate[dplusTableSize - 1]))
        return rateValuesAt (positionFor (hz));

    // Largest j with R[j] < hz, stepping from the last answer.
    int j = entry;
    while (j > 0 && ! (dplusRate[j] < hz))
        --j;
    while (j < dplusTableSize - 2 && dplusRate[j + 1] < hz)
        ++j;
    entry = j;

    const double f = (logHz - logRate.v[j]) * stepScale.v[j];
    RateValues v;
    v.rate = hz; // exp of the interpolated logarithm gives hz back
    v.amp = dplusAmp[j] + (dplusAmp[j + 1] - dplusAmp[j]) * f;
    v.offset = dplusOffset[j] + (dplusOffset[j + 1] - dplusOffset[j]) * f;
    v.startPhase = dplusStartPhase[j] + (dplusStartPhase[j + 1] - dplusStartPhase[j]) * f;
    return v;
}

DplusUnit::Output DplusUnit::step (double x1, double x2, double ratePosition, double depthArg,
                                   double colourArg) noexcept
{
    if (ratePosition != cachedPosition)
    {
        cachedPosition = ratePosition;
        cachedValues = rateValuesAt (ratePosition);
    }
    return step (x1, x2, cachedValues, depthArg, colourArg);
}

DplusUnit::Output DplusUnit::step (double x1, double x2, const RateValues& values, double depthArg,
                                   double colourArg) noexcept
{
    const double rate = values.rate, ampFactor = values.amp, offsetFactor = values.offset;
    const double startPhase = values.startPhase;

    // The sweep waits for these each sample: a multiplication, not a division by 50.
    const double amp = ampFactor * depthArg * 0.02;
    const double off = offsetFactor * depthArg * 0.02;

    if (! started)
    {
        // Place the LFO from the rate so a reset unit starts on its sweep, not gliding to it.
        const double t = offsetFactor / (twoPi * ampFactor) + (0.25 - rate * startLagSamples / designRate) + startPhase;
        phase = t - std::floor (t);
        lfo = std::sin (twoPi * phase) * amp + off;
        started = true;
    }

    // The LFO's sine through a polynomial (within about 1e-15 of std::sin).
    lfo += (fastmath::sinTwoPi (phase) * amp + off - lfo) * smoothCoef;

    const double w = feedbackAt (colourArg);
    const double fb1 = w * voices[1].tap;
    const double fb2 = -w * voices[0].tap;

    // Each pre-filter sees its voice's previous input sample.
    const double e1 = voices[0].pre.process (voices[0].x1);
    const double e2 = voices[1].pre.process (voices[1].x1);
    voices[0].x1 = x1;
    voices[1].x1 = x2;
    const DoublePair u = stages.process (DoublePair { e1 + fb1, e2 + fb2 }, DoublePair { lfo, lfo });
    voices[0].tap = u[0] + e1;
    voices[1].tap = u[1] + e2;

    Output out;
    out.first = (float) (chainLevel * u[0] + directLevel * e1);
    out.second = (float) (chainLevel * u[1] + directLevel * e2);

    if (rate != stepRate)
    {
        stepRate = rate;
        phaseStep = rate / sampleRate;
    }
    phase += phaseStep;
    if (phase >= 1.0)
        phase -= 1.0;
    return out;
}
} // namespace vorlen
