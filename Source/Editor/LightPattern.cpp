/*
 * Computes the moving light on the screen's round glass in two stages. makeLightField works out,
 * for one model and frame side, what each pixel needs from geometry alone: distances to the cells,
 * falloffs, masks and the two strongest cells. paintLight walks that list for every frame,
 * combines it with phase, glow and levels, and writes the result over the frame's pixels. The
 * field and the state must describe the same model, or the light will not match the cells. Cosines
 * and exponentials that vary per pixel and frame come from tables filled on first use.
 */
#include "Editor/LightPattern.h"

#include "Engine/Models/ModelList.h"

#include <cmath>

namespace vorlen
{
int cellCount (int model) noexcept
{
    return modelTable[(size_t) juce::jlimit (0, modelCount - 1, model)].photoCells;
}

int lobeCount (int model) noexcept
{
    return modelTable[(size_t) juce::jlimit (0, modelCount - 1, model)].lightLobes;
}

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float halfPi = 1.5707964f;

// Cell shape in design units: a rounded rectangle standing along its spoke.
constexpr float cellHalfAcross = 15.0f;
// The corner radius is added outside these half sizes, so a cell reaches 22 units across and 36
// along its spoke. With its centre at 64 it covers 28 to 100 units from the middle of the glass.
constexpr float cellHalfAlong = 29.0f;
constexpr float cellCorner = 7.0f;
constexpr float cellDistance = 64.0f;
constexpr float glassRadius = 150.0f;

float clamp01 (float v) noexcept { return juce::jlimit (0.0f, 1.0f, v); }
// Smoothstep, meant for 0 to 1 only; callers clamp first.
float smooth (float v) noexcept { return (3.0f - 2.0f * v) * v * v; }

// The cosine table covers one full turn, so an index can wrap with a bit mask. The exponential
// table has steps of 1/128, and its last entry, 1024, is exp (-8).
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
    // A function-local static is initialised once even if several threads arrive together; later
    // calls only read it.
    static const LightTables tables = makeTables();
    return tables;
}

juce::Point<float> lightCellCentre (int k, int count) noexcept
{
    // Cell 0 straight above the centre, the others clockwise on screen.
    const float theta = (float) k * twoPi / (float) count;
    // The minus sign is there because y runs downwards. Cell 1 of 4 has theta at a quarter turn
    // and lands at (64, 0), to the right.
    return { cellDistance * std::sin (theta), -cellDistance * std::cos (theta) };
}

std::vector<LightSample> makeLightField (int model, int n)
{
    const int cells = cellCount (model);
    // Pixels per design unit: a frame side of 400 gives about 1.2, which puts the glass edge about
    // 180 pixels from the centre.
    const float a = lightUnitSize (n);
    const float half = 0.5f * (float) n;
    const float softness = cells <= 3 ? 16.5f : 12.0f;
    const float softnessSq = softness * softness;

    // Room for six cells, as in paintLight; a model with more would need both arrays enlarged.
    std::array<float, 6> sines {}, cosines {};
    for (int k = 0; k < cells; ++k)
    {
        const float theta = (float) k * twoPi / (float) cells;
        sines[(size_t) k] = std::sin (theta);
        cosines[(size_t) k] = std::cos (theta);
    }

    std::vector<LightSample> field;
    // The area of the circle that fits the frame, plus a margin. The glass radius is only about
    // 0.45 n, so the list does not have to grow while it is filled.
    field.reserve ((size_t) (juce::MathConstants<float>::pi * 0.25f * (float) n * (float) n) + (size_t) n);

    for (int py = 0; py < n; ++py)
    {
        const float y = ((float) py + 0.5f - half) / a;

        for (int px = 0; px < n; ++px)
        {
            const float x = ((float) px + 0.5f - half) / a;
            const float r = std::sqrt (x * x + y * y) / glassRadius;

            // Keeps 1 - r above zero for the rim terms below and leaves the frame's corners out of
            // the list.
            if (r >= 1.0f)
                continue;

            float dmin = 1000.0f, sum = 0.0f, w1 = 0.0f, w2 = 0.0f;
            int nearest = 0, second = 0;

            for (int k = 0; k < cells; ++k)
            {
                const float s = sines[(size_t) k], c = cosines[(size_t) k];
                // Turns the pixel into the cell's own axes, u across the spoke and v along it, and
                // then takes the signed distance to the rounded rectangle: positive outside,
                // negative inside. At a cell's centre u is -15 and v is -29, which gives -15 - 7 =
                // -22.
                const float u = std::abs (s * y + c * x) - cellHalfAcross;
                const float v = std::abs (s * x - c * y - cellDistance) - cellHalfAlong;
                const float dk = std::hypot (juce::jmax (u, 0.0f), juce::jmax (v, 0.0f))
                               + juce::jmin (juce::jmax (u, v), 0.0f) - cellCorner;

                dmin = juce::jmin (dmin, dk);
                // Feeds the soft minimum below. Two cells 10 units away sum to about 0.27, which
                // the logarithm turns into a distance of 6.5, nearer than either alone.
                sum += std::exp (-dk / 5.0f);

                // Any point inside a cell weighs 1. The small addend keeps the weights above zero
                // far from the cells, so the division for blend stays defined.
                const float wk = std::exp (-juce::jmax (dk, 0.0f) / 22.0f) + 1.0e-6f;
                if (wk > w1)
                {
                    // The former best moves down to second place before it is replaced. On a tie
                    // the earlier cell stays nearest and the later one becomes second.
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
            // Light is full from 4.2 units outside the nearest cell, 0.825 on its edge and 0.5
            // from 7.8 units inside.
            p.edgeShade = 1.0f - 0.5f * clamp01 (0.35f - dmin / 12.0f);
            p.coreFalloff = std::exp (-dmin * dmin / 5.0f);
            // Darkens the middle of the glass: with more than three cells the mask opens from r =
            // 0.16 to 0.38, otherwise from 0.04 to 0.34.
            p.centreMask = cells > 3 ? smooth (clamp01 ((r - 0.16f) / 0.22f))
                                     : smooth (clamp01 ((r - 0.04f) / 0.3f));
            // Full up to r = 0.75, then a straight fall to zero at the rim.
            p.rimFade = clamp01 (4.0f * (1.0f - r));
            // Grows from r = 0.25 outwards. The second factor is half the distance to the rim in
            // pixels, so the shading lets go within the last two pixels at any frame size.
            p.vignette = smooth (clamp01 ((r - 0.25f) / 0.75f)) * juce::jmin (75.0f * (1.0f - r) * a, 1.0f);
            // Between 0.5 and 1, since w1 is never below w2. At 0.5 both cells count equally, so
            // no seam shows where nearest and second swap.
            p.blend = w1 / (w1 + w2);
            p.nearest = nearest;
            p.second = second;
            field.push_back (p);
        }
    }

    return field;
}

namespace
{
// Samples are lit in small batches: the arithmetic runs over plain arrays, which the
// compiler turns into vector code, and only the table reads go one sample at a time.
constexpr int lightBatch = 64;

// Several arrays are reused for another quantity once their first content is spent, so the loops
// in paintLight depend on their order.
struct LightBatch
{
    alignas (16) float radius[lightBatch], angle[lightBatch], mix[lightBatch], mask[lightBatch], softDistSq[lightBatch];
    alignas (16) float edgeShade[lightBatch], wideGlow[lightBatch], coreFalloff[lightBatch], rimFade[lightBatch], vignette[lightBatch];
    alignas (16) float n1[lightBatch], o[lightBatch], g[lightBatch];
    alignas (16) float value[lightBatch], intensity[lightBatch], k[lightBatch], r[lightBatch];
    alignas (16) float argW[lightBatch], argZ[lightBatch], argB[lightBatch], argG[lightBatch], argR[lightBatch];
    alignas (16) float tint[lightBatch], shade[lightBatch];
    alignas (16) juce::uint32 argb[lightBatch];
    alignas (16) int blue[lightBatch], green[lightBatch], red[lightBatch];
    juce::PixelARGB* pixel[lightBatch];
    alignas (16) int index[lightBatch], indexW[lightBatch], indexZ[lightBatch], indexB[lightBatch], indexG[lightBatch], indexR[lightBatch];
};
} // namespace

void paintLight (juce::Image& frame, const std::vector<LightSample>& field, const LightFrameState& state)
{
    if (! frame.isValid() || field.empty())
        return;

    const auto& tables = lightTables();
    const float* cosT = tables.cosTable.data();
    const float* expT = tables.expTable.data();

    const int cells = cellCount (state.model);
    const float lobes = (float) lobeCount (state.model);
    const float phase = state.phase;
    const float glow = state.glow;

    // Multiplied by lobes again below, this becomes 2 * phase, and the ripple uses 2 * phase as
    // well. When the phase wraps by a full turn both move by two whole turns, so the light does
    // not jump.
    const float ph = phase * 2.0f / lobes;
    std::array<float, 6> light {};
    for (int k = 0; k < cells; ++k)
    {
        // One brightness from 0 to 1 per cell. The quarter turn taken off matches the angles from
        // atan2, where straight up, the place of cell 0, is -pi/2. Squaring narrows the bright
        // part.
        const float c = std::cos ((((float) k / (float) cells - 0.25f) * twoPi + ph) * lobes + 2.2f) * 0.5f + 0.5f;
        light[(size_t) k] = c * c;
    }

    const float dA = state.depthLevel * 0.45f * lobes;
    const float e = state.colourLevel * 0.25f + 0.3f;
    const float q = cells > 3 ? 2.0f : 4.0f;

    const juce::Image::BitmapData data (frame, juce::Image::BitmapData::readWrite);
    // Pixels are read and written as four-byte PixelARGB values below; a frame of another layout
    // is left unchanged.
    if (data.pixelStride != 4)
        return;

    LightBatch b;
    const LightSample* samples = field.data();
    const int total = (int) field.size();

    for (int start = 0; start < total; start += lightBatch)
    {
        const LightSample* p = samples + start;
        // The last batch may be short: 130 samples run as 64, 64 and 2.
        const int count = juce::jmin (lightBatch, total - start);

        for (int i = 0; i < count; ++i)
        {
            b.radius[i] = p[i].radius;
            b.angle[i] = p[i].angle;
            b.mix[i] = (1.0f - p[i].blend) * light[(size_t) p[i].second] + p[i].blend * light[(size_t) p[i].nearest];
            b.mask[i] = p[i].centreMask;
            b.softDistSq[i] = p[i].softDistSq;
            b.edgeShade[i] = p[i].edgeShade;
            b.wideGlow[i] = p[i].wideGlow;
            b.coreFalloff[i] = p[i].coreFalloff;

            // A sample outside the frame (a list from another size) is left alone.
            auto* px = p[i].px < data.width && p[i].py < data.height
                         ? reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (p[i].px, p[i].py))
                         : nullptr;
            b.pixel[i] = px;
            // A skipped pixel gets a zero colour, so the arithmetic can run without a branch; the
            // last loop then writes nothing for it.
            b.argb[i] = px != nullptr ? px->getInARGBMaskOrder() : 0u;
            b.rimFade[i] = p[i].rimFade;
            b.vignette[i] = p[i].vignette;
        }

        // A: the ripple running out from the centre.
        for (int i = 0; i < count; ++i)
            b.index[i] = LightTables::cosIndex (5.0f * b.radius[i] - 2.0f * phase + b.angle[i] - halfPi);
        // The table read is kept out of the index loop so that the arithmetic there can be
        // vectorised.
        for (int i = 0; i < count; ++i)
            b.value[i] = cosT[b.index[i]];

        // B: the lobes turning with the phase, bent by the ripple.
        for (int i = 0; i < count; ++i)
            b.index[i] = LightTables::cosIndex (dA * b.value[i] + (ph + b.angle[i]) * lobes + q * b.radius[i]);
        for (int i = 0; i < count; ++i)
            b.value[i] = cosT[b.index[i]] * 0.5f + 0.5f;

        for (int i = 0; i < count; ++i)
        {
            const float B = b.value[i];
            const float B2 = B * B;
            const float I = 0.3f * B2 + 0.5f * B + e * B2 * B2;
            const float F = 1.0f / (juce::jmin (I, 1.0f) * 0.55f * b.mask[i] + 0.8f);
            b.intensity[i] = I;
            b.argW[i] = F * F * b.softDistSq[i];
            b.index[i] = LightTables::expIndex (b.argW[i]);
        }
        for (int i = 0; i < count; ++i)
            b.k[i] = LightTables::expValue (b.argW[i], expT[b.index[i]]);

        for (int i = 0; i < count; ++i)
        {
            const float I = b.intensity[i];
            const float K = b.k[i];
            const float w = b.mix[i];
            const float M = b.mask[i];
            const float H = K * b.edgeShade[i];

            // No term here can be negative, which the square roots in the next loop rely on. The
            // second part is a wide, faint glow that remains away from the cells.
            b.n1[i] = (0.95f * I * M + 0.5f * w + 0.12f) * H + (0.7f * I * M + 0.3f) * 0.17f * b.wideGlow[i];
            b.o[i] = (0.9f * w + 0.1f) * b.coreFalloff[i] * M * 0.32f + juce::jmax (I - 0.75f, 0.0f) * H * M * 0.5f;
            b.g[i] = b.rimFade[i] * glow;
            // argW is free again, as its first exponential is already in k. It now holds the
            // strength of the dark tint, which vanishes where the lobe or the cell is bright.
            b.argW[i] = 1.28f * K * clamp01 (1.0f - 1.15f * I - 0.3f * w);
            b.indexW[i] = LightTables::expIndex (b.argW[i]);
        }
        // The double root times n1 is n1 to the power 1.25 without a call to pow.
        for (int i = 0; i < count; ++i) // apart, so that the loops around it stay vectorised
            b.r[i] = std::sqrt (std::sqrt (b.n1[i])) * b.n1[i] * 1.15f;
        for (int i = 0; i < count; ++i)
        {
            const float R = b.r[i];
            const float S = 0.3f * R * R + 1.9f * b.o[i];
            const float Z = 1.8f * b.g[i];
            b.argZ[i] = Z * R;
            // The exponents all scale with the glow, and red gets the largest, so it moves
            // furthest towards white.
            b.argB[i] = (0.04f * R + 0.8f * S) * Z;
            b.argG[i] = (0.95f * R + 1.6f * S) * Z;
            b.argR[i] = (1.5f * R + 1.9f * S) * Z;
            b.indexZ[i] = LightTables::expIndex (b.argZ[i]);
            b.indexB[i] = LightTables::expIndex (b.argB[i]);
            b.indexG[i] = LightTables::expIndex (b.argG[i]);
            b.indexR[i] = LightTables::expIndex (b.argR[i]);
        }
        // The raw table entries go into arrays whose earlier values are no longer needed; the next
        // loop turns them into final factors with expValue.
        for (int i = 0; i < count; ++i)
        {
            b.value[i] = expT[b.indexW[i]];
            b.k[i] = expT[b.indexZ[i]];
            b.tint[i] = expT[b.indexB[i]];
            b.shade[i] = expT[b.indexG[i]];
            b.intensity[i] = expT[b.indexR[i]];
        }
        for (int i = 0; i < count; ++i)
        {
            const float W = LightTables::expValue (b.argW[i], b.value[i]);
            const float ZR = LightTables::expValue (b.argZ[i], b.k[i]);
            b.argB[i] = LightTables::expValue (b.argB[i], b.tint[i]);
            b.argG[i] = LightTables::expValue (b.argG[i], b.shade[i]);
            b.argR[i] = LightTables::expValue (b.argR[i], b.intensity[i]);
            // With a glow of 0 the tint is 0, the shade is 1 and every exponential is 1, so the
            // pixel keeps its colour.
            b.tint[i] = (1.0f - W * b.mask[i]) * b.g[i];
            b.shade[i] = (1.0f - 0.75f * glow * b.vignette[i]) * (1.0f - 0.6f * (1.0f - ZR));
        }

        // Each channel is drawn towards white as its term falls, red first, and the tint
        // pulls towards near-black; the alpha becomes opaque.
        for (int i = 0; i < count; ++i)
        {
            const float tint = b.tint[i], shade = b.shade[i];
            const float eB = b.argB[i], eG = b.argG[i], eR = b.argR[i];
            const auto blue = (float) (int) (b.argb[i] & 0xffu);
            const auto green = (float) (int) ((b.argb[i] >> 8) & 0xffu);
            const auto red = (float) (int) ((b.argb[i] >> 16) & 0xffu);
            // A channel at 100 with no tint, full shade and a factor of 0.5 becomes 50 + 127.5,
            // cut to 177. For a glow within 0 to 1 the results stay within 0 to 255, as the byte
            // casts below require.
            b.blue[i] = (int) (((1.0f - tint) * blue + tint * 1.0f) * shade * eB + (1.0f - eB) * 255.0f);
            b.green[i] = (int) (((1.0f - tint) * green + tint * 7.0f) * shade * eG + (1.0f - eG) * 255.0f);
            b.red[i] = (int) (((1.0f - tint) * red + tint * 10.0f) * shade * eR + (1.0f - eR) * 255.0f);
        }
        for (int i = 0; i < count; ++i)
            if (auto* px = b.pixel[i])
                px->setARGB (255, (juce::uint8) b.red[i], (juce::uint8) b.green[i], (juce::uint8) b.blue[i]);
    }
}
} // namespace vorlen
