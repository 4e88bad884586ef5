#pragma once

// DPLUS in the engine: a unit per channel, each with the other channel as its
// second voice, both reading the rate tables once per rate.

#include "Engine/LfoRate.h"
#include "Engine/Models/Dplus/DplusUnit.h"
#include "Engine/Models/ModelInfo.h"
#include "Engine/Models/ModelSupport.h"

namespace vorlen
{
class DplusModel : public SteppedModel<DplusModel, DplusUnit>
{
public:
    static constexpr ModelInfo info { "DPLUS", "dplus", 3, 3 };
    static constexpr float outputGain = 1.0f;   // 0 dB
    // The colour trim: down 2.5 dB at full colour, where the cross-feed is strongest.
    static float colourDecibels (float colour) noexcept { return -2.5f * colour; }

    void prepare (double sampleRate, int /*maximumBlockSize*/) noexcept
    {
        unitA.prepare (sampleRate);
        unitB.prepare (sampleRate);
        rateFor = -1.0;
    }
    void reset() noexcept
    {
        unitA.reset();
        unitB.reset();
    }

    // The knobs on the scales of the unit's tables: depth 0..99, colour 0..85.
    struct Controls
    {
        double depthArg, colourArg;
    };
    static Controls controlsFor (float depth, float colour) noexcept
    {
        return { (double) depth * 99.0, (double) colour * 85.0 };
    }

    // speed: the Speed value a free rate hz comes from.
    void followRate (double hz, bool synced, float speed) noexcept
    {
        if (hz == rateFor)
            return;
        rateFor = hz;
        // A tempo-locked rate changes at most once a block: the plain reading will do.
        // A free rate came from speed, whose mapping gives the logarithm directly.
        rate = synced ? DplusUnit::rateValuesAt (DplusUnit::positionFor (hz))
                      : rateTracker.valuesFor (hz, freeRateLog (speed));
    }

    void step (int, float xL, float xR, float depth, float colour, float& wetL, float& wetR) noexcept
    {
        const Controls c = controlsFor (depth, colour);
        // Voice 1 of each unit carries the channel it produces, voice 2 the other.
        wetL = unitA.step (xL, xR, rate, c.depthArg, c.colourArg).first;
        wetR = unitB.step (xR, xL, rate, c.depthArg, c.colourArg).first;
    }

private:
    double rateFor = -1.0;
    DplusUnit::RateValues rate;
    DplusUnit::RateTracker rateTracker;
};
} // namespace vorlen
