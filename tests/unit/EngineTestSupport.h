#pragma once

// Helpers for driving the processor the way a host does.

#include "Processor/VorlenProcessor.h"

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace vorlen::testing
{
inline void setParam (VorlenProcessor& p, const char* id, float rawValue)
{
    auto* prm = p.parameters.getParameter (id);
    prm->setValueNotifyingHost (prm->convertTo0to1 (rawValue));
}

inline float rawParam (VorlenProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// A host transport with optional tempo and beat position; the beat position
// advances with the audio when advance() is called after each block.
struct TestPlayHead : juce::AudioPlayHead
{
    TestPlayHead() = default;
    // A playing transport at the given tempo and beat position.
    TestPlayHead (double tempo, double beat) : bpm (tempo), ppq (beat), playing (true) {}

    bool hasPosition = true;
    std::optional<double> bpm;
    std::optional<double> ppq;
    bool playing = false;
    std::function<void()> onQuery;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (onQuery)
            onQuery();
        if (! hasPosition)
            return {};
        PositionInfo info;
        if (bpm)
            info.setBpm (*bpm);
        if (ppq)
            info.setPpqPosition (*ppq);
        info.setIsPlaying (playing);
        return info;
    }

    void advance (int samples, double sampleRate)
    {
        if (ppq && bpm && playing)
            *ppq += samples / sampleRate * *bpm / 60.0;
    }
};

// Deterministic test signal: a few partials plus a little noise, channel-dependent.
inline juce::AudioBuffer<float> testSignal (int channels, int samples, double sampleRate, float level = 0.3f)
{
    juce::AudioBuffer<float> b (channels, samples);
    juce::Random rng (1234);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
        {
            const double t = i / sampleRate;
            const double v = std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                             + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * (1330.0 + 17.0 * c) * t)
                             + 0.2 * (rng.nextDouble() * 2.0 - 1.0);
            b.setSample (c, i, (float) (level * v));
        }
    return b;
}

// Runs buf through p in consecutive host blocks of blockSize samples.
inline void processInBlocks (VorlenProcessor& p, juce::AudioBuffer<float>& buf, int blockSize,
                             TestPlayHead* head = nullptr, double sampleRate = 48000.0)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < buf.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, buf.getNumSamples() - start);
        juce::AudioBuffer<float> view (buf.getArrayOfWritePointers(), buf.getNumChannels(), start, n);
        p.processBlock (view, midi);
        if (head != nullptr)
            head->advance (n, sampleRate);
    }
}

inline bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return false;
    return true;
}
} // namespace vorlen::testing
