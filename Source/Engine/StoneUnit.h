#pragma once

// STONE: a four-stage phaser with saturating stages and a zero-delay feedback
// loop solved per sample. Everything in here runs in single precision.

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace vorlen
{
struct StonePreset
{
    const char* name;
    int stageCount;
    int lfoShape;
    float fMin, fMax;        // sweep frequency at sweep position 0 and 1, Hz
    float dry, wet;          // voice mix of network input and output
    float drive;             // gain into each stage's saturator
    float feedbackLow;       // feedback at colour 0.5
    float feedbackHigh;      // feedback at colour 1
    float colourTrim[5];     // dB taken off the voice gain at colour 0, 0.25 .. 1
};

inline constexpr StonePreset stoneFour { "STONE FOUR", 4, 1, 290.0f, 2670.0f, 0.474f, 0.526f, 1.0f, 0.55f, 0.92f,
                                         { -2.3f, -1.7f, -0.7f, 0.3f, 1.5f } };

struct StoneVoice
{
    static constexpr int maxStages = 12;

    float s[maxStages] {};
    float G[maxStages] {};
    float lastOut = 0.0f;
    float prevMix = 0.0f;
    float prevOut = 0.0f;
    float gainDbCached = std::numeric_limits<float>::quiet_NaN(); // NaN: no gain computed yet
    float gain = 1.0f;

    StoneVoice() { reset(); }

    void reset() noexcept
    {
        std::fill (std::begin (s), std::end (s), 0.0f);
        std::fill (std::begin (G), std::end (G), 0.5f);
        lastOut = prevMix = prevOut = 0.0f;
        gainDbCached = std::numeric_limits<float>::quiet_NaN();
        gain = 1.0f;
    }
};

// Working values of one sample, shared by both voices of a unit.
struct StoneControls
{
    float feedback;
    float wet, dry;
    float sweepDepth;
    float gainDb;
};

class StoneUnit
{
public:
    enum class Mode
    {
        bothVoices,
        leftVoice,
        rightVoice
    };

    static constexpr int stages = stoneFour.stageCount;

    float rateHz = -1.0f;            // written by the engine before every step
    Mode mode = Mode::bothVoices;
    bool synced = false;             // tempo-locked rate in use: colour no longer slows the LFO
    float sampleRate = 48000.0f;
    float phase = 0.0f;              // LFO phase in cycles, [0, 1)
    StoneVoice voices[2];

    StoneUnit() { updateRateConstants(); }

    void prepare (double newSampleRate, Mode newMode) noexcept;
    void reset() noexcept;

    // One sample: out1 from the left voice, out2 from the right voice (0 for a voice not running).
    inline void step (float xL, float xR, float depth, float colour, float& out1, float& out2) noexcept;

    // Exposed for tests and for the engine's checks.
    static StoneControls controlsFor (float depth, float colour, bool isSynced, float& rateFactor) noexcept;
    static float saturate (float u) noexcept
    {
        const float w = std::clamp (u * preset.drive, -3.0f, 3.0f);
        return w * (w * w + 27.0f) / (9.0f * w * w + 27.0f) / preset.drive;
    }
    // Stage frequency in Hz for an LFO value and sweep depth.
    float stageFrequency (float lfo, float sweepDepth) const noexcept
    {
        const float p = (sweepDepth * 0.5f) * lfo + 0.5f;
        return std::exp (p * lnRatio + lnFMin);
    }

    static constexpr const StonePreset& preset = stoneFour;

private:
    float lnRatio = 0.0f, lnFMin = 0.0f;   // ln (fMax / fMin), ln (fMin)
    float freqLimit = 0.0f, dcCoefficient = 0.0f;
    int lfoShape = preset.lfoShape;

    void updateRateConstants() noexcept;
    float runVoice (StoneVoice& v, float x, float lfo, const StoneControls& c) noexcept;
};

//==============================================================================
inline StoneControls StoneUnit::controlsFor (float depth, float colour, bool isSynced, float& rateFactor) noexcept
{
    const float c = colour;
    const float dp = depth;
    StoneControls w;
    w.feedback = (preset.feedbackHigh - preset.feedbackLow) * std::max (2.0f * c - 1.0f, 0.0f)
                 + preset.feedbackLow * std::min (2.0f * c, 1.0f);
    rateFactor = isSynced ? 1.0f : 1.0f - 0.4f * std::min (2.0f * c, 1.0f);

    w.wet = preset.wet;
    w.dry = preset.dry;
    if (dp > 0.6f)
    {
        w.wet = w.wet + (0.9f - w.wet) * std::min ((dp - 0.6f) / 0.4f, 1.0f);
        w.dry = 1.0f - w.wet;
    }
    w.sweepDepth = 2.0f * dp;

    const float cl = std::clamp (c, 0.0f, 1.0f);
    const int j = std::min ((int) (4.0f * cl), 3);
    const float* T = preset.colourTrim;
    w.gainDb = -(T[j] + (T[j + 1] - T[j]) * (4.0f * cl - (float) j));
    return w;
}

inline float StoneUnit::runVoice (StoneVoice& v, float x, float lfo, const StoneControls& c) noexcept
{
    const float f = stageFrequency (lfo, c.sweepDepth);
    const float g = std::tan (std::min (freqLimit, f) * 3.14159265358979f / sampleRate);
    const float G = g / (g + 1.0f);
    for (int i = 0; i < stages; ++i)
        v.G[i] = G;

    // Closed form of one stage: u -> a * sat (u) + b * s.
    const float a = 2.0f * G - 1.0f;
    const float b = 2.0f * (1.0f - G);
    const float k = c.feedback;

    float y = x;
    if (k != 0.0f)
    {
        y = k * v.lastOut + x;
        for (int n = 0; n < 2; ++n)
        {
            float u = y, slope = 1.0f;
            for (int i = 0; i < stages; ++i)
            {
                const float e = saturate (u);
                u = a * e + b * v.s[i];
                slope *= (1.0f - e * e) * a;
            }
            const float r = (y - x) - k * u;
            y = y - r / std::max (1.0f - k * slope, 0.25f);
        }
    }

    float u = y;
    for (int i = 0; i < stages; ++i)
    {
        const float e = saturate (u);
        const float vv = (e - v.s[i]) * G;
        const float lp = v.s[i] + vv;
        v.s[i] = lp + vv;
        u = 2.0f * lp - e;
    }
    v.lastOut = u;

    const float mix = c.wet * u + c.dry * x;
    const float out = dcCoefficient * v.prevOut + (mix - v.prevMix);
    v.prevMix = mix;
    v.prevOut = out;

    if (c.gainDb != v.gainDbCached)
    {
        v.gainDbCached = c.gainDb;
        v.gain = std::pow (10.0f, c.gainDb / 20.0f);
    }
    return out * v.gain;
}

inline void StoneUnit::step (float xL, float xR, float depth, float colour, float& out1, float& out2) noexcept
{
    float rateFactor;
    const StoneControls c = controlsFor (depth, colour, synced, rateFactor);

    phase = phase + rateHz * rateFactor / sampleRate;
    if (phase >= 1.0f)
        phase -= 1.0f;

    // Rounded triangle, -1 .. +1.
    const float f = phase - std::floor (phase);
    const float t = f < 0.5f ? 4.0f * f - 1.0f : 3.0f - 4.0f * f;
    const float lfo = std::sin (t * 1.57079632679f) * 0.45f + t * 0.55f;

    out1 = mode != Mode::rightVoice ? runVoice (voices[0], xL, lfo, c) : 0.0f;
    out2 = mode != Mode::leftVoice ? runVoice (voices[1], xR, lfo, c) : 0.0f;
}
} // namespace vorlen
