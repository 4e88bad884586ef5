/*
 * Drives the screen renderer through its two entry points, update() for one tick of animation
 * state and a render at a given side and display scale, then reads its fields and pixels back. The
 * fixture renders one dark frame first, so its tests start with filled caches and a frame to
 * compare or fade from. Expected pixels are recomputed here with the same 8-bit integer blend from
 * the renderer's own scaled levels, which allows exact comparison. Parameterised suites cover the
 * pure calculations: glow target, phase, level pair and frame size.
 */
#include <gtest/gtest.h>

#include "Editor/ScreenRenderer.h"
#include "support/ScreenTestImages.h"

#include <cmath>

using namespace vorlen;
using namespace vorlen::test;

namespace
{
ScreenState loud (int model = 0)
{
    ScreenState s;
    s.levelDb = 0.0f;
    s.rateHz = 0.2f;
    s.model = model;
    return s;
}

// At -100 dB the glow target is 0, so glow stays dark and the centre pixel depends on model and
// fade alone.
ScreenState silent (int model = 0)
{
    auto s = loud (model);
    s.levelDb = -100.0f;
    return s;
}

// k runs from 0 (all a) to 256 (all b), and adding 128 before the shift rounds to nearest. Bytes
// 10 and 21 at k = 128 give (1280 + 2688 + 128) >> 8 = 16. At k = 256 the result is exactly b.
juce::uint8 blendByte (int a, int b, int k)
{
    return (juce::uint8) ((a * (256 - k) + b * k + 128) >> 8);
}

// Uses EXPECT for each channel, so one failing pixel reports every channel that differs.
void expectPixel (juce::PixelARGB p, juce::PixelARGB expected, const char* what)
{
    EXPECT_EQ (p.getRed(), expected.getRed()) << what;
    EXPECT_EQ (p.getGreen(), expected.getGreen()) << what;
    EXPECT_EQ (p.getBlue(), expected.getBlue()) << what;
    EXPECT_EQ (p.getAlpha(), expected.getAlpha()) << what;
}

// Alpha is blended like the colours. setARGB takes alpha first, so the argument order matters.
juce::PixelARGB blendPixel (juce::PixelARGB a, juce::PixelARGB b, int k)
{
    juce::PixelARGB p;
    p.setARGB (blendByte (a.getAlpha(), b.getAlpha(), k), blendByte (a.getRed(), b.getRed(), k),
               blendByte (a.getGreen(), b.getGreen(), k), blendByte (a.getBlue(), b.getBlue(), k));
    return p;
}

// A renderer with flat pictures whose frame has been rendered once, dark, at `side` pixels.
struct RenderedScreen : ::testing::Test
{
    static constexpr int side = 100;
    ScreenRenderer r;
    // Held for the whole test because the renderer recognises a background by its pixel data;
    // passing a new image would rebuild the scaled levels.
    juce::Image background = solidImage (juce::Colour (0xff6a5a20), side, side, juce::Image::RGB);

    // Pictures have to be in place before the render, since without the model's first picture no
    // frame is made. Scale 1 keeps the frame at exactly `side` pixels.
    void SetUp() override
    {
        giveFlatPictures (r);
        renderAt (r, side, 1.0f, background);
    }

    juce::PixelARGB centre() const { return pixelAt (r.frame, side / 2, side / 2); }
    // Reads the scaled picture at the same spot as centre(), so expectations already include
    // whatever scaling did. Only meaningful while the frame is `side` pixels wide and that model's
    // levels are built.
    juce::PixelARGB level (int model, int j) const { return pixelAt (r.scaledImages[(size_t) model][(size_t) j], side / 2, side / 2); }
};
} // namespace

// ---- glow ----------------------------------------------------------------------

struct GlowCase
{
    float levelDb;
    float onLevel;
    float target;
};

class GlowTarget : public ::testing::TestWithParam<GlowCase>
{
};

// The cases fit a straight ramp from 0 at -30 dB to 1 at -4 dB, clamped at both ends and
// multiplied by onLevel: -17 dB is 13 / 26 = 0.5.
TEST_P (GlowTarget, FollowsTheInputLevel)
{
    const auto c = GetParam();
    EXPECT_NEAR (ScreenRenderer::glowTarget (c.levelDb, c.onLevel), c.target, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Levels, GlowTarget,
                          ::testing::Values (GlowCase { -100.0f, 1.0f, 0.0f }, GlowCase { -30.0f, 1.0f, 0.0f },
                                             GlowCase { -17.0f, 1.0f, 0.5f }, GlowCase { -4.0f, 1.0f, 1.0f },
                                             GlowCase { 0.0f, 1.0f, 1.0f }, GlowCase { 0.0f, 0.5f, 0.5f }));

// A rising glow covers 60% of the remaining gap each tick: 0 to 0.6, then 0.6 + 0.6 * 0.4 = 0.84.
// A falling one keeps 92% of its value.
TEST (ScreenGlow, RisesQuicklyAndDecaysByEightPercentATick)
{
    ScreenRenderer r;
    r.update (loud());
    EXPECT_NEAR (r.glow, 0.6f, 1.0e-6f);
    r.update (loud());
    EXPECT_NEAR (r.glow, 0.84f, 1.0e-6f);

    const float start = r.glow;
    r.update (silent());
    EXPECT_NEAR (r.glow, start * 0.92f, 1.0e-6f);
    r.update (silent());
    EXPECT_NEAR (r.glow, start * 0.92f * 0.92f, 1.0e-6f);
}

TEST (ScreenGlow, SwitchingOffFadesOnLevelAndTheGlowToDark)
{
    ScreenRenderer r;
    // Ten ticks leave about 0.4^10, or 0.0001, of the gap, so the fade starts from practically
    // full glow.
    for (int i = 0; i < 10; ++i)
        r.update (loud());
    ASSERT_GT (r.glow, 0.99f);

    auto off = loud();
    off.on = false;
    float expectedOn = 1.0f;
    float previous = r.glow;
    int ticks = 0;
    // The tick limit ends the loop even if glow never reaches the threshold.
    while (r.glow > ScreenRenderer::litThreshold && ticks < 1000)
    {
        r.update (off);
        expectedOn *= 0.85f;
        ++ticks;
        ASSERT_NEAR (r.onLevel, expectedOn, 1.0e-5f);
        // Glow has to fall on each tick: the shrinking onLevel pulls the target down although the
        // input stays at 0 dB.
        ASSERT_LT (r.glow, previous);
        previous = r.glow;
    }
    // Loud input is still coming in, yet the screen goes dark within about two seconds.
    EXPECT_LE (ticks, 70);
}

struct PhaseCase
{
    float rateHz;
    float anglePerSecond; // before wrapping
};

class ScreenPhase : public ::testing::TestWithParam<PhaseCase>
{
};

TEST_P (ScreenPhase, AdvancesWithTheRateAndStaysWithinOneTurn)
{
    const auto c = GetParam();
    ScreenRenderer r;
    auto s = silent();
    s.rateHz = c.rateHz;
    // Thirty updates make up one second, which is why the result can be compared with an angle per
    // second.
    for (int i = 0; i < 30; ++i)
    {
        r.update (s);
        ASSERT_GE (r.phase, 0.0f);
        ASSERT_LT (r.phase, 6.2831855f);
    }
    // Wraps the expected angle as the renderer does: 7.8727 for 20 Hz becomes about 1.5895.
    EXPECT_NEAR (r.phase, std::fmod (c.anglePerSecond, 6.2831855f), 1.0e-4f);
}

// A quarter turn a second at 0.2 Hz, about 0.11 turns at 0.02 Hz, about 1.25 turns at 20 Hz;
// a rate of 0 (or below) counts as 0.001 Hz.
INSTANTIATE_TEST_SUITE_P (Rates, ScreenPhase,
                          ::testing::Values (PhaseCase { 0.2f, 1.5707964f }, PhaseCase { 0.02f, 0.70165f },
                                             PhaseCase { 20.0f, 7.8727f }, PhaseCase { 0.0f, 0.24590f },
                                             PhaseCase { -5.0f, 0.24590f }));

// ---- level blend ------------------------------------------------------------------

struct BlendCase
{
    float glow;
    int lower;
    int weight;
};

class LevelPair : public ::testing::TestWithParam<BlendCase>
{
};

TEST_P (LevelPair, PicksTheEnclosingLevelsAndWeight)
{
    const auto c = GetParam();
    const auto b = levelBlendFor (c.glow);
    EXPECT_EQ (b.lower, c.lower);
    EXPECT_EQ (b.weight, c.weight);
}

INSTANTIATE_TEST_SUITE_P (Glows, LevelPair,
                          ::testing::Values (BlendCase { 0.0f, 0, 0 }, BlendCase { 0.25f, 0, 128 },
                                             BlendCase { 0.5f, 0, 256 }, BlendCase { 0.5001f, 1, 0 },
                                             BlendCase { 0.502f, 1, 1 }, BlendCase { 0.75f, 1, 128 },
                                             BlendCase { 1.0f, 1, 256 }));

TEST_F (RenderedScreen, FrameIsTheIntegerBlendOfTheTwoEnclosingLevels)
{
    ASSERT_EQ (r.frameSize, side);
    expectPixel (centre(), level (0, 0), "dark screen shows level 0");

    for (const auto& c : { BlendCase { 0.25f, 0, 128 }, BlendCase { 0.5f, 0, 256 }, BlendCase { 0.5001f, 1, 0 },
                           BlendCase { 0.8f, 1, 154 }, BlendCase { 1.0f, 1, 256 } })
    {
        // Setting glow by hand skips the smoothing in update(); buildScaledImages then has to
        // blend the frame again for the new value. For 0.8 the weight is 0.3 * 2 * 256 = 153.6,
        // rounded to 154.
        r.glow = c.glow;
        r.buildScaledImages (background);
        expectPixel (centre(), blendPixel (level (0, c.lower), level (0, c.lower + 1), c.weight), "blend");
    }

    // Outside the glass the levels all carry the window's background.
    const auto corner = pixelAt (r.frame, 1, 1);
    // Blending two equal bytes returns that byte at whatever weight, so the background survives
    // the blend unchanged.
    EXPECT_EQ (corner.getRed(), 0x6a);
    EXPECT_EQ (corner.getGreen(), 0x5a);
}

// ---- caches ----------------------------------------------------------------------

TEST_F (RenderedScreen, CachesFollowTheBackgroundsIdentityNotItsContents)
{
    // The address of the pixel data stands for the cache entry: the same address means the level
    // was kept, another one that it was rebuilt.
    const auto* levelsBefore = r.scaledImages[0][0].getPixelData();

    juce::Image sameImage = background; // shares the pixels
    renderAt (r, side, 1.0f, sameImage);
    EXPECT_EQ (r.scaledImages[0][0].getPixelData(), levelsBefore);

    const auto lookalike = background.createCopy(); // equal pixels, new snapshot
    renderAt (r, side, 1.0f, lookalike);
    EXPECT_NE (r.scaledImages[0][0].getPixelData(), levelsBefore);
    EXPECT_EQ (r.cachedBackground.getPixelData(), lookalike.getPixelData());
}

TEST_F (RenderedScreen, LightFieldIsBuiltOnlyOnceTheScreenGlows)
{
    // A glow exactly at the threshold still counts as dark; 0.0031 below lies just above it. Only
    // model 0 is on show, so only its field gets built.
    r.glow = ScreenRenderer::litThreshold;
    renderAt (r, side, 1.0f, background);
    for (const auto& field : r.lightFields)
        EXPECT_TRUE (field.empty());

    r.glow = 0.0031f;
    renderAt (r, side, 1.0f, background);
    EXPECT_FALSE (r.lightFields[0].empty());
    EXPECT_TRUE (r.lightFields[1].empty());

    // A new size drops every cache.
    renderAt (r, side + 1, 1.0f, background);
    EXPECT_EQ (r.frameSize, side + 1);
    EXPECT_EQ (r.lightFields[0].size(), makeLightField (0, side + 1).size());
}

TEST (ScreenRender, DrawsNothingWithoutTheModelsFirstPicture)
{
    ScreenRenderer r;
    const auto out = renderAt (r, 80, 1.0f, {});
    EXPECT_EQ (r.frameSize, 0);
    EXPECT_FALSE (r.hasRendered);
    // The output stays fully transparent where nothing was drawn.
    EXPECT_EQ (pixelAt (out, 40, 40).getAlpha(), 0);
}

// ---- frame size -------------------------------------------------------------------

struct SizeCase
{
    int side;
    float scale;
    int frameSize;
};

class FrameSize : public ::testing::TestWithParam<SizeCase>
{
};

// The frame is side times scale, capped at 320, with scales below 1 treated as 1: 120 * 1.5 = 180,
// 179 * 2 = 358 becomes 320, and 179 * 0.5 stays 179.
TEST_P (FrameSize, FollowsThePhysicalPixelsUpToTheCap)
{
    const auto c = GetParam();
    ScreenRenderer r;
    giveFlatPictures (r);
    renderAt (r, c.side, c.scale, {});
    EXPECT_EQ (r.frameSize, c.frameSize);
    EXPECT_EQ (r.frame.getWidth(), c.frameSize);
    EXPECT_EQ (r.frame.getHeight(), c.frameSize);
}

INSTANTIATE_TEST_SUITE_P (Displays, FrameSize,
                          ::testing::Values (SizeCase { 179, 1.0f, 179 }, SizeCase { 179, 2.0f, 320 },
                                             SizeCase { 120, 1.5f, 180 }, SizeCase { 179, 3.0f, 320 },
                                             SizeCase { 179, 0.5f, 179 }, SizeCase { 400, 1.0f, 320 }));

TEST (ScreenRender, CappedFrameShowsTheSharpBackgroundOutsideTheGlass)
{
    ScreenRenderer r;
    giveFlatPictures (r);
    const auto bg = solidImage (juce::Colour (0xff123456), 358, 358, juce::Image::RGB);
    const auto out = renderAt (r, 179, 2.0f, bg);
    ASSERT_EQ (r.frameSize, 320);

    const auto corner = pixelAt (out, 2, 2);
    EXPECT_EQ (corner.getRed(), 0x12);
    EXPECT_EQ (corner.getGreen(), 0x34);
    EXPECT_EQ (corner.getBlue(), 0x56);
    EXPECT_EQ (corner.getAlpha(), 255);

    // The middle of the 358-pixel output is at 179 and that of the 320-pixel frame at 160. Flat
    // pictures keep the enlarged pixel exactly equal to its source.
    expectPixel (pixelAt (out, 179, 179), pixelAt (r.scaledImages[0][0], 160, 160), "glass shows the frame");
}

// ---- model change -------------------------------------------------------------------

TEST_F (RenderedScreen, ModelChangeCrossFadesOverTwelveTicksWithASmoothStep)
{
    // Copied before the update, because later renders overwrite the frame it comes from.
    const auto oldPicture = centre();
    r.update (silent (2));
    EXPECT_EQ (r.screenModel, 2);
    EXPECT_TRUE (r.dirty);
    EXPECT_EQ (r.fade, 0.0f);
    ASSERT_TRUE (r.previousFrame.isValid());

    // Tick 0 renders without an update, so the first picture at fade 0 is checked to be purely the
    // old one.
    for (int tick = 0; tick <= ScreenRenderer::crossfadeTicks; ++tick)
    {
        if (tick > 0)
        {
            // Cleared by hand so that each update has to request its own repaint.
            r.dirty = false;
            r.update (silent (2));
            EXPECT_TRUE (r.dirty) << tick;
        }
        renderAt (r, side, 1.0f, background);

        const float f = std::min ((float) tick / 12.0f, 1.0f);
        // Smooth step 3f² - 2f³ in 256ths: tick 3 has f = 0.25 and k = 40, tick 6 has k = 128,
        // tick 12 has k = 256.
        const int k = juce::roundToInt ((3.0f - 2.0f * f) * f * f * 256.0f);
        expectPixel (centre(), blendPixel (oldPicture, level (2, 0), k), "cross-fade");
    }
    // Twelve steps of 1/12 in single precision stop a hair below 1, already showing only the
    // new picture; the next tick closes the fade and releases the old frame.
    r.update (silent (2));
    EXPECT_EQ (r.fade, 1.0f);
    renderAt (r, side, 1.0f, background);
    EXPECT_FALSE (r.previousFrame.isValid());

    r.dirty = false;
    r.update (silent (2));
    EXPECT_FALSE (r.dirty); // nothing more to show
}

TEST_F (RenderedScreen, ResizeEndsARunningCrossFade)
{
    // The first update starts the fade at 0 and the second advances it, so the resize lands in the
    // middle of a running fade.
    r.update (silent (3));
    r.update (silent (3));
    ASSERT_LT (r.fade, 1.0f);

    renderAt (r, side + 20, 1.0f, background);
    EXPECT_EQ (r.fade, 1.0f);
    EXPECT_FALSE (r.previousFrame.isValid());
    expectPixel (pixelAt (r.frame, (side + 20) / 2, (side + 20) / 2),
                 pixelAt (r.scaledImages[3][0], (side + 20) / 2, (side + 20) / 2), "new model only");
}

// With no rendered frame there is nothing to fade from, so the model switches at once and fade
// stays at its finished value of 1.
TEST (ScreenModel, ChangeBeforeTheFirstFrameDoesNotFade)
{
    ScreenRenderer r;
    r.update (silent (1));
    EXPECT_EQ (r.screenModel, 1);
    EXPECT_EQ (r.fade, 1.0f);

    auto s = silent (7); // out of range: limited to the last model
    r.update (s);
    EXPECT_EQ (r.screenModel, 3);
}
