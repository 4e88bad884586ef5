// STONE's plain per-sample step: the reference every fast path is checked
// against. The network is solved as StoneNetwork.md writes it: the saturator
// of step 1 with its limit, a Newton step (step 6) on the plain slope
// a (1 - sat^2) of each stage, and the states moved as in step 7.

#include "Engine/Models/Stone/StoneUnit.h"

namespace vorlen
{
float StoneUnit::advanceLfo (float colour) noexcept
{
    // Rounded triangle, -1 .. +1.
    const float t = advanceTriangle (colour);
    return std::sin (t * quarterTurn) * lfoSine + t * lfoTriangle;
}

float StoneUnit::stageCoefficient (float t, float depth) const noexcept
{
    const float lfo = std::sin (t * quarterTurn) * lfoSine + t * lfoTriangle;
    const float f = stageFrequency (lfo, 2.0f * depth);
    const float g = std::tan (std::min (freqLimit, f) * 3.14159265358979f / sampleRate);
    return g / (g + 1.0f);
}

template <std::size_t N>
void StoneUnit::runVoices (VoiceLane (&lane)[N], const StoneControls& c) noexcept
{
    // The lanes are independent voices. Running them side by side lets the
    // processor overlap their long serial chains (stage after stage, two Newton
    // steps); each lane's arithmetic is exactly that of a voice run alone.
    float G[N], a[N], b[N], y[N], s[N][stages];
    for (std::size_t n = 0; n < N; ++n)
    {
        const StoneUnit& u = *lane[n].unit;
        const float f = u.stageFrequency (lane[n].lfo, c.sweepDepth);
        const float g = std::tan (std::min (u.freqLimit, f) * 3.14159265358979f / u.sampleRate);
        G[n] = g / (g + 1.0f);
        // Closed form of one stage: v -> a * sat (v) + b * s (StoneNetwork.md).
        a[n] = 2.0f * G[n] - 1.0f;
        b[n] = 2.0f * (1.0f - G[n]);
        for (int i = 0; i < stages; ++i)
        {
            lane[n].voice->G[i] = G[n];
            s[n][i] = lane[n].voice->s[i];
        }
        y[n] = lane[n].x;
    }

    const float k = c.feedback;
    if (k != 0.0f)
    {
        for (std::size_t n = 0; n < N; ++n)
            y[n] = k * lane[n].voice->lastOut + lane[n].x;

        for (int step = 0; step < 2; ++step)
        {
            float v[N], slope[N];
            for (std::size_t n = 0; n < N; ++n)
                v[n] = y[n], slope[n] = 1.0f;
            for (int i = 0; i < stages; ++i)
                for (std::size_t n = 0; n < N; ++n)
                {
                    const float e = saturate (v[n]);
                    v[n] = a[n] * e + b[n] * s[n][i];
                    slope[n] *= (1.0f - e * e) * a[n];
                }
            for (std::size_t n = 0; n < N; ++n)
            {
                const float r = (y[n] - lane[n].x) - k * v[n];
                y[n] = y[n] - r / std::max (1.0f - k * slope[n], 0.25f);
            }
        }
    }

    float w[N];
    for (std::size_t n = 0; n < N; ++n)
        w[n] = y[n];
    for (int i = 0; i < stages; ++i)
        for (std::size_t n = 0; n < N; ++n)
        {
            const float e = saturate (w[n]);
            const float vv = (e - s[n][i]) * G[n];
            const float lp = s[n][i] + vv;
            s[n][i] = lp + vv;
            w[n] = 2.0f * lp - e;
        }

    for (std::size_t n = 0; n < N; ++n)
    {
        StoneVoice& v = *lane[n].voice;
        for (int i = 0; i < stages; ++i)
            v.s[i] = s[n][i];
        v.lastOut = w[n];

        const float mix = c.wet * w[n] + c.dry * lane[n].x;
        const float out = lane[n].unit->dcCoefficient * v.prevOut + (mix - v.prevMix);
        v.prevMix = mix;
        v.prevOut = out;

        if (c.gainDb != v.gainDbCached)
        {
            v.gainDbCached = c.gainDb;
            // Lanes share the controls: a gain the previous lane just worked out is reused.
            const StoneVoice* before = n > 0 ? lane[n - 1].voice : nullptr;
            v.gain = before != nullptr && before->gainDbCached == c.gainDb ? before->gain
                                                                            : voiceGainReference (c.gainDb);
        }
        lane[n].out = out * v.gain;
    }
}

void StoneUnit::step (float xL, float xR, float depth, float colour, float& out1, float& out2) noexcept
{
    const StoneControls c = controlsFor (depth, colour);
    const float lfo = advanceLfo (colour);

    out1 = out2 = 0.0f;
    if (mode == Mode::bothVoices)
    {
        VoiceLane lane[2] { { &voices[0], this, xL, lfo, 0.0f }, { &voices[1], this, xR, lfo, 0.0f } };
        runVoices (lane, c);
        out1 = lane[0].out;
        out2 = lane[1].out;
        return;
    }

    const bool left = mode == Mode::leftVoice;
    VoiceLane lane[1] { { &voices[left ? 0 : 1], this, left ? xL : xR, lfo, 0.0f } };
    runVoices (lane, c);
    (left ? out1 : out2) = lane[0].out;
}

void StoneUnit::stepPair (StoneUnit& a, StoneUnit& b, float xL, float xR, float depth, float colour,
                                 float& outL, float& outR) noexcept
{
    if (a.mode != Mode::leftVoice || b.mode != Mode::rightVoice)
    {
        float unused;
        a.step (xL, xR, depth, colour, outL, unused);
        b.step (xL, xR, depth, colour, unused, outR);
        return;
    }

    const StoneControls c = controlsFor (depth, colour);
    const float lfoA = a.advanceLfo (colour);
    const float lfoB = b.advanceLfo (colour);
    VoiceLane lane[2] { { &a.voices[0], &a, xL, lfoA, 0.0f }, { &b.voices[1], &b, xR, lfoB, 0.0f } };
    runVoices (lane, c);
    outL = lane[0].out;
    outR = lane[1].out;
}
} // namespace vorlen
