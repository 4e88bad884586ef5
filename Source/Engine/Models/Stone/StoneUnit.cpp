/*
 * Derives a unit's rate-dependent constants and clears its voices and LFO phase.
 */
#include "Engine/Models/Stone/StoneUnit.h"

#include <cmath>


namespace vorlen
{
void StoneUnit::prepare (double newSampleRate, Mode newMode) noexcept
{
    sampleRate = (float) newSampleRate;
    // Reads sampleRate, so it must follow the assignment.
    updateRateConstants();
    reset();
    mode = newMode;
}

// Leaves rateHz, synced and mode as they were.
void StoneUnit::reset() noexcept
{
    for (auto& v : voices)
        v.reset();
    phase = 0.0f;
}

void StoneUnit::updateRateConstants() noexcept
{
    lnRatio = std::log (fMax / fMin);
    lnFMin = std::log (fMin);
    freqLimit = highestStageFraction * sampleRate;
    // At 48000 Hz about 0.99843.
    dcCoefficient = 1.0f - dcCornerRadiansPerSecond / sampleRate;
}

} // namespace vorlen
