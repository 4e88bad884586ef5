#include "Engine/Models/Bipha/BiphaUnit.h"

#include "Engine/FastMath.h"

#include <algorithm>
#include <cmath>

namespace vorlen
{
namespace
{
constexpr int curvePoints = 101;
constexpr double curveStep = 0.01;

// All-pass coefficient at sweep positions 0, 0.01, ..., 1 (at 48 kHz the
// stages' 90-degree points run from about 238 Hz to about 12.4 kHz).
constexpr double controlTable[curvePoints] = {
    -0.9693624954, -0.9643695963, -0.9596067109, -0.9550401679, -0.9506374076,
    -0.9463672133, -0.942200068,  -0.9381074372, -0.9340617857, -0.9300372864,
    -0.9260088439, -0.9219527517, -0.9178459291, -0.9136670437, -0.9093954923,
    -0.9050116255, -0.9004973514, -0.8958351354, -0.8910088887, -0.8860035289,
    -0.8808049325, -0.8754004647, -0.8697781334, -0.8639272824, -0.8578385566,
    -0.8515037111, -0.8449146541, -0.8380654786, -0.8309510202, -0.8235671308,
    -0.8159106747, -0.8079796832, -0.7997728911, -0.7912901998, -0.7825324242,
    -0.7735013692, -0.764199167,  -0.754629581,  -0.7447967842, -0.7347049952,
    -0.724359953,  -0.7137677246, -0.7029350551, -0.691869088,  -0.6805775853,
    -0.6690682233, -0.6573498177, -0.6454309872, -0.6333205632, -0.6210281853,
    -0.6085629429, -0.5959345545, -0.5831526941, -0.5702272566, -0.5571678075,
    -0.5439840296, -0.5306861729, -0.5172838847, -0.5037865385, -0.4902039987,
    -0.4765455906, -0.4628207843, -0.4490391737, -0.4352101217, -0.421341814,
    -0.4074438845, -0.3935250044, -0.3795940876, -0.3656597799, -0.3517306837,
    -0.3378153806, -0.3239225,    -0.3100603099, -0.2962374834, -0.2824624931,
    -0.2687441482, -0.2550917896, -0.2415126236, -0.2280161937, -0.214611989,
    -0.2013091559, -0.1881173224, -0.1750463023, -0.1621065786, -0.1493084092,
    -0.1366628295, -0.1241813994, -0.1118754293, -0.099757896,  -0.087841497,
    -0.0761397328, -0.0646665632, -0.0534369137, -0.04246588,   -0.0317699201,
    -0.0213657704, -0.0112708011, -0.001503441,  0.0079171781,  0.0169713712,
    0.0256382774
};

// Natural cubic spline second derivatives on the uniform grid. The same for
// every unit, so they are solved once when the module loads.
struct Spline
{
    double m[curvePoints] {};
};

Spline solveSpline() noexcept
{
    Spline s;
    auto& m = s.m;
    // Tridiagonal system M[i-1] + 4 M[i] + M[i+1] = rhs[i], M[0] = M[100] = 0.
    double c[curvePoints] {}, d[curvePoints] {};
    for (int i = 1; i < curvePoints - 1; ++i)
    {
        const double rhs = 6.0 * (controlTable[i + 1] - 2.0 * controlTable[i] + controlTable[i - 1])
                           / (curveStep * curveStep);
        const double denom = 4.0 - c[i - 1];
        c[i] = 1.0 / denom;
        d[i] = (rhs - d[i - 1]) / denom;
    }
    m[0] = m[curvePoints - 1] = 0.0;
    for (int i = curvePoints - 2; i >= 1; --i)
        m[i] = d[i] - c[i] * m[i + 1];
    return s;
}

const Spline spline = solveSpline();

// Exponential continuation below position 0: e runs from its value for T[0]
// towards its value for T[3] over 0.03 of travel, coefficient = (e - 1) / (e + 1).
const double logE0 = std::log (0.015557067158312673);
const double logESlope = (std::log (0.022996884073381185) - std::log (0.015557067158312673)) / 0.03;

// The spline between knots t and t + 1, at fraction f of the way.
double splineAt (int t, double f) noexcept
{
    const double u = 1.0 - f;
    return ((u * u * u - u) * spline.m[t] + (f * f * f - f) * spline.m[t + 1]) * 1.6666666666666667e-5
           + (u * controlTable[t] + f * controlTable[t + 1]);
}

// Bilinear transform of a s^2 + b s + c over d s^2 + e s + f at K = 2 sr.
BiquadSection bilinear (double a, double b, double c, double d, double e, double f, double sr) noexcept
{
    const double k = 2.0 * sr;
    const double k2 = k * k;
    const double r = d * k2 + e * k + f;
    BiquadSection s;
    s.b0 = (a * k2 + b * k + c) / r;
    s.b1 = (2.0 * c - 2.0 * a * k2) / r;
    s.b2 = (a * k2 - b * k + c) / r;
    s.a1 = (2.0 * f - 2.0 * d * k2) / r;
    s.a2 = (d * k2 - e * k + f) / r;
    return s;
}

constexpr double hpOmega = 137.3154691898272, hpQ = 0.6534419837807751;
constexpr double lpOmega = 323455.6035372375, lpQ = 0.6513335741016377;
constexpr double fbLpOmega = 95655.29919614072, fbLpQ = 0.65137047;

// The sweep position follows its target through a one-pole of this time
// constant (14 ms), so the triangle's corners are rounded off.
constexpr double sweepSmoothingSeconds = 0.014;

// The band-limited input enters the network at half level: away from the
// notches the network's output is in phase with it, and the two add up to
// about the input's level.
constexpr double networkInputLevel = 0.5;

// A reset unit starts its LFO where it would be this many samples (at the
// design rate) after phase 0.
constexpr double startSamples = 7.57;
} // namespace

double BiphaUnit::knobFor (double cyclesPer48k) noexcept
{
    if (! (cyclesPer48k > knobCurve (1.0)))   // a NaN too
        return 1.0;
    if (cyclesPer48k >= knobCurve (10.0))
        return 10.0;

    // Forty halvings of [1, 10], taken two at a time: the curve is evaluated at
    // the midpoint and at both possible next midpoints together, which halves
    // the chain of dependent evaluations. Midpoints and comparisons are exactly
    // those of one-at-a-time bisection, so is the result.
    double low = 1.0, high = 10.0;
    for (int i = 0; i < 20; ++i)
    {
        const double mid = (high + low) * 0.5;
        const double lowerMid = (mid + low) * 0.5;
        const double upperMid = (high + mid) * 0.5;
        const double atMid = knobCurve (mid), atLower = knobCurve (lowerMid), atUpper = knobCurve (upperMid);
        if (cyclesPer48k <= atMid)
        {
            high = mid;
            if (cyclesPer48k <= atLower)
                high = lowerMid;
            else
                low = lowerMid;
        }
        else
        {
            low = mid;
            if (cyclesPer48k <= atUpper)
                high = upperMid;
            else
                low = upperMid;
        }
    }
    return (high + low) * 0.5;
}

double BiphaUnit::controlCurve (double o) noexcept
{
    // The sweep moves every sample, so this runs every sample: the grid position
    // by a multiplication (not two divisions), the exponential through exp2's
    // polynomial. Where o x 100 lands next to a knot the index may differ from
    // the division's, but the spline is continuous there: both agree to ~1e-16.
    // A NaN takes the first branch, where std::max (-0.5, NaN) is -0.5: no
    // index is ever made from it.
    if (! (o >= 0.0))
    {
        constexpr double log2e = 1.4426950408889634074;
        const double e = fastmath::exp2 (simd::splat<DoublePair> ((logE0 + logESlope * std::max (-0.5, o)) * log2e))[0];
        return (e - 1.0) / (e + 1.0);
    }
    const double x = std::min (o, 1.0) * 100.0;
    const int t = std::min ((int) x, curvePoints - 2);
    return splineAt (t, x - t);
}

double BiphaUnit::controlCurveReference (double o) noexcept
{
    if (! (o >= 0.0))   // a NaN too, as in controlCurve
    {
        const double e = std::exp (logE0 + logESlope * std::max (-0.5, o));
        return (e - 1.0) / (e + 1.0);
    }
    o = std::min (o, 1.0);
    const int t = std::min ((int) (o / curveStep), curvePoints - 2);
    return splineAt (t, (o - curveStep * t) / curveStep);
}

float BiphaUnit::outputGainReference (double colourHigh) noexcept
{
    return (float) std::pow (10.0, -0.15 * colourHigh);
}

BiphaUnit::BiphaUnit() noexcept
{
    prepare (designRate);
}

void BiphaUnit::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    const double q = sampleRate / designRate;

    const double hpW = hpOmega * q, lpW = lpOmega * q, fbW = fbLpOmega * q;
    hpTemplate = bilinear (1.0, 0.0, 0.0, 1.0, hpW / hpQ, hpW * hpW, sampleRate);
    lpTemplate = bilinear (0.0, 0.0, lpW * lpW, 1.0, lpW / lpQ, lpW * lpW, sampleRate);
    fbLpTemplate = bilinear (0.0, 0.0, fbW * fbW, 1.0, fbW / fbLpQ, fbW * fbW, sampleRate);

    onePoleB = lpW / (2.0 * sampleRate + lpW);
    onePoleA1 = (lpW - 2.0 * sampleRate) / (2.0 * sampleRate + lpW);
    smoothCoef = 1.0 - std::exp (-1.0 / (sampleRate * sweepSmoothingSeconds));
    reset();
}

void BiphaUnit::reset() noexcept
{
    for (auto& v : voices)
    {
        v.hp = hpTemplate;
        v.lp = lpTemplate;
        v.fbLp = fbLpTemplate;
        v.hp.clear();
        v.lp.clear();
        v.fbLp.clear();
        v.h1 = v.y1 = v.lastOut = 0.0;
        v.stages.clear();
    }
    phase = -1.0;
    sweep = -1.0;
}

void BiphaUnit::setPhase (double x) noexcept
{
    if (phase >= 0.0)
        phase = wrapPhase (x);
}

double BiphaUnit::runVoice (Voice& v, double x, double r, double fb) const noexcept
{
    const double h = networkInputLevel * v.lp.process (v.hp.process (x));
    v.y1 = onePoleB * h + onePoleB * v.h1 - onePoleA1 * v.y1;
    v.h1 = h;
    const double u = v.stages.process (v.fbLp.process (v.lastOut) * fb + v.y1, r);
    v.lastOut = u;
    return u + h;
}

BiphaUnit::Output BiphaUnit::stepAtRate (double x1, double x2, double g, double depthArg, double colourArg,
                                         Voices which) noexcept
{
    if (phase < 0.0)
        phase = std::fmod (g * startSamples / designRate, 1.0);

    const double l = phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase;
    const double target = 0.5 - depthArg * 0.05 * (1.0 - l) + l * sweepUp - (1.0 - l) * sweepDown;
    if (sweep < -0.5)
        sweep = target;
    sweep += (target - sweep) * smoothCoef;

    const double r = controlCurve (sweep);
    const double fb = feedbackFor (colourArg);

    Output out;
    if (which != Voices::second)
        out.first = (float) runVoice (voices[0], x1, r, fb);
    if (which != Voices::first)
        out.second = (float) runVoice (voices[1], x2, r, fb);

    if (g != stepCycles)
    {
        stepCycles = g;
        phaseStep = g / designRate;
    }
    phase += phaseStep;
    if (phase >= 1.0)
        phase -= 1.0;
    return out;
}
} // namespace vorlen
