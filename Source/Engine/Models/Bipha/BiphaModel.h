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

    // The mapping holds a power: worked out only when depth or colour moves,
    // the last result carried in the follower from sample to sample.
    struct Knobs
    {
        float depth, colour;
        BiphaUnit::Controls controls;
        BiphaUnit::Controls* perSample;

        void at (std::size_t k, float d, float c) noexcept
        {
            if (d != depth || c != colour)
            {
                depth = d;
                colour = c;
                controls = BiphaUnit::controlsFor (d, c);
            }
            perSample[k] = controls;
        }
        void hold (std::ptrdiff_t from, std::ptrdiff_t count) noexcept
        {
            std::fill_n (perSample + from, count, controls);
        }
    };
    Knobs knobFollower() noexcept { return { lastDepth, lastColour, lastControls, controlsPerSample.data() }; }
    void knobsFollowed (const Knobs& k, int, int, int, const float*, const float*) noexcept
    {
        lastDepth = k.depth;
        lastColour = k.colour;
        lastControls = k.controls;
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
