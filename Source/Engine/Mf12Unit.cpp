/*
 * Runs a feedback phaser sample by sample. Each step advances the LFO, turns its position into one
 * all-pass coefficient shared by the stages, saturates the input plus fed-back signal, and sends
 * that through the stage chain. The chain's end is then summed with the saturated signal and kept
 * as the next sample's feedback, so networkInput must run before output replaces lastOut. stepPair
 * does this for two units at once, each keeping its own phase and history.
 */
#include "Engine/Mf12Unit.h"

#include "Engine/DspCommon.h"

#include <algorithm>
#include <cmath>

namespace vorlen
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double centreHz = 420.0;
constexpr double saturatorScale = 0.6;
// The first factor is -ln 10 / 20, so exp gives a linear gain: feedback 0.8 means -7.2 dB, about
// 0.437.
constexpr double levelPerFeedback = -0.11512925464970229 * 9.0; // -9 dB per unit of feedback
} // namespace

double Mf12Unit::sweepRangeFor (float depth) noexcept
{
    // Subtraction, division and limiting in float, the rest in double.
    const float above = std::max ((depth - 0.75f) * 4.0f, 0.0f);
    // Depth 0.875 gives above 0.5 and below 1, hence 0.25 + 2.5 = 2.75 octaves.
    const float below = std::min (depth / 0.75f, 1.0f);
    return (double) above * 0.5 + (double) below * 2.5;
}

double Mf12Unit::feedbackFor (float colour) noexcept
{
    return (double) colour * 0.8;
}

void Mf12Unit::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    reset();
}

void Mf12Unit::reset() noexcept
{
    // The level cache survives a reset because it depends on the feedback alone, not on signal
    // history.
    for (int j = 0; j < stageCount; ++j)
        stageX[j] = stageY[j] = 0.0;
    lastOut = 0.0;
    phase = 0.0;
}

void Mf12Unit::setPhase (double x) noexcept
{
    phase = wrapPhase (x);
}

double Mf12Unit::advanceAndCoefficient (double rateHz, double c) noexcept
{
    phase = wrapPhase (phase + rateHz / sampleRate);

    // Triangle from -1 at phase 0 through 0 at 0.25 to 1 at 0.5, then back.
    const double g = phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
    // The cap below half the sample rate keeps tan's argument under pi / 2, where it would blow
    // up.
    const double fc = std::min (0.45 * sampleRate, centreHz * std::exp2 (g * c));
    const double k = std::tan (fc * pi / sampleRate);
    return (1.0 - k) / (1.0 + k);
}

double Mf12Unit::networkInput (double x, double d) const noexcept
{
    // Dividing by the scale again leaves small signals at unity gain and bounds the result to
    // about +-1.67.
    return std::tanh ((d * lastOut + x) * saturatorScale) / saturatorScale;
}

float Mf12Unit::output (double u, double m, double d) noexcept
{
    lastOut = u;
    if (d != levelFeedback)
    {
        levelFeedback = d;
        halfLevel = std::exp (levelPerFeedback * d) * 0.5;
    }
    return (float) ((u + m) * halfLevel);
}

float Mf12Unit::step (double x, double rateHz, double c, double d) noexcept
{
    const double a = advanceAndCoefficient (rateHz, c);
    const double m = networkInput (x, d);

    double u = m;
    for (int j = 0; j < stageCount; ++j)
    {
        // Only a * u waits for the stage's input.
        const double y = a * u + (a * stageY[j] - stageX[j]);
        stageX[j] = u;
        stageY[j] = y;
        u = y;
    }
    return output (u, m, d);
}

void Mf12Unit::stepPair (Mf12Unit& l, Mf12Unit& r, double xLeft, double xRight, double rateHz, double c, double d,
                         float& outLeft, float& outRight) noexcept
{
    const double aL = l.advanceAndCoefficient (rateHz, c);
    const double aR = r.advanceAndCoefficient (rateHz, c);
    const double mL = l.networkInput (xLeft, d);
    const double mR = r.networkInput (xRight, d);

    // Left and right as the two lanes of one SIMD value, each lane exactly step's arithmetic.
    const DoublePair a { aL, aR };
    DoublePair u { mL, mR };
    for (int j = 0; j < stageCount; ++j)
    {
        const DoublePair y = a * u + (a * DoublePair { l.stageY[j], r.stageY[j] } - DoublePair { l.stageX[j], r.stageX[j] });
        l.stageX[j] = u[0];
        r.stageX[j] = u[1];
        l.stageY[j] = y[0];
        r.stageY[j] = y[1];
        u = y;
    }
    outLeft = l.output (u[0], mL, d);
    // Needs l.output to have run first, since that call brings the left cache up to d.
    if (d != r.levelFeedback && d == l.levelFeedback)
    {
        // The same feedback gives the same level: one exponential for the pair.
        r.levelFeedback = d;
        r.halfLevel = l.halfLevel;
    }
    outRight = r.output (u[1], mR, d);
}
} // namespace vorlen
