#include "Engine/Models/Stone/StoneUnit.h"

#include <cmath>


namespace vorlen
{
void StoneUnit::prepare (double newSampleRate, Mode newMode) noexcept
{
    sampleRate = (float) newSampleRate;
    updateRateConstants();
    reset();
    // One record exists; selecting it takes its LFO shape.
    lfoShape = preset.lfoShape;
    reset();
    mode = newMode;
}

void StoneUnit::reset() noexcept
{
    for (auto& v : voices)
        v.reset();
    phase = 0.0f;
}

void StoneUnit::updateRateConstants() noexcept
{
    lnRatio = std::log (preset.fMax / preset.fMin);
    lnFMin = std::log (preset.fMin);
    freqLimit = 0.45f * sampleRate;
    dcCoefficient = 1.0f - 75.398224f / sampleRate;   // 12 Hz corner
}

} // namespace vorlen
