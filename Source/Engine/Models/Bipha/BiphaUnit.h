#pragma once

// BIPHA: six all-pass stages between band-limiting filters, negative feedback
// through a low-pass, and a sweep that drives the all-pass coefficient through
// a measured control curve. Filters and sweep are defined at 48 kHz; the
// analogue prototypes are re-mapped to the running rate, so every corner and
// the sweep scale with it.

#include "Engine/AllpassRuns.h"
#include "Engine/DspCommon.h"
#include "Engine/FastMath.h"

#include <algorithm>

namespace vorlen
{
class BiphaUnit
{
public:
    // The rate the filters, the sweep and the rate knob are defined at.
    static constexpr double designRate = 48000.0;
    // Colour's negative feedback per unit of its argument: -0.9 at colour
    // 0.75, -0.97 at full colour.
    static constexpr double feedbackPerColour = -0.09;

    // Rate-knob curve: knob position 1..10 to LFO cycles per 48000 samples.
    static constexpr double knobCurve (double knob) noexcept
    {
        const double u = knob - 1.0;
        if (u >= 3.0)
            return (((0.0295261037 - u * 5.87065003e-6) * u - 0.00117226229) * u + 0.00421297183) * u + 0.00550374985;
        return (u * 0.02938794 * u * u + 0.0108781) * 0.8043215819775702 / 0.80435248;
    }
    // Inverse of the knob curve, limited to the knob's travel 1..10.
    static double knobFor (double cyclesPer48k) noexcept;
    // The rate the unit runs at when asked for cyclesPer48k: knobCurve (knobFor (x))
    // without the search, which only loses the search's last bits (about 1e-12).
    // Inline: while Speed moves the engine asks every sample.
    static double cyclesFor (double cyclesPer48k) noexcept
    {
        constexpr double slowest = knobCurve (1.0), fastest = knobCurve (10.0);
        if (! (cyclesPer48k > slowest))   // a NaN too
            return slowest;
        return cyclesPer48k >= fastest ? fastest : cyclesPer48k;
    }
    // All-pass coefficient against sweep position; below 0 it continues
    // exponentially, above 1 it holds the last value. controlCurve runs every
    // sample and stays within about 1e-16 of the plain controlCurveReference.
    static double controlCurve (double position) noexcept;
    static double controlCurveReference (double position) noexcept;

    // What the engine derives from the smoothed depth and colour.
    struct Controls
    {
        double sweepUp = 0.0, sweepDown = 0.0;
        double depth = 0.0;     // D, 0..10
        double colour = 0.0;    // colour argument, 0..10.78
        float outputGain = 1.0f; // up to -3 dB at full colour
    };
    // Inline, with the gain below: while Depth or Colour moves the engine asks every sample.
    static Controls controlsFor (float depth, float colour) noexcept
    {
        // Subtractions and divisions in float, the rest in double.
        Controls c;
        const double extra = std::max ((double) ((depth - 0.75f) * 4.0f), 0.0);
        c.sweepUp = 0.15 * extra;
        c.sweepDown = 0.06 * extra;
        c.depth = std::min ((double) (depth / 0.75f), 1.0) * 10.0;

        const double colourHigh = (double) ((colour - 0.75f) * 4.0f);
        c.colour = std::min ((double) (colour / 0.75f), 1.0) * 10.0 + std::max (colourHigh, 0.0) * 0.78;
        if (colourHigh > 0.0)
            c.outputGain = outputGainFor (colourHigh);
        return c;
    }
    // The output gain for colour past three quarters (colourHigh 0..1):
    // 10^(-0.15 colourHigh) through a polynomial for 2^x, which moves the
    // double by a few ulps at most and the float gain by at most one.
    static float outputGainFor (double colourHigh) noexcept
    {
        // 2^(-0.15 log2 10 colourHigh) through exp2's polynomial.
        constexpr double minusPoint15Log2Of10 = -0.15 * 3.3219280948873623479;
        return (float) fastmath::exp2 (simd::splat<DoublePair> (colourHigh * minusPoint15Log2Of10))[0];
    }
    // The plain power it replaces.
    static float outputGainReference (double colourHigh) noexcept;
    static double feedbackFor (double colourArg) noexcept { return colourArg * feedbackPerColour; }

    enum class Voices
    {
        both,
        first,
        second
    };

    struct Output
    {
        float first = 0.0f, second = 0.0f;
    };

    BiphaUnit() noexcept;

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;

    // One sample. Only the voices asked for are computed; the other output is 0.
    Output step (double x1, double x2, double knob, double depthArg, double colourArg,
                 Voices which = Voices::both) noexcept
    {
        return stepAtRate (x1, x2, knobCurve (knob), depthArg, colourArg, which);
    }
    // The same with the rate given as LFO cycles per 48000 samples.
    Output stepAtRate (double x1, double x2, double cyclesPer48k, double depthArg, double colourArg,
                       Voices which = Voices::both) noexcept;

    // The phase reads as 0 and ignores writes until the first step after a reset.
    double getPhase() const noexcept { return phase < 0.0 ? 0.0 : phase; }
    void setPhase (double x) noexcept;
    bool hasStarted() const noexcept { return phase >= 0.0; }
    double getSweep() const noexcept { return sweep; }

    // The extra sweep at the top and the bottom of the triangle, from
    // controlsFor: BiphaModel::step writes them before every step.
    double sweepUp = 0.0, sweepDown = 0.0;

private:
    struct Voice
    {
        BiquadSection hp, lp, fbLp;
        double h1 = 0.0, y1 = 0.0, lastOut = 0.0;
        AllpassStages<double, 6, 1, AllpassForm::sumAsWritten> stages;
    };

    double runVoice (Voice& v, double x, double r, double fb) const noexcept;

    Voice voices[2];
    BiquadSection hpTemplate, lpTemplate, fbLpTemplate;
    double sampleRate = 48000.0;
    double onePoleB = 0.0, onePoleA1 = 0.0;
    double smoothCoef = 0.0;
    double phase = -1.0;
    double sweep = -1.0;
    // The phase increment for the last rate (a division saved per sample).
    double stepCycles = -1.0, phaseStep = 0.0;
};
} // namespace vorlen
