#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace vorlen
{
// The raw parameter values the engine polls once per sub-block.
struct EngineParameters
{
    std::atomic<float>* on = nullptr;
    std::atomic<float>* model = nullptr;
    std::atomic<float>* color = nullptr;
    std::atomic<float>* spread = nullptr;
    std::atomic<float>* depth = nullptr;
    std::atomic<float>* speed = nullptr;
    std::atomic<float>* sync = nullptr;
};

// The real-time signal path. Owned by the processor; everything here runs on
// the audio thread except the published values, which the phase screen reads.
class PhaserEngine
{
public:
    explicit PhaserEngine (const EngineParameters& params) : raw (params) {}

    void prepare (double newSampleRate, int maximumBlockSize);
    void process (juce::AudioBuffer<float>& buffer, juce::AudioPlayHead* playHead, bool screenActive) noexcept;

    bool hostBypassed = false;               // audio thread only
    std::atomic<bool> resetRequested { false };

    std::atomic<float> inputPeak { 0.0f };
    std::atomic<float> displayRateHz { 0.5f };
    std::atomic<int> displayModel { 0 };

private:
    EngineParameters raw;
    double sampleRate = 44100.0;
    int maxBlock = 0;
};
} // namespace vorlen
