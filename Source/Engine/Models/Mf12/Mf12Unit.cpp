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
constexpr double saturatorScale = 0.6;
constexpr double levelPerFeedback = -0.11512925464970229 * 9.0; // -9 dB per unit of feedback
} // namespace

double Mf12Unit::halfLevelReference (double d) noexcept
{
    return std::exp (levelPerFeedback * d) * 0.5;
}

double Mf12Unit::halfLevelFor (double d) noexcept
{
    // While Colour moves this runs every sample: exp (x) is 2^(x log2 e).
    constexpr double log2e = 1.4426950408889634074;
    return fastmath::exp2 (fastmath::splat (levelPerFeedback * log2e * d))[0] * 0.5;
}

void Mf12Unit::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    reset();
}

void Mf12Unit::reset() noexcept
{
    for (double& v : node)
        v = 0.0;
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
    return std::tanh ((d * node[stageCount] + x) * saturatorScale) / saturatorScale;
}

float Mf12Unit::output (double u, double m) const noexcept
{
    return (float) ((u + m) * halfLevel);
}

float Mf12Unit::step (double x, double rateHz, double c, double d) noexcept
{
    const double a = coefficientReference (advance (rateHz), c, sampleRate);
    const double m = networkInput (x, d);

    double u = m;
    for (int j = 0; j < stageCount; ++j)
    {
        // Only a * u waits for the stage's input.
        const double y = a * u + (a * node[j + 1] - node[j]);
        node[j] = u;
        u = y;
    }
    node[stageCount] = u;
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

    const DoublePair m = fastmath::tanh ((fastmath::splat (d) * DoublePair { l.node[stageCount], r.node[stageCount] }
                                          + DoublePair { xLeft, xRight })
                                         * fastmath::splat (saturatorScale))
                         * fastmath::splat (1.0 / saturatorScale);

    // Stage j gives a u + (a Y - X), with X and Y its last input and output
    // (node j and j + 1): a times its input plus a part known from the last
    // sample. Over a run of six stages from node h this unrolls to
    //   u[h + k] = a^k u[h] + s[k],  s[k + 1] = a s[k] + (a Y - X) of stage h + k,
    // so the s of both halves are ready before the network input is, and only
    // two multiply-adds wait for it instead of twelve (the feedback loop is the
    // model's critical path).
    constexpr int half = stageCount / 2;
    // a^k as products of halves, a shallower chain than multiplying k times.
    DoublePair power[half + 1];
    power[1] = a;
    for (int k = 2; k <= half; ++k)
        power[k] = power[k / 2] * power[k - k / 2];

    DoublePair carried[stageCount];
    for (int h = 0; h < stageCount; h += half)
    {
        DoublePair sum {};
        for (int j = h; j < h + half; ++j)
        {
            sum = a * sum + (a * DoublePair { l.node[j + 1], r.node[j + 1] } - DoublePair { l.node[j], r.node[j] });
            carried[j] = sum;
        }
    }

    DoublePair u[stageCount + 1];
    u[0] = m;
    for (int j = 1; j <= stageCount; ++j)
    {
        const int h = j <= half ? 0 : half;
        u[j] = power[j - h] * u[h] + carried[j - 1];
    }
    for (int j = 0; j <= stageCount; ++j)
    {
        l.node[j] = u[j][0];
        r.node[j] = u[j][1];
    }
    if (d != l.levelFeedback || d != r.levelFeedback)
    {
        // The same feedback gives the same level: one exponential for the pair.
        l.levelFeedback = r.levelFeedback = d;
        l.halfLevel = r.halfLevel = halfLevelFor (d);
    }
    outLeft = l.output (u[stageCount][0], m[0]);
    outRight = r.output (u[stageCount][1], m[1]);
}

DoublePair Mf12Unit::coefficientPair (double phaseLeft, double phaseRight, double c, double sampleRate) noexcept
{
    const DoublePair g { triangle (phaseLeft), triangle (phaseRight) };
    // Beyond 1000 octaves either way the stage sits at 0 Hz or at the limit anyway.
    const DoublePair octaves = fastmath::minPair (fastmath::maxPair (g * fastmath::splat (c), fastmath::splat (-1000.0)),
                                                  fastmath::splat (1000.0));
    const DoublePair fc = fastmath::minPair (fastmath::splat (0.45 * sampleRate),
                                             fastmath::splat (centreHz) * fastmath::exp2 (octaves));
    // (1 - tan w) / (1 + tan w) is tan (pi/4 - w), whose argument stays within +-pi/4.
    return fastmath::tanReduced (fastmath::splat (pi / 4.0) - fc * fastmath::splat (pi / sampleRate));
}

double Mf12Unit::coefficientReference (double phase, double c, double sampleRate) noexcept
{
    const double fc = std::min (0.45 * sampleRate, centreHz * std::exp2 (triangle (phase) * c));
    const double k = std::tan (fc * pi / sampleRate);
    return (1.0 - k) / (1.0 + k);
}
} // namespace vorlen
