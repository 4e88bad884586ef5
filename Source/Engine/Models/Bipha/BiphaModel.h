#pragma once

// BIPHA in the engine: two units, each computing only the voice it is heard
// through, with the knob mapping worked out per sample ahead of the run.

#include "Engine/Models/Bipha/BiphaUnit.h"
#include "Engine/Models/ModelInfo.h"
#include "Engine/Models/ModelSupport.h"

#include <algorithm>
#include <vector>

namespace vorlen
{
class BiphaModel : public SteppedModel<BiphaModel, BiphaUnit>
{
public:
    static constexpr ModelInfo info { "BIPHA", "bipha", 4, 2 };
    static constexpr float outputGain = 1.5848932266235352f;   // +4 dB, 10^(4 / 20) rounded to float
    // The colour trim: from half colour on, down to -2 dB at three quarters,
    // where the feedback has grown the loudest.
    static float colourDecibels (float colour) noexcept
    {
        const float over = (colour - 0.5f) * 4.0f;
        return over < 0.0f ? 0.0f : -2.0f * std::min (over, 1.0f);
    }

    void prepare (double newSampleRate, int maximumBlockSize)
    {
        sampleRate = newSampleRate;
        unitA.prepare (sampleRate);
        unitB.prepare (sampleRate);
        rateFor = -1.0;
        controlsPerSample.assign ((size_t) std::max (0, maximumBlockSize), BiphaUnit::Controls {});
    }
    void reset() noexcept
    {
        unitA.reset();
        unitB.reset();
    }

    void followRate (double hz, bool synced, float) noexcept
    {
        if (hz == rateFor)
            return;
        rateFor = hz;
        // The unit's rate knob is defined in cycles per 48000 samples; a
        // tempo-locked rate goes through the knob's travel as the knob would.
        const double cycles = hz * BiphaUnit::designRate / sampleRate;
        cyclesPer48k = synced ? BiphaUnit::knobCurve (BiphaUnit::knobFor (cycles)) : BiphaUnit::cyclesFor (cycles);
    }

    // The knobs on the unit's controls.
    using Controls = BiphaUnit::Controls;
    static Controls controlsFor (float depth, float colour) noexcept { return BiphaUnit::controlsFor (depth, colour); }

    // The mapping holds a power: worked out ahead of the run, only where depth
    // or colour moves, the last result carried from sample to sample and run to run.
    void knobsFor (const ModelInputs& in, int begin, int end) noexcept
    {
        float d = lastDepth, c = lastColour;
        Controls controls = lastControls;
        Controls* perSample = controlsPerSample.data();
        const int moved = std::min (in.knobsAtRest, end);
        for (int i = begin; i < moved; ++i)
        {
            if (in.depth[i] != d || in.colour[i] != c)
            {
                d = in.depth[i];
                c = in.colour[i];
                controls = controlsFor (d, c);
            }
            perSample[i] = controls;
        }
        std::fill (perSample + std::max (begin, moved), perSample + end, controls);
        lastDepth = d;
        lastColour = c;
        lastControls = controls;
    }

    void step (int i, float xL, float xR, float, float, float& wetL, float& wetR) noexcept
    {
        const auto& c = controlsPerSample[(size_t) i];
        unitA.sweepUp = unitB.sweepUp = c.sweepUp;
        unitA.sweepDown = unitB.sweepDown = c.sweepDown;
        // Only the voice each unit is heard through is computed.
        wetL = unitA.stepAtRate (xL, xR, cyclesPer48k, c.depth, c.colour, BiphaUnit::Voices::first).first * c.outputGain;
        wetR = unitB.stepAtRate (xL, xR, cyclesPer48k, c.depth, c.colour, BiphaUnit::Voices::second).second * c.outputGain;
    }

private:
    double sampleRate = 48000.0;
    double rateFor = -1.0;
    double cyclesPer48k = 0.0;
    std::vector<BiphaUnit::Controls> controlsPerSample;
    float lastDepth = -1.0f, lastColour = -1.0f;
    BiphaUnit::Controls lastControls;
};
} // namespace vorlen
