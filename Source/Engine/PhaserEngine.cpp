#include "Engine/PhaserEngine.h"

namespace vorlen
{
void PhaserEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    maxBlock = maximumBlockSize;
}

void PhaserEngine::process (juce::AudioBuffer<float>&, juce::AudioPlayHead*, bool) noexcept
{
    // Pass-through until the models are in.
    resetRequested.exchange (false);
}
} // namespace vorlen
