/*
 * Checks the pictures, icon files and typeface by decoding the real bytes and sampling pixels at
 * known places, so a wrongly exported asset fails here rather than on screen. Tables of rows built
 * from BinaryData symbols feed the parameterised tests; each row is decoded afresh and probed
 * through the small colour helpers. Sizes and transparency are checked for every row of the
 * picture tables, while the later tests check what a particular picture must look like. The module
 * icons are the exception: they are read from the source tree at run time. Nothing here is
 * compiled unless VORLEN_HAS_ASSETS is set.
 */
#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#if VORLEN_HAS_ASSETS
#include "BinaryData.h"
#include "Editor/ScreenRenderer.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// One expected picture. It does not own the bytes: data points into the embedded resources, or is
// null when a run-time lookup found nothing.
struct Picture
{
    std::string name;
    const char* data;
    int size;
    int width, height;
    bool alpha;
    // When true, all four corner pixels must have alpha 0; the JPEG row turns it off because that
    // format carries no transparency.
    bool clearCorners;
};

// GoogleTest finds this overload by argument type and uses it in failure messages; without it the
// struct would be printed as raw bytes.
void PrintTo (const Picture& p, std::ostream* os) { *os << p.name; }

// The format is recognised from the bytes, so one helper serves both PNG and JPEG. Undecodable
// data gives an invalid image, which is why callers assert isValid() before reading pixels.
juce::Image decode (const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, (size_t) size);
}

// Pixel at polar coordinates around the picture's centre; angle 0 is straight up, clockwise.
juce::Colour polar (const juce::Image& img, double radius, double angle)
{
    // Image y grows downwards, hence the minus before the cosine. In a 300 pixel square the centre
    // is 150, so radius 111 at angle 0 reads pixel (150, 39).
    const double cx = img.getWidth() * 0.5, cy = img.getHeight() * 0.5;
    return img.getPixelAt ((int) std::floor (cx + radius * std::sin (angle)),
                           (int) std::floor (cy - radius * std::cos (angle)));
}

// Whole-number brightness from 0 to 255 with weights 3:6:1. Alpha is ignored, so tests that care
// about opacity compare it separately. For example (230, 196, 25) gives 1891 / 10 = 189.
int luma (juce::Colour c) { return (c.getRed() * 3 + c.getGreen() * 6 + c.getBlue()) / 10; }

// Tests the hue by channel order and not by brightness: a dim amber passes as long as red leads
// blue by more than 30, while any grey fails because its channels are equal.
bool amber (juce::Colour c) { return c.getRed() > c.getGreen() && c.getGreen() > c.getBlue() && c.getRed() - c.getBlue() > 30; }

// The argument is used three ways: knob_png becomes the name "knob_png", the symbol
// BinaryData::knob_png and, by pasting, BinaryData::knob_pngSize. A picture missing from the
// embedded data therefore stops the build instead of failing a test.
#define PICTURE(file, w, h, alpha, corners) Picture { #file, BinaryData::file, BinaryData::file##Size, w, h, alpha, corners }

const Picture pictures[] = {
    PICTURE (knob_png, 300, 300, true, true),
    PICTURE (knob_glow_png, 300, 300, true, true),
    PICTURE (button_wide_off_png, 400, 200, true, true),
    PICTURE (button_wide_on_png, 400, 200, true, true),
    PICTURE (button_circle_off_png, 200, 200, true, true),
    PICTURE (button_circle_on_png, 200, 200, true, true),
    PICTURE (logo_png, 1000, 213, true, true),
    PICTURE (panel_texture_jpg, 200, 200, false, false),
    PICTURE (power_off_png, 100, 100, true, true),
    PICTURE (power_on_png, 100, 100, true, true),
};

// Every model's screen pictures, under the names the screen asks for.
std::vector<Picture> allPictures()
{
    // Starts from a copy of the fixed table; the screen pictures are appended because their names
    // are only known by asking the renderer's naming function.
    std::vector<Picture> all (std::begin (pictures), std::end (pictures));
    for (int m = 0; m < vorlen::modelCount; ++m)
        for (int level = 0; level < vorlen::ScreenRenderer::numLevels; ++level)
        {
            const auto name = vorlen::screenPictureName (m, level);
            int size = 0;
            // Looked up by name at run time, so a missing picture does not stop the build. It
            // comes back as null, is still added as a row, and fails in the test under its own
            // name.
            const char* data = BinaryData::getNamedResource (name.toRawUTF8(), size);
            all.push_back ({ name.toStdString(), data, size, 300, 300, true, true });
        }
    return all;
}

class EmbeddedPicture : public ::testing::TestWithParam<Picture> {};

TEST_P (EmbeddedPicture, DecodesAtItsSizeWithItsTransparency)
{
    const auto& p = GetParam();
    // Must be a fatal check: a null pointer may not reach the decoder below.
    ASSERT_NE (p.data, nullptr) << "not embedded";
    const auto img = decode (p.data, p.size);
    ASSERT_TRUE (img.isValid());
    EXPECT_EQ (img.getWidth(), p.width);
    EXPECT_EQ (img.getHeight(), p.height);
    EXPECT_EQ (img.hasAlphaChannel(), p.alpha);

    if (p.clearCorners)
    {
        // Only the first pair is spelled out; it fixes the element type for the braced ones after
        // it. The far corners are at size minus one, for example (299, 299) in a 300 pixel square.
        for (auto [x, y] : { std::pair { 0, 0 }, { p.width - 1, 0 }, { 0, p.height - 1 }, { p.width - 1, p.height - 1 } })
            EXPECT_EQ (img.getPixelAt (x, y).getAlpha(), 0) << "corner " << x << "," << y;
    }

    // The image cache hands every caller the same decoded picture.
    const auto cached = juce::ImageCache::getFromMemory (p.data, p.size);
    // An image the cache could not decode has empty bounds, so this also fails when the cached
    // route breaks while the direct decode works.
    EXPECT_EQ (cached.getBounds(), img.getBounds());
}

// The picture's name becomes the test's suffix. GoogleTest demands that these be unique and made
// of letters, digits and underscores only, so a duplicate row in the table is an error.
INSTANTIATE_TEST_SUITE_P (Assets, EmbeddedPicture, ::testing::ValuesIn (allPictures()),
                          [] (const auto& row) { return row.param.name; });

// --- knob and glow ---------------------------------------------------------------

TEST (KnobPictures, BodyIsEightyPercentOpaqueAndGlowRingsSitOnRimAndCap)
{
    const auto knob = decode (BinaryData::knob_png, BinaryData::knob_pngSize);
    const auto glow = decode (BinaryData::knob_glow_png, BinaryData::knob_glow_pngSize);
    ASSERT_TRUE (knob.isValid() && glow.isValid());
    // Radii below are fractions of this side, so the checks survive a change of resolution.
    const double side = knob.getWidth();

    // A step of 0.7 radians gives nine directions that do not repeat by quarter turns, so a ring
    // that is broken or off centre on one side is likely to be caught.
    for (double a = 0; a < juce::MathConstants<double>::twoPi; a += 0.7)
    {
        // 80 % of 255 is 204; the tolerance of 3 accepts 201 to 207. The radii stop at 0.37, short
        // of the rim.
        for (double r : { 0.0, 0.1, 0.2, 0.3, 0.37 })
            EXPECT_NEAR (polar (knob, r * side, a).getAlpha(), 204, 3) << "body at r " << r;
        EXPECT_LT (polar (knob, 0.40 * side, a).getAlpha(), 160) << "only shadow beyond the rim";

        EXPECT_GT (polar (glow, 0.23 * side, a).getAlpha(), 150) << "bright ring on the cap's edge";
        EXPECT_GT (polar (glow, 0.38 * side, a).getAlpha(), 50) << "faint ring on the rim";
        // Needed besides the two thresholds above: a rim at 200 and a cap ring at 160 would pass
        // both, yet have the wrong ring brighter.
        EXPECT_LT (polar (glow, 0.38 * side, a).getAlpha(), polar (glow, 0.23 * side, a).getAlpha());
        EXPECT_LT (polar (glow, 0.305 * side, a).getAlpha(), 30) << "dark between the rings";
        EXPECT_LT (polar (glow, 0.45 * side, a).getAlpha(), 30);
    }
    EXPECT_EQ (polar (glow, 0, 0).getAlpha(), 0) << "centre of the glow is clear";
    EXPECT_EQ (polar (glow, 0.1 * side, 1).getAlpha(), 0);
}

// --- buttons -------------------------------------------------------------------

struct ButtonCase
{
    const char* name;
    const char* data;
    int size;
};

class ButtonPicture : public ::testing::TestWithParam<ButtonCase> {};

TEST_P (ButtonPicture, FaceFillsTheIconAreaAndEndsFitTheirCaps)
{
    const auto img = decode (GetParam().data, GetParam().size);
    ASSERT_TRUE (img.isValid());
    // For a 400 x 200 pill the scan below covers x from 160 to under 240 and y from 60 to under
    // 140. Both spans are taken from the height, so a round button of the same height is tested
    // over an equally large area.
    const int w = img.getWidth(), h = img.getHeight();

    // The icon sits on the middle 40 %: that area is opaque face.
    for (int y = (int) (0.3 * h); y < (int) (0.7 * h); y += 4)
        for (int x = (int) (0.5 * w - 0.2 * h); x < (int) (0.5 * w + 0.2 * h); x += 4)
            EXPECT_EQ (img.getPixelAt (x, y).getAlpha(), 255) << x << "," << y;

    // Round buttons have no stretched middle, so the remaining checks apply to pills only.
    if (w == h)
        return;

    // Pills: the caps are the two end squares and the middle is stretched from column h,
    // so every column between the cap centres must look the same.
    EXPECT_EQ (w, 2 * h);
    for (int y = 0; y < h; ++y)
    {
        // With w equal to 2h, column h is the exact middle of the pill, and each row is compared
        // with its own pixel there; shading from top to bottom is allowed.
        const auto ref = img.getPixelAt (h, y);
        // At h = 200 these are columns 120, 150, 250 and 280, all between the cap centres at 100
        // and 300. Columns further out belong to the rounded ends and may differ.
        for (int x : { (3 * h) / 5, (3 * h) / 4, (5 * h) / 4, (7 * h) / 5 })
        {
            const auto c = img.getPixelAt (x, y);
            EXPECT_LE (std::abs (c.getAlpha() - ref.getAlpha()), 6) << x << "," << y;
            EXPECT_LE (std::abs (luma (c) - luma (ref)), 6) << x << "," << y;
        }
    }
    // The whole first column must be clear, otherwise the rounded end would be cut off flat by the
    // picture's edge.
    for (int y = 0; y < h; ++y)
        EXPECT_EQ (img.getPixelAt (0, y).getAlpha(), 0) << "left end inside its cap";
}

const ButtonCase buttons[] = {
    { "wide_off", BinaryData::button_wide_off_png, BinaryData::button_wide_off_pngSize },
    { "wide_on", BinaryData::button_wide_on_png, BinaryData::button_wide_on_pngSize },
    { "circle_off", BinaryData::button_circle_off_png, BinaryData::button_circle_off_pngSize },
    { "circle_on", BinaryData::button_circle_on_png, BinaryData::button_circle_on_pngSize },
};

INSTANTIATE_TEST_SUITE_P (Assets, ButtonPicture, ::testing::ValuesIn (buttons),
                          [] (const auto& row) { return std::string (row.param.name); });

// --- power icons, logo, texture ---------------------------------------------------

TEST (PowerIcons, SymbolIsDrawnInItsFlatColourOnClearGround)
{
    // The expected colours include a full alpha byte, so only fully opaque pixels are compared
    // with them; the smoothed edges of the symbol are passed over.
    const struct { const char* data; int size; juce::uint32 argb; } icons[] = {
        { BinaryData::power_off_png, BinaryData::power_off_pngSize, 0xFFAAACB1 },
        { BinaryData::power_on_png, BinaryData::power_on_pngSize, 0xFFE6C419 },
    };
    for (const auto& icon : icons)
    {
        const auto img = decode (icon.data, icon.size);
        ASSERT_TRUE (img.isValid());
        int solid = 0;
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                if (const auto c = img.getPixelAt (x, y); c.getAlpha() == 255)
                {
                    ++solid;
                    EXPECT_EQ (c.getARGB(), icon.argb) << x << "," << y;
                }
        // Guards the loop above, which would check nothing at all in a picture without opaque
        // pixels.
        EXPECT_GT (solid, 500);
        // These four positions are absolute and hold for the 100 x 100 size that the picture table
        // demands.
        EXPECT_EQ (img.getPixelAt (50, 30).getARGB(), icon.argb) << "the bar";
        EXPECT_EQ (img.getPixelAt (50, 55).getAlpha(), 0) << "inside the ring";
        EXPECT_EQ (img.getPixelAt (72, 22).getAlpha(), 0) << "the opening at the top";
        EXPECT_EQ (img.getPixelAt (50, 88).getARGB(), icon.argb) << "the ring's bottom";
    }
}

TEST (Logo, VisiblePartLeavesAClearMargin)
{
    const auto img = decode (BinaryData::logo_png, BinaryData::logo_pngSize);
    ASSERT_TRUE (img.isValid());
    // Grows into the bounding box of every pixel with alpha above 40, so faint shadow does not
    // count as part of the logo.
    juce::Rectangle<int> visible;
    int lettering = 0;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (const auto c = img.getPixelAt (x, y); c.getAlpha() > 40)
            {
                // The first pixel found sets the box and later ones widen it. Pixels (5, 10) and
                // (7, 12) give x = 5 and a right edge of 8, one past the last column.
                visible = visible.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : visible.getUnion ({ x, y, 1, 1 });
                // Restricted to x above 250 so that dark parts of the emblem at the left are not
                // counted as letters.
                lettering += (x > 250 && c.getAlpha() == 240 && luma (c) < 80) ? 1 : 0;
            }
    EXPECT_LT (visible.getX(), 30) << "emblem at the left";
    // In a picture 1000 wide this leaves at least 41 columns at the right with nothing above alpha
    // 40.
    EXPECT_LT (visible.getRight(), 960) << "the logo does not fill the picture";
    EXPECT_GT (visible.getHeight(), 170);
    EXPECT_GT (lettering, 5000) << "dark lettering at alpha 240";
}

TEST (PanelTexture, TilesWithoutASeam)
{
    const auto img = decode (BinaryData::panel_texture_jpg, BinaryData::panel_texture_jpgSize);
    ASSERT_TRUE (img.isValid());
    const int n = img.getWidth();
    // Brightness jump between two pixels, regardless of its direction, so that rises and falls
    // cannot cancel out in the sums.
    auto step = [&] (int x0, int y0, int x1, int y1) { return std::abs (luma (img.getPixelAt (x0, y0)) - luma (img.getPixelAt (x1, y1))); };
    double inner = 0, acrossX = 0, acrossY = 0, level = 0;
    for (int i = 0; i < n; ++i)
    {
        // The yardstick: the jump between two neighbouring columns in the middle of the tile. It
        // has n samples like both seam sums, so the totals can be compared directly.
        inner += step (n / 2, i, n / 2 + 1, i);
        // The last column against the first, which are neighbours once the texture repeats; the
        // next line does the same for the rows.
        acrossX += step (n - 1, i, 0, i);
        acrossY += step (i, n - 1, i, 0);
        level += luma (img.getPixelAt (i, i));
    }
    // If inner adds up to 600 over 200 rows, a mean jump of 3, the seam must stay below 900, a
    // mean of 4.5.
    EXPECT_LT (acrossX, inner * 1.5);
    EXPECT_LT (acrossY, inner * 1.5);
    EXPECT_GT (inner, n * 1.0) << "grainy, not flat";
    EXPECT_LT (level / n, 70) << "dark";
}

// --- phase-screen pictures -----------------------------------------------------------

struct ScreenCase
{
    const char* name;
    // Indexed by brightness level, in step with the sizes below; the tests rely on level 0 being
    // the darkest and 2 the brightest.
    const char* data[3];
    int size[3];
    // Number of tiles, spaced evenly around the centre with cell 0 straight up.
    int cells;
};

void PrintTo (const ScreenCase& s, std::ostream* os) { *os << s.name; }

// SCREEN (stone, 2) pastes screen_stone_0_png to screen_stone_2_png and their Size symbols, so a
// missing level is a build error.
#define SCREEN(model, n) ScreenCase { #model, { BinaryData::screen_##model##_0_png, BinaryData::screen_##model##_1_png, BinaryData::screen_##model##_2_png }, \
                                      { BinaryData::screen_##model##_0_pngSize, BinaryData::screen_##model##_1_pngSize, BinaryData::screen_##model##_2_pngSize }, n }

const ScreenCase screens[] = { SCREEN (stone, 2), SCREEN (dplus, 3), SCREEN (bipha, 4), SCREEN (mf12, 6) };

class ScreenPicture : public ::testing::TestWithParam<ScreenCase>
{
protected:
    void SetUp() override
    {
        for (int level = 0; level < 3; ++level)
        {
            levels[level] = decode (GetParam().data[level], GetParam().size[level]);
            // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
            // all three levels without checking them again.
            ASSERT_TRUE (levels[level].isValid());
        }
        // Pixels per design unit, the picture being 400 units wide: 300 pixels give 0.75. It is
        // taken from level 0 and applied to the others, which must therefore have the same width.
        unit = levels[0].getWidth() / 400.0;
    }

    // Pixel in a cell's own frame, in design units: across the spoke, and outwards along it from the cell's centre.
    juce::Colour inCell (int level, int cell, double across, double along) const
    {
        // Turns the cell's frame into picture coordinates. With four cells, cell 1 has theta at a
        // quarter turn, so its centre lies 64 units to the right: 48 pixels, at about (198, 150)
        // in a 300 pixel picture. There, across = 17 moves the sample down, to row 162.
        const double theta = cell * juce::MathConstants<double>::twoPi / GetParam().cells;
        const double out = 64.0 + along;
        const double x = out * std::sin (theta) + across * std::cos (theta);
        const double y = -out * std::cos (theta) + across * std::sin (theta);
        const auto& img = levels[level];
        return img.getPixelAt ((int) std::floor (img.getWidth() * 0.5 + x * unit), (int) std::floor (img.getHeight() * 0.5 + y * unit));
    }

    juce::Image levels[3];
    double unit = 0;
};

TEST_P (ScreenPicture, GlassAndBezelHaveTheirRadii)
{
    for (const auto& img : levels)
    {
        const double half = img.getWidth() * 0.5;
        for (double a = 0.05; a < juce::MathConstants<double>::twoPi; a += 0.4)
        {
            // Glass out to 0.75 of the side, gold bezel beyond, opaque to 0.87 of the half side.
            const auto glass = polar (img, 0.72 * half, a);
            // With a half side of 150 the two samples lie 108 and 121.5 pixels out, on either side
            // of the glass edge at 112.5.
            const auto bezel = polar (img, 0.81 * half, a);
            EXPECT_EQ (glass.getAlpha(), 255);
            EXPECT_LT (luma (glass), 45) << "dark glass at angle " << a;
            EXPECT_EQ (bezel.getAlpha(), 255);
            // Brightness alone would also accept a grey ring; the lead of red over blue is what
            // makes it gold.
            EXPECT_GT (bezel.getRed(), bezel.getBlue() + 40) << "gold bezel at angle " << a;
            EXPECT_GT (luma (bezel), luma (glass) + 30);
            EXPECT_EQ (polar (img, 0.865 * half, a).getAlpha(), 255);
            EXPECT_LT (polar (img, 0.99 * half, a).getAlpha(), 100) << "only a fading shadow near the edge";
        }
    }
}

TEST_P (ScreenPicture, CellsAreUprightTilesOnTheirSpokesAndBrightenWithLevel)
{
    const int cells = GetParam().cells;
    for (int k = 0; k < cells; ++k)
    {
        // Below any possible luma, so level 0 passes and each later level must be strictly
        // brighter than the one before.
        int previous = -1;
        for (int level = 0; level < 3; ++level)
        {
            // Plain tile beside the dark sign, near both ends of the tile.
            for (double along : { -20.0, 0.0, 25.0 })
                for (double across : { -17.0, 17.0 })
                    EXPECT_TRUE (amber (inCell (level, k, across, along))) << "cell " << k << " level " << level << " at " << across << "," << along;

            // The tile is long along its spoke and narrow across it.
            EXPECT_FALSE (amber (inCell (0, k, 28.0, 0.0))) << "cell " << k << " is narrower than 2 x 22 units";
            EXPECT_FALSE (amber (inCell (0, k, 0.0, 40.0))) << "cell " << k << " ends within 36 units";

            // Measured 17 units to the side, because the dark sign covers the middle of the tile.
            const int brightness = luma (inCell (level, k, 17.0, 0.0));
            EXPECT_GT (brightness, previous) << "cell " << k << " level " << level;
            previous = brightness;
        }
        // A dark sign in the middle of the tile, even when fully lit.
        int darkest = 255;
        // Steps of 0.5 units are 0.375 pixels at a scale of 0.75, fine enough not to skip a pixel
        // along the line. The sign may be thin: one dark pixel is enough.
        for (double along = -6.0; along <= 6.0; along += 0.5)
            darkest = std::min (darkest, luma (inCell (2, k, 0.0, along)));
        EXPECT_LT (darkest * 2, luma (inCell (2, k, 17.0, 0.0))) << "cell " << k;
    }
    // Between cells (and at the rim) the glass stays dark when unlit.
    for (int k = 0; k < cells; ++k)
    {
        // Half a step on from cell k, for example 45 degrees for the first gap between four cells.
        const double theta = (k + 0.5) * juce::MathConstants<double>::twoPi / cells;
        EXPECT_LT (luma (polar (levels[0], 100.0 * unit, theta)), 40);
        EXPECT_LT (luma (polar (levels[0], 140.0 * unit, theta)), 40);
    }
}

TEST_P (ScreenPicture, LevelsShareBezelAndGlassEdge)
{
    // Equal up to the few levels that palette dithering may differ by.
    const double half = levels[0].getWidth() * 0.5;
    // All radii lie beyond the glass edge at 0.75, since the glass itself is meant to change with
    // the level. The outermost, 0.95, falls in the shadow, where alpha matters more than colour.
    for (double a = 0; a < juce::MathConstants<double>::twoPi; a += 0.3)
        for (double r : { 0.78, 0.82, 0.86, 0.95 })
            for (int level = 1; level < 3; ++level)
            {
                const auto ref = polar (levels[0], r * half, a), c = polar (levels[level], r * half, a);
                EXPECT_LE (std::abs (luma (c) - luma (ref)), 10) << "r " << r << " angle " << a << " level " << level;
                EXPECT_LE (std::abs (c.getAlpha() - ref.getAlpha()), 10);
            }
}

TEST_P (ScreenPicture, HoldsOnlyWarmOrNeutralColours)
{
    // Gold, amber, dark glass and grey metal: where a pixel is mostly opaque, blue never exceeds green
    // by more than dithering does.
    // A palette that drifts (a pink or violet speck) breaks this at once.
    for (int level = 0; level < 3; ++level)
    {
        const auto& img = levels[level];
        // Counts every stray pixel, but only the first three are reported with their place, so a
        // badly drifted palette does not flood the log.
        int strays = 0;
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                if (const auto c = img.getPixelAt (x, y); c.getAlpha() >= 128 && c.getBlue() > c.getGreen() + 8)
                    if (++strays <= 3)
                        ADD_FAILURE() << "level " << level << " at " << x << "," << y << ": " << c.toDisplayString (true);
        EXPECT_EQ (strays, 0) << "level " << level;
    }
}

INSTANTIATE_TEST_SUITE_P (Assets, ScreenPicture, ::testing::ValuesIn (screens),
                          [] (const auto& row) { return std::string (row.param.name); });

// --- module icon (a resource of the module files, not embedded data) -------------------

class ModuleIcon : public ::testing::TestWithParam<int> {};

TEST_P (ModuleIcon, ShowsTheEmblemOnAClearSquare)
{
    const int size = GetParam();
    // Size 48 reads Assets/icon_48.png below the source directory, which must therefore exist on
    // the machine that runs the test.
    const auto file = juce::File (VORLEN_SOURCE_DIR).getChildFile ("Assets/icon_" + juce::String (size) + ".png");
    const auto img = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (img.isValid()) << file.getFullPathName();
    EXPECT_EQ (img.getWidth(), size);
    EXPECT_EQ (img.getHeight(), size);
    EXPECT_TRUE (img.hasAlphaChannel());
    EXPECT_EQ (img.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (img.getPixelAt (size - 1, 0).getAlpha(), 0);

    // Gold band through the centre, white face beside it (lower right of the band).
    const auto band = img.getPixelAt (size / 2, size / 2);
    // Truncated to whole pixels: at size 16 this is (9, 11).
    const auto face = img.getPixelAt ((int) (0.62 * size), (int) (0.72 * size));
    EXPECT_EQ (band.getAlpha(), 255);
    EXPECT_GT (band.getRed(), band.getBlue() + 60);
    // Taking the smallest channel demands brightness and near neutrality together; a bright gold
    // would fail on its blue.
    EXPECT_GT (std::min ({ face.getRed(), face.getGreen(), face.getBlue() }), 190);
}

INSTANTIATE_TEST_SUITE_P (Assets, ModuleIcon, ::testing::Values (16, 32, 48, 256));

TEST (ModuleIcon, WindowsIconHoldsAllSizesWithTheLargestAsPng)
{
    juce::MemoryBlock ico;
    ASSERT_TRUE (juce::File (VORLEN_SOURCE_DIR).getChildFile ("Assets/icon.ico").loadFileAsData (ico));
    const auto* b = static_cast<const juce::uint8*> (ico.getData());
    // A 6-byte header and four 16-byte entries make 70 bytes. This has to hold before the
    // fixed-offset reads below.
    ASSERT_GT (ico.getSize(), 6u + 4u * 16u);
    auto u16 = [b] (size_t at) { return (int) (b[at] | (b[at + 1] << 8)); };
    // Assembles little-endian values byte by byte, whatever the host's byte order or the data's
    // alignment. The top byte is widened to unsigned first, as shifting it by 24 as an int could
    // run into the sign bit.
    auto u32 = [b] (size_t at) { return (juce::uint32) (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((juce::uint32) b[at + 3] << 24)); };
    EXPECT_EQ (u16 (2), 1) << "icon type";
    // Fatal, because the loop below reads exactly four directory entries.
    ASSERT_EQ (u16 (4), 4) << "four images";
    std::vector<int> sizes;
    for (size_t i = 0; i < 4; ++i)
    {
        const size_t entry = 6 + 16 * i;
        // The width field is a single byte and cannot hold 256, which the format writes as 0.
        const int size = b[entry] == 0 ? 256 : b[entry];
        sizes.push_back (size);
        EXPECT_EQ (u16 (entry + 6), 32) << "32-bit colour";
        const auto offset = u32 (entry + 12);
        // Byte length is at entry + 8 and file offset at entry + 12. The sum is widened to size_t
        // and the image must end within the file.
        ASSERT_LE ((size_t) offset + u32 (entry + 8), ico.getSize());
        const bool png = std::memcmp (b + offset, "\x89PNG", 4) == 0;
        EXPECT_EQ (png, size == 256) << size;
    }
    EXPECT_EQ (sizes, (std::vector<int> { 16, 32, 48, 256 }));
}

// --- typeface ----------------------------------------------------------------

TEST (EmbeddedTypeface, LoadsAsSpartanWithEveryPrintableAsciiGlyph)
{
    auto face = juce::Typeface::createSystemTypefaceFor (BinaryData::SpartanMedium_ttf, (size_t) BinaryData::SpartanMedium_ttfSize);
    ASSERT_NE (face, nullptr);
    EXPECT_EQ (face->getName(), "Spartan");

    // A character the font lacks comes back as the font's "missing" glyph; no ASCII one may.
    juce::Path missing;
    // The first private-use code point, expected to have no glyph in this font, supplies the
    // outline to compare against.
    face->getOutlineForGlyph (0xE000, missing);
    // Runs from 33 to 126. The space, 32, is left out because its outline is rightly empty and
    // would fail the check below.
    for (juce::juce_wchar c = 33; c < 127; ++c)
    {
        juce::Path outline;
        EXPECT_TRUE (face->getOutlineForGlyph ((int) c, outline)) << (char) c;
        EXPECT_FALSE (outline.isEmpty()) << (char) c;
        EXPECT_NE (outline.toString(), missing.toString()) << (char) c;
    }
    // Pairs are kerned by the framework's own text layout, which reads the legacy kerning table.
    EXPECT_LT (face->getStringWidth ("AV"), face->getStringWidth ("A") + face->getStringWidth ("V") - 0.02f);
}
} // namespace

#endif
