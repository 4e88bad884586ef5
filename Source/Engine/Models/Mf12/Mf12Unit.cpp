#include "Engine/Models/Mf12/Mf12Unit.h"

#include "Engine/DspCommon.h"
#include "Engine/FastMath.h"

#include <algorithm>
#include <cmath>

namespace vorlen
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double centreHz = 420.0;
// The stages stop at this fraction of the rate: tan (fc pi / rate) grows
// without bound towards half the rate.
constexpr double highestStageFraction = 0.45;
// The saturator tanh (0.6 x) / 0.6: unit slope at 0, a soft limit near +-1.67.
constexpr double saturatorScale = 0.6;
// ln 10 / 20: the natural logarithm of one decibel's amplitude ratio.
constexpr double decibel = 0.11512925464970229;
constexpr double levelPerFeedback = -decibel * 9.0; // -9 dB per unit of feedback
} // namespace

double Mf12Unit::halfLevelReference (double d) noexcept
{
    return std::exp (levelPerFeedback * d) * 0.5;
}

double Mf12Unit::halfLevelFor (double d) noexcept
{
    // While Colour moves this runs every sample: exp (x) is 2^(x log2 e).
    constexpr double log2e = 1.4426950408889634074;
    return fastmath::exp2 (simd::splat<DoublePair> (levelPerFeedback * log2e * d))[0] * 0.5;
}

void Mf12Unit::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    reset();
}

void Mf12Unit::reset() noexcept
{
    stages.clear();
    phase = 0.0;
}

void Mf12Unit::setPhase (double x) noexcept
{
    phase = wrapPhase (x);
}

double Mf12Unit::advance (double rateHz) noexcept
{
    phase = wrapPhase (phase + rateHz / sampleRate);
    return phase;
}

double Mf12Unit::triangle (double p) noexcept
{
    return p < 0.5 ? 4.0 * p - 1.0 : 3.0 - 4.0 * p;
}

double Mf12Unit::networkInput (double x, double d) const noexcept
{
    return std::tanh ((d * stages.node[stageCount] + x) * saturatorScale) / saturatorScale;
}

float Mf12Unit::output (double u, double m) const noexcept
{
    return (float) ((u + m) * halfLevel);
}

float Mf12Unit::step (double x, double rateHz, double c, double d) noexcept
{
    const double a = coefficientReference (advance (rateHz), c, sampleRate);
    const double m = networkInput (x, d);

    const double u = stages.process (m, a);
    if (d != levelFeedback)
    {
        levelFeedback = d;
        halfLevel = halfLevelReference (d);
    }
    return output (u, m);
}

void Mf12Unit::stepPair (Mf12Unit& l, Mf12Unit& r, double xLeft, double xRight, double rateHz, double c, double d,
                         float& outLeft, float& outRight) noexcept
{
    // step's computation with the two units as the lanes of one SIMD value, the
    // library's exp2, tan and tanh replaced by the polynomials of FastMath.h and
    // the stage chain regrouped (below): rounding differs from step's in the last
    // bits only (FastPathTest holds the bound).
    const DoublePair a = coefficientPair (l.advance (rateHz), r.advance (rateHz), c, l.sampleRate);

    DoublePair node[stageCount + 1];
    for (int j = 0; j <= stageCount; ++j)
        node[j] = DoublePair { l.stages.node[j], r.stages.node[j] };

    const DoublePair m = fastmath::tanh ((simd::splat<DoublePair> (d) * node[stageCount] + DoublePair { xLeft, xRight })
                                         * simd::splat<DoublePair> (saturatorScale))
                         * simd::splat<DoublePair> (1.0 / saturatorScale);

    // The stages of both units as the lanes of one chain, unrolled in two runs
    // of six: the feedback loop is the model's critical path, and only two
    // multiply-adds then wait for the network input instead of twelve.
    const DoublePair u = PairedStages::run (node, m, a);
    for (int j = 0; j <= stageCount; ++j)
    {
        l.stages.node[j] = node[j][0];
        r.stages.node[j] = node[j][1];
    }
    if (d != l.levelFeedback || d != r.levelFeedback)
    {
        // The same feedback gives the same level: one exponential for the pair.
        l.levelFeedback = r.levelFeedback = d;
        l.halfLevel = r.halfLevel = halfLevelFor (d);
    }
    outLeft = l.output (u[0], m[0]);
    outRight = r.output (u[1], m[1]);
}

DoublePair Mf12Unit::coefficientPair (double phaseLeft, double phaseRight, double c, double sampleRate) noexcept
{
    const DoublePair g { triangle (phaseLeft), triangle (phaseRight) };
    // Beyond 1000 octaves either way the stage sits at 0 Hz or at the limit anyway.
    const DoublePair octaves = simd::min (simd::max (g * simd::splat<DoublePair> (c), simd::splat<DoublePair> (-1000.0)),
                                          simd::splat<DoublePair> (1000.0));
    const DoublePair fc = simd::min (simd::splat<DoublePair> (highestStageFraction * sampleRate),
                                     simd::splat<DoublePair> (centreHz) * fastmath::exp2 (octaves));
    // (1 - tan w) / (1 + tan w) is tan (pi/4 - w), whose argument stays within +-pi/4.
    return fastmath::tanReduced (simd::splat<DoublePair> (pi / 4.0) - fc * simd::splat<DoublePair> (pi / sampleRate));
}

double Mf12Unit::coefficientReference (double phase, double c, double sampleRate) noexcept
{
    const double fc = std::min (highestStageFraction * sampleRate, centreHz * std::exp2 (triangle (phase) * c));
    const double k = std::tan (fc * pi / sampleRate);
    return (1.0 - k) / (1.0 + k);
}
} // namespace vorlen
