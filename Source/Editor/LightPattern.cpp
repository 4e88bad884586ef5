#include "Editor/LightPattern.h"

#include <cmath>

namespace vorlen
{
namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float halfPi = 1.5707964f;

// Cell shape in design units: a rounded rectangle standing along its spoke.
constexpr float cellHalfAcross = 15.0f;
constexpr float cellHalfAlong = 29.0f;
constexpr float cellCorner = 7.0f;
constexpr float cellDistance = 64.0f;
constexpr float glassRadius = 150.0f;

float clamp01 (float v) noexcept { return juce::jlimit (0.0f, 1.0f, v); }
float smooth (float v) noexcept { return (3.0f - 2.0f * v) * v * v; }

LightTables makeTables()
{
    LightTables t;
    for (int i = 0; i < LightTables::cosSize; ++i)
        t.cosTable[(size_t) i] = std::cos ((float) i * twoPi / (float) LightTables::cosSize);
    for (int i = 0; i < LightTables::expSize; ++i)
        t.expTable[(size_t) i] = std::exp (-(float) i / 128.0f);
    return t;
}
} // namespace

const LightTables& lightTables()
{
    static const LightTables tables = makeTables();
    return tables;
}

juce::Point<float> lightCellCentre (int k, int count) noexcept
{
    // Cell 0 straight above the centre, the others clockwise on screen.
    const float theta = (float) k * twoPi / (float) count;
    return { cellDistance * std::sin (theta), -cellDistance * std::cos (theta) };
}

std::vector<LightSample> makeLightField (int model, int n)
{
    const int cells = cellCounts[(size_t) juce::jlimit (0, 3, model)];
    const float a = lightUnitSize (n);
    const float half = 0.5f * (float) n;
    const float softness = cells <= 3 ? 16.5f : 12.0f;
    const float softnessSq = softness * softness;

    std::array<float, 6> sines {}, cosines {};
    for (int k = 0; k < cells; ++k)
    {
        const float theta = (float) k * twoPi / (float) cells;
        sines[(size_t) k] = std::sin (theta);
        cosines[(size_t) k] = std::cos (theta);
    }

    std::vector<LightSample> field;
    field.reserve ((size_t) (juce::MathConstants<float>::pi * 0.25f * (float) n * (float) n) + (size_t) n);

    for (int py = 0; py < n; ++py)
    {
        const float y = ((float) py + 0.5f - half) / a;

        for (int px = 0; px < n; ++px)
        {
            const float x = ((float) px + 0.5f - half) / a;
            const float r = std::sqrt (x * x + y * y) / glassRadius;

            if (r >= 1.0f)
                continue;

            float dmin = 1000.0f, sum = 0.0f, w1 = 0.0f, w2 = 0.0f;
            int nearest = 0, second = 0;

            for (int k = 0; k < cells; ++k)
            {
                const float s = sines[(size_t) k], c = cosines[(size_t) k];
                const float u = std::abs (s * y + c * x) - cellHalfAcross;
                const float v = std::abs (s * x - c * y - cellDistance) - cellHalfAlong;
                const float dk = std::hypot (juce::jmax (u, 0.0f), juce::jmax (v, 0.0f))
                               + juce::jmin (juce::jmax (u, v), 0.0f) - cellCorner;

                dmin = juce::jmin (dmin, dk);
                sum += std::exp (-dk / 5.0f);

                const float wk = std::exp (-juce::jmax (dk, 0.0f) / 22.0f) + 1.0e-6f;
                if (wk > w1)
                {
                    w2 = w1;
                    second = nearest;
                    w1 = wk;
                    nearest = k;
                }
                else if (wk > w2)
                {
                    w2 = wk;
                    second = k;
                }
            }

            // A soft minimum, so that the light flows round neighbouring cells.
            const float d = juce::jmax (0.0f, -5.0f * std::log (juce::jmax (sum, 1.0e-12f)));
            const float dSq = d * d;

            LightSample p;
            p.px = px;
            p.py = py;
            p.radius = r;
            p.angle = std::atan2 (y, x);
            p.softDistSq = dSq / softnessSq;
            p.wideGlow = std::exp (-dSq / (4.8f * softnessSq));
            p.edgeShade = 1.0f - 0.5f * clamp01 (0.35f - dmin / 12.0f);
            p.coreFalloff = std::exp (-dmin * dmin / 5.0f);
            p.centreMask = cells > 3 ? smooth (clamp01 ((r - 0.16f) / 0.22f))
                                     : smooth (clamp01 ((r - 0.04f) / 0.3f));
            p.rimFade = clamp01 (4.0f * (1.0f - r));
            p.vignette = smooth (clamp01 ((r - 0.25f) / 0.75f)) * juce::jmin (75.0f * (1.0f - r) * a, 1.0f);
            p.blend = w1 / (w1 + w2);
            p.nearest = nearest;
            p.second = second;
            field.push_back (p);
        }
    }

    return field;
}

void paintLight (juce::Image& frame, const std::vector<LightSample>& field, const LightFrameState& state)
{
    if (! frame.isValid() || field.empty())
        return;

    const auto& tables = lightTables();
    const int model = juce::jlimit (0, 3, state.model);
    const int cells = cellCounts[(size_t) model];
    const float lobes = (float) lobeCounts[(size_t) model];
    const float phase = state.phase;
    const float glow = state.glow;

    const float ph = phase * 2.0f / lobes;
    std::array<float, 6> light {};
    for (int k = 0; k < cells; ++k)
    {
        const float c = std::cos ((((float) k / (float) cells - 0.25f) * twoPi + ph) * lobes + 2.2f) * 0.5f + 0.5f;
        light[(size_t) k] = c * c;
    }

    const float dA = state.depthLevel * 0.45f * lobes;
    const float e = state.colorLevel * 0.25f + 0.3f;
    const float q = cells > 3 ? 2.0f : 4.0f;

    const juce::Image::BitmapData data (frame, juce::Image::BitmapData::readWrite);

    for (const auto& p : field)
    {
        if (p.px >= data.width || p.py >= data.height)
            continue;

        const float w = (1.0f - p.blend) * light[(size_t) p.second] + p.blend * light[(size_t) p.nearest];
        const float A = tables.lookupCos (5.0f * p.radius - 2.0f * phase + p.angle - halfPi);
        const float B = tables.lookupCos (dA * A + (ph + p.angle) * lobes + q * p.radius) * 0.5f + 0.5f;
        const float B2 = B * B;
        const float I = 0.3f * B2 + 0.5f * B + e * B2 * B2;

        const float M = p.centreMask;
        const float F = 1.0f / (juce::jmin (I, 1.0f) * 0.55f * M + 0.8f);
        const float K = tables.lookupExp (F * F * p.softDistSq);
        const float H = K * p.edgeShade;

        const float N1 = (0.95f * I * M + 0.5f * w + 0.12f) * H + (0.7f * I * M + 0.3f) * 0.17f * p.wideGlow;
        const float O = (0.9f * w + 0.1f) * p.coreFalloff * M * 0.32f + juce::jmax (I - 0.75f, 0.0f) * H * M * 0.5f;
        const float R = std::sqrt (std::sqrt (N1)) * N1 * 1.15f;
        const float S = 0.3f * R * R + 1.9f * O;
        const float W = tables.lookupExp (1.28f * K * clamp01 (1.0f - 1.15f * I - 0.3f * w));

        const float G = p.rimFade * glow;
        const float tint = (1.0f - W * M) * G;
        const float Z = 1.8f * G;
        const float shade = (1.0f - 0.75f * glow * p.vignette) * (1.0f - 0.6f * (1.0f - tables.lookupExp (Z * R)));

        const float eB = tables.lookupExp ((0.04f * R + 0.8f * S) * Z);
        const float eG = tables.lookupExp ((0.95f * R + 1.6f * S) * Z);
        const float eR = tables.lookupExp ((1.5f * R + 1.9f * S) * Z);

        // Blue, green, red, alpha: the byte order of the framework's ARGB pixel in memory.
        auto* px = data.getPixelPointer (p.px, p.py);
        px[0] = (juce::uint8) (int) (((1.0f - tint) * (float) px[0] + tint * 1.0f) * shade * eB + (1.0f - eB) * 255.0f);
        px[1] = (juce::uint8) (int) (((1.0f - tint) * (float) px[1] + tint * 7.0f) * shade * eG + (1.0f - eG) * 255.0f);
        px[2] = (juce::uint8) (int) (((1.0f - tint) * (float) px[2] + tint * 10.0f) * shade * eR + (1.0f - eR) * 255.0f);
        px[3] = 255;
    }
}
} // namespace vorlen
