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
constexpr double levelPerFeedback = -0.11512925464970229 * 9.0; // -9 dB per unit of feedback
} // namespace

double Mf12Unit::sweepRangeFor (float depth) noexcept
{
    // Subtraction, division and limiting in float, the rest in double.
    const float above = std::max ((depth - 0.75f) * 4.0f, 0.0f);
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
    for (int j = 0; j < stageCount; ++j)
        stageX[j] = stageY[j] = 0.0;
    lastOut = 0.0;
    phase = 0.0;
}

void Mf12Unit::setPhase (double x) noexcept
{
    phase = wrapPhase (x);
}

float Mf12Unit::step (double x, double rateHz, double c, double d) noexcept
{
    phase = wrapPhase (phase + rateHz / sampleRate);

    const double g = phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
    const double fc = std::min (0.45 * sampleRate, centreHz * std::exp2 (g * c));
    const double k = std::tan (fc * pi / sampleRate);
    const double a = (1.0 - k) / (1.0 + k);

    const double m = std::tanh ((d * lastOut + x) * saturatorScale) / saturatorScale;

    double u = m;
    for (int j = 0; j < stageCount; ++j)
    {
        const double y = a * u - stageX[j] + a * stageY[j];
        stageX[j] = u;
        stageY[j] = y;
        u = y;
    }
    lastOut = u;

    if (d != levelFeedback)
    {
        levelFeedback = d;
        halfLevel = std::exp (levelPerFeedback * d) * 0.5;
    }
    return (float) ((u + m) * halfLevel);
}
} // namespace vorlen
