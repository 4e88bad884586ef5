/*
 * Checks the light on the glass in three stages: the cosine and exponential lookup tables, the
 * field of samples that makeLightField builds for a model and a frame size, and paintLight, which
 * applies that field and a LightFrameState to an image in place. The painting tests take the
 * field's pixel coordinates as the definition of the glass. They run on software images and
 * compare stored pixel values, and the last one holds the painter against a per-pixel formula kept
 * here.
 */
#include <gtest/gtest.h>

#include "Editor/LightPattern.h"
#include "Engine/Models/ModelList.h"

#include <cmath>

using namespace vorlen;

namespace
{
constexpr int defaultFrame = 179; // the screen's side in the default window at scale 1

float pixelDistanceFromCentre (const LightSample& p, int n)
{
    // Half a pixel is added because distances run to pixel centres: with n = 179, pixel 89 is at
    // 89.5 - 89.5 = 0, exactly in the middle.
    return std::hypot ((float) p.px + 0.5f - 0.5f * (float) n, (float) p.py + 0.5f - 0.5f * (float) n);
}

const LightSample* sampleAt (const std::vector<LightSample>& field, int px, int py)
{
    // A linear search. The result points into field, so it is valid while that vector lives
    // unchanged; a pixel outside the glass has no sample and gives nullptr.
    for (const auto& p : field)
        if (p.px == px && p.py == py)
            return &p;
    return nullptr;
}
} // namespace

TEST (LightTables, CosineLookupStaysWithinHalfATableStepOverTheAnglesInUse)
{
    // Taking the nearest of 4096 entries per turn misses the angle by at most half a step, about
    // 0.00077 rad. The cosine's slope never exceeds 1, so its value is off by no more than that;
    // the extra 1.0e-4 leaves room for float rounding.
    const float halfStep = 0.5f * 6.2831855f / 4096.0f;
    for (float x = -40.0f; x < 60.0f; x += 0.0137f)
        ASSERT_NEAR (lookupCos (x), std::cos (x), halfStep + 1.0e-4f) << "x = " << x;
}

TEST (LightTables, ExponentialLookupIsCloseBelowEightAndZeroFromEight)
{
    EXPECT_FLOAT_EQ (lookupExp (0.0f), 1.0f);
    // The ratio makes the tolerance relative. Near 8 the true value is about 0.00034, so an
    // absolute 0.005 would accept even zero.
    for (float v = 0.0f; v < 8.0f; v += 0.0371f)
        ASSERT_NEAR (lookupExp (v) / std::exp (-v), 1.0f, 0.005f) << "v = " << v;

    for (float v : { 8.0f, 8.0001f, 12.0f, 1.0e9f, std::numeric_limits<float>::infinity() })
        EXPECT_EQ (lookupExp (v), 0.0f) << "v = " << v;
    EXPECT_EQ (lookupExp (std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST (LightField, GeometryOfTheDefaultScreen)
{
    const float a = lightUnitSize (defaultFrame);
    EXPECT_NEAR (a, 0.538f, 0.001f);
    EXPECT_NEAR (64.0f * a, 34.4f, 0.05f);  // cell centre from the frame centre
    EXPECT_NEAR (150.0f * a, 80.7f, 0.05f); // glass radius

    const auto field = makeLightField (0, defaultFrame);
    float farthest = 0.0f;
    for (const auto& p : field)
    {
        ASSERT_LT (pixelDistanceFromCentre (p, defaultFrame), 150.0f * a);
        ASSERT_LT (p.radius, 1.0f);
        farthest = std::max (farthest, pixelDistanceFromCentre (p, defaultFrame));
    }
    EXPECT_GT (farthest, 150.0f * a - 1.0f); // the light reaches the rim
    const float glassArea = juce::MathConstants<float>::pi * std::pow (150.0f * a, 2.0f);
    // One sample stands for one pixel, so the count approximates the disc's area: pi x 80.7
    // squared is about 20460, with some 205 pixels allowed either way. Large holes or a wrong
    // radius show up here.
    EXPECT_NEAR ((float) field.size(), glassArea, 0.01f * glassArea);

    // The comparison is strict, so it rules out duplicate pixels too.
    for (size_t i = 1; i < field.size(); ++i) // row order
        ASSERT_TRUE (field[i - 1].py < field[i].py || (field[i - 1].py == field[i].py && field[i - 1].px < field[i].px));
}

TEST (LightField, FieldValuesStayInTheirRanges)
{
    for (int model = 0; model < modelCount; ++model)
    {
        const auto field = makeLightField (model, 120);
        for (const auto& p : field)
        {
            ASSERT_GE (p.softDistSq, 0.0f);
            ASSERT_GE (p.blend, 0.5f); // the nearest cell weighs at least as much as the second
            ASSERT_LE (p.blend, 1.0f);
            ASSERT_LT (p.nearest, cellCount (model));
            ASSERT_LT (p.second, cellCount (model));
            // A NaN fails both comparisons and so is caught as well.
            for (float v : { p.wideGlow, p.edgeShade, p.coreFalloff, p.centreMask, p.rimFade, p.vignette })
                ASSERT_TRUE (v >= 0.0f && v <= 1.0f);
        }
    }
}

struct CellCase
{
    int model;
    int cell;
    float dirX, dirY; // on screen, y downwards
};

class CellPositions : public ::testing::TestWithParam<CellCase>
{
};

TEST_P (CellPositions, CellSitsOnItsSpokeAndOwnsItsPixels)
{
    const auto c = GetParam();
    const int cells = cellCount (c.model);
    // Cell k lies k / cells of a turn clockwise from the top, 64 units out. Model 3 has six cells,
    // so cell 1 is at 60 degrees: (64 x 0.866, 64 x -0.5) = (55.4, -32).
    const auto centre = lightCellCentre (c.cell, cells);
    EXPECT_NEAR (centre.x, 64.0f * c.dirX, 1.0e-3f);
    EXPECT_NEAR (centre.y, 64.0f * c.dirY, 1.0e-3f);

    // The frame pixel under the cell's centre is inside that cell, and that cell is its nearest.
    const int n = 240;
    const float a = lightUnitSize (n);
    const auto field = makeLightField (c.model, n);
    const auto* p = sampleAt (field, (int) (0.5f * (float) n + centre.x * a), (int) (0.5f * (float) n + centre.y * a));
    ASSERT_NE (p, nullptr);
    EXPECT_EQ (p->nearest, c.cell);
    EXPECT_EQ (p->softDistSq, 0.0f);
    EXPECT_LT (p->coreFalloff, 0.01f); // deep inside, away from the cell's edge
}

INSTANTIATE_TEST_SUITE_P (TwoFourSix, CellPositions,
                          ::testing::Values (CellCase { 0, 0, 0.0f, -1.0f }, CellCase { 0, 1, 0.0f, 1.0f },
                                             CellCase { 2, 0, 0.0f, -1.0f }, CellCase { 2, 1, 1.0f, 0.0f },
                                             CellCase { 2, 2, 0.0f, 1.0f }, CellCase { 2, 3, -1.0f, 0.0f },
                                             CellCase { 3, 0, 0.0f, -1.0f }, CellCase { 3, 1, 0.8660254f, -0.5f },
                                             CellCase { 3, 2, 0.8660254f, 0.5f }, CellCase { 3, 3, 0.0f, 1.0f },
                                             CellCase { 3, 4, -0.8660254f, 0.5f }, CellCase { 3, 5, -0.8660254f, -0.5f }));

TEST (LightPaint, LightsOnlyTheGlassAndMakesItOpaque)
{
    const int n = 150;
    juce::Image frame (juce::Image::ARGB, n, n, false, juce::SoftwareImageType());
    frame.clear (frame.getBounds(), juce::Colour (0x80201008));
    // juce::Image shares its pixels when assigned, so createCopy is needed to keep the old ones.
    const auto before = frame.createCopy();

    const auto field = makeLightField (3, n);
    paintLight (frame, field, { 3, 1.0f, 0.5f, 0.8f, 1.0f });

    const juce::Image::BitmapData now (frame, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData was (before, juce::Image::BitmapData::readOnly);
    std::vector<bool> inGlass ((size_t) (n * n), false);
    for (const auto& p : field)
        inGlass[(size_t) (p.py * n + p.px)] = true;

    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            // Raw bytes in memory order: blue, green, red, alpha on little-endian machines, so
            // p[3] is the alpha. Outside the glass all four bytes must be untouched.
            const auto* p = now.getPixelPointer (x, y);
            if (inGlass[(size_t) (y * n + x)])
                ASSERT_EQ (p[3], 255);
            else
                ASSERT_EQ (0, std::memcmp (p, was.getPixelPointer (x, y), 4)) << x << ", " << y;
        }
}

namespace
{
double glassBrightness (int model, float phase, float glow)
{
    // The result is the mean of red + green + blue over the glass pixels, from 0 to 765; the
    // background alone gives 48 + 32 + 16 = 96. The field must not be empty, as its size is the
    // divisor.
    const int n = 120;
    juce::Image frame (juce::Image::ARGB, n, n, false, juce::SoftwareImageType());
    frame.clear (frame.getBounds(), juce::Colour (0xff302010));
    const auto field = makeLightField (model, n);
    paintLight (frame, field, { model, phase, 0.75f, 0.75f, glow });

    const juce::Image::BitmapData data (frame, juce::Image::BitmapData::readOnly);
    double sum = 0.0;
    for (const auto& p : field)
    {
        const auto* px = data.getPixelPointer (p.px, p.py);
        sum += px[0] + px[1] + px[2];
    }
    return sum / (double) field.size();
}
} // namespace

TEST (LightPaint, BrightensWithGlowAndMovesWithPhase)
{
    for (int model = 0; model < modelCount; ++model)
    {
        const double dim = glassBrightness (model, 0.0f, 0.1f);
        const double half = glassBrightness (model, 0.0f, 0.5f);
        const double full = glassBrightness (model, 0.0f, 1.0f);
        EXPECT_LT (dim, half) << model;
        EXPECT_LT (half, full) << model;
        EXPECT_NE (glassBrightness (model, 0.0f, 1.0f), glassBrightness (model, 1.5f, 1.0f)) << model;
    }
}

namespace
{
// The light of one pixel written out plainly, one sample at a time, as the reference
// for the batched painter.
void referenceLight (juce::PixelARGB& pixel, const LightSample& p, const LightFrameState& s)
{
    const int cells = cellCount (s.model);
    const float L = (float) lobeCount (s.model);
    const float ph = s.phase * 2.0f / L;
    auto light = [&] (int k)
    {
        // Cell 0 sits a quarter turn back, which is straight up with y downwards. ph x L equals 2
        // x phase, so the light repeats whenever phase grows by pi. Squaring keeps the 0 to 1
        // range and darkens the middle values.
        const float c = std::cos ((((float) k / (float) cells - 0.25f) * 6.2831855f + ph) * L + 2.2f) * 0.5f + 0.5f;
        return c * c;
    };
    auto clamp = [] (float v) { return juce::jlimit (0.0f, 1.0f, v); };

    const float dA = s.depthLevel * 0.45f * L;
    const float e = s.colourLevel * 0.25f + 0.3f;
    const float q = cells > 3 ? 2.0f : 4.0f;

    const float w = (1.0f - p.blend) * light (p.second) + p.blend * light (p.nearest);
    const float A = lookupCos (5.0f * p.radius - 2.0f * s.phase + p.angle - 1.5707964f);
    const float B = lookupCos (dA * A + (ph + p.angle) * L + q * p.radius) * 0.5f + 0.5f;
    const float I = 0.3f * B * B + 0.5f * B + e * std::pow (B, 4.0f);
    const float F = 1.0f / (std::min (I, 1.0f) * 0.55f * p.centreMask + 0.8f);
    const float K = lookupExp (F * F * p.softDistSq);
    const float H = K * p.edgeShade;
    const float M = p.centreMask;
    const float N1 = (0.95f * I * M + 0.5f * w + 0.12f) * H + (0.7f * I * M + 0.3f) * 0.17f * p.wideGlow;
    const float O = (0.9f * w + 0.1f) * p.coreFalloff * M * 0.32f + std::max (I - 0.75f, 0.0f) * H * M * 0.5f;
    // N1 has no negative terms while the field stays in its tested ranges, so the fractional power
    // is defined.
    const float R = 1.15f * std::pow (N1, 1.25f);
    const float S = 0.3f * R * R + 1.9f * O;
    // In a dark cell (K = 1, I = w = 0) W is exp (-1.28) = 0.28 and the tint is strong. From I =
    // 0.87 the clamp gives 0 and W = 1, so with M = 1 no tint is left.
    const float W = lookupExp (1.28f * K * clamp (1.0f - 1.15f * I - 0.3f * w));
    const float G = p.rimFade * s.glow;
    const float tint = (1.0f - W * M) * G;
    const float Z = 1.8f * G;
    const float shade = (1.0f - 0.75f * s.glow * p.vignette) * (1.0f - 0.6f * (1.0f - lookupExp (Z * R)));

    auto channel = [&] (int value, float target, float ex)
    {
        // Tint, shade, then a pull towards 255 as ex falls: value 100, tint 0.5, target 10, shade
        // 1 and ex 0.5 give 55 x 0.5 + 127.5 = 155. The cast truncates.
        return (juce::uint8) (int) (((1.0f - tint) * (float) value + tint * target) * shade * ex + (1.0f - ex) * 255.0f);
    };
    pixel.setARGB (255,
                   channel (pixel.getRed(), 10.0f, lookupExp ((1.5f * R + 1.9f * S) * Z)),
                   channel (pixel.getGreen(), 7.0f, lookupExp ((0.95f * R + 1.6f * S) * Z)),
                   channel (pixel.getBlue(), 1.0f, lookupExp ((0.04f * R + 0.8f * S) * Z)));
}
} // namespace

TEST (LightPaint, BatchedPainterMatchesThePlainPerPixelLight)
{
    const int n = 131;
    for (int model = 0; model < modelCount; ++model)
    {
        juce::Image frame (juce::Image::ARGB, n, n, false, juce::SoftwareImageType());
        {
            juce::Graphics g (frame);
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff402810), 0.0f, 0.0f, juce::Colour (0xffa08040), (float) n, (float) n, false));
            g.fillAll();
        }
        // Copied before paintLight overwrites frame, as both sides must start from the same
        // gradient.
        auto expected = frame.createCopy();

        const auto field = makeLightField (model, n);
        const LightFrameState state { model, 0.3f + (float) model, 0.6f, 0.9f, 0.8f };
        paintLight (frame, field, state);

        const juce::Image::BitmapData ref (expected, juce::Image::BitmapData::readWrite);
        const juce::Image::BitmapData got (frame, juce::Image::BitmapData::readOnly);
        int worst = 0;
        for (const auto& p : field)
        {
            auto& want = *reinterpret_cast<juce::PixelARGB*> (ref.getPixelPointer (p.px, p.py));
            referenceLight (want, p, state);
            const auto& have = *reinterpret_cast<const juce::PixelARGB*> (got.getPixelPointer (p.px, p.py));
            worst = std::max ({ worst, std::abs (want.getRed() - have.getRed()), std::abs (want.getGreen() - have.getGreen()),
                                std::abs (want.getBlue() - have.getBlue()), std::abs (want.getAlpha() - have.getAlpha()) });
        }
        // Rounding may differ in the last place; a wiring fault differs by far more.
        EXPECT_LE (worst, 1) << "model " << model;
    }
}
