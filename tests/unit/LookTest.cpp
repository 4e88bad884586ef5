/*
 * Tests the look that draws the controls by rendering into images and reading single pixels or the
 * highest alpha back. PatternLook swaps the control pictures for flat colours, so a pixel's colour
 * tells which picture, and which part of it, was drawn there. The first tests call the drawing
 * methods directly with a control they set up. The hover tests need a real desktop window: they
 * send mouse events through its peer and then take a snapshot of the control. Creating a Look also
 * installs it as the process-wide default, which one test checks together with the fallback after
 * its destruction.
 */
#include <gtest/gtest.h>

#include "Juce8Compat.h"
#include "Look/Look.h"
#include "support/EditorHarness.h"

#include <BinaryData.h>

#include <memory>

using namespace vorlen;
using vorlen::testing::valueBoxOf;

namespace
{
const juce::Colour red (0xFFFF0000), green (0xFF00FF00), blue (0xFF0000FF), magenta (0xFFFF00FF);

juce::Image solid (int w, int h, juce::Colour c)
{
    juce::Image image (juce::Image::ARGB, w, h, false);
    image.clear (image.getBounds(), c);
    return image;
}

// A pill picture whose left cap, single middle column and right cap are told apart by colour.
juce::Image markedPill (juce::Colour left, juce::Colour middle, juce::Colour right)
{
    // Columns 0 to 199 take the left colour, 200 the middle and 201 to 399 the right, so a
    // stretched middle that takes more than one column shows a cap's colour.
    auto image = solid (400, 200, left);
    image.clear ({ 200, 0, 1, 200 }, middle);
    image.clear ({ 201, 0, 199, 200 }, right);
    return image;
}

juce::Image blank (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true);
}

int maxAlpha (const juce::Image& image)
{
    int a = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            a = juce::jmax (a, (int) image.getPixelAt (x, y).getAlpha());
    return a;
}

bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    // The tolerance is per channel, alpha included, and absorbs blending and scaling errors; the
    // flat test colours differ from one another by 255 in at least one channel.
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected)
{
    const auto c = image.getPixelAt (x, y);
    if (near (c, expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << c.toDisplayString (true)
                                         << ", expected " << expected.toDisplayString (true);
}

// A look whose control pictures are replaced by flat test patterns.
struct PatternLook : Look
{
    PatternLook()
    {
        // The base constructor has already run, so these assignments replace whatever pictures it
        // set. With knobImage empty, the knob's body adds nothing to the pixel that the glow test
        // reads.
        knobImage = {};
        knobGlowImage = solid (300, 300, magenta);
        wideOffImage = markedPill (red, green, blue);
        wideOnImage = markedPill (blue, red, green);
        circleOffImage = solid (200, 200, red);
        circleOnImage = solid (200, 200, green);
    }
};

//==============================================================================
struct WideCase
{
    // Whether the button carries the wideButton property; without it no pill is expected, however
    // wide the button.
    bool property;
    int width, height;
    bool drawn;
};

class LookWideButton : public ::testing::TestWithParam<WideCase>
{
};

TEST_P (LookWideButton, OnlyButtonsMarkedWideAndMoreThanTwiceAsWideGetAPill)
{
    const auto c = GetParam();
    PatternLook look;
    juce::TextButton button;
    button.setSize (c.width, c.height);
    if (c.property)
        button.getProperties().set ("wideButton", true);

    for (bool highlighted : { false, true })
        for (bool down : { false, true })
        {
            auto image = blank (c.width, c.height);
            juce::Graphics g (image);
            look.drawButtonBackground (g, button, juce::Colours::white, highlighted, down);
            EXPECT_EQ (maxAlpha (image) > 0, c.drawn) << highlighted << down;
        }
}

// The limit is strict: 200 x 100 is exactly twice as wide and gets nothing, while 201 x 100 gets a
// pill. The first case is wide enough at 300 x 100 but lacks the property.
INSTANTIATE_TEST_SUITE_P (Sizes, LookWideButton,
                          ::testing::Values (WideCase { false, 300, 100, false }, WideCase { true, 200, 100, false },
                                             WideCase { true, 150, 100, false }, WideCase { true, 201, 100, true },
                                             WideCase { true, 86, 33, true }));

TEST (LookWideButtonParts, CapsAreSquareAndTheMiddleStretchesOneColumn)
{
    PatternLook look;
    juce::TextButton button;
    button.getProperties().set ("wideButton", true);

    // Width 2H + 1: the middle is one pixel wide and shows only the marked column.
    button.setSize (41, 20);
    auto narrow = blank (41, 20);
    {
        juce::Graphics g (narrow);
        look.drawButtonBackground (g, button, {}, false, false);
    }
    // With H = 20 the left cap covers x 0 to 19, the middle x 20 and the right cap x 21 to 40.
    EXPECT_TRUE (pixelIs (narrow, 20, 10, green));
    EXPECT_TRUE (pixelIs (narrow, 10, 10, red));
    EXPECT_TRUE (pixelIs (narrow, 35, 10, blue));

    button.setSize (100, 20);
    auto wide = blank (100, 20);
    {
        juce::Graphics g (wide);
        look.drawButtonBackground (g, button, {}, false, false);
    }
    // The middle now covers x 20 to 79. Checking both ends catches neighbouring columns bleeding
    // in when the single column is scaled to 60 pixels.
    for (int x = 20; x < 80; ++x)
        EXPECT_TRUE (pixelIs (wide, x, 10, green));
    EXPECT_TRUE (pixelIs (wide, 5, 3, red));
    EXPECT_TRUE (pixelIs (wide, 95, 17, blue));

    // The toggle state picks the other picture.
    button.setToggleState (true, juce::dontSendNotification);
    {
        // Drawn over the earlier result without clearing; the on picture is opaque, so it replaces
        // what was there at the points checked.
        juce::Graphics g (wide);
        look.drawButtonBackground (g, button, {}, false, false);
    }
    EXPECT_TRUE (pixelIs (wide, 50, 10, red));
    EXPECT_TRUE (pixelIs (wide, 5, 10, blue));
}

//==============================================================================
TEST (LookButtonText, CaptionColourFollowsToggleAndHalvesWhenDisabled)
{
    Look look;
    juce::TextButton button ("STONE");
    button.setSize (86, 33);
    button.setLookAndFeel (&look);

    // Reads the button by reference, so a later change of toggle, enablement or height shows in
    // the next call. The image keeps its 86 x 33 size.
    auto draw = [&]
    {
        auto image = blank (86, 33);
        juce::Graphics g (image);
        look.drawButtonText (g, button, false, false);
        return image;
    };

    auto brightest = [] (const juce::Image& image)
    {
        // Glyph edges are anti-aliased and partly transparent, so the most opaque pixel shows the
        // caption colour least diluted. If nothing is drawn the result is transparent black.
        juce::Colour best;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                    best = image.getPixelAt (x, y);
        return best;
    };

    EXPECT_TRUE (near (brightest (draw()), juce::Colour (0xFFAAACB1), 2));
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (near (brightest (draw()), juce::Colour (0xFFFAE670), 2));

    button.setEnabled (false);
    EXPECT_NEAR (maxAlpha (draw()), 128, 2);

    // Too low for a caption: nothing is drawn.
    button.setEnabled (true);
    button.setSize (86, 4);
    EXPECT_EQ (maxAlpha (draw()), 0);
    button.setLookAndFeel (nullptr);
}

//==============================================================================
juce::Image drawImageButton (Look& look, juce::ImageButton& button, juce::Image* icon, float opacity)
{
    auto image = blank (button.getWidth(), button.getHeight());
    juce::Graphics g (image);
    look.drawImageButton (g, icon, 0, 0, button.getWidth(), button.getHeight(), juce::Colours::transparentBlack,
                          opacity, button);
    return image;
}

TEST (LookImageButton, SquareButtonsAreRoundAndOthersArePills)
{
    PatternLook look;
    juce::ImageButton button;

    button.setSize (100, 100);
    EXPECT_TRUE (pixelIs (drawImageButton (look, button, nullptr, 1.0f), 50, 50, red));
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (pixelIs (drawImageButton (look, button, nullptr, 1.0f), 50, 50, green));

    button.setSize (130, 60);
    // The whole pill picture is stretched over the button, toggled on: its left part is blue.
    EXPECT_TRUE (pixelIs (drawImageButton (look, button, nullptr, 1.0f), 20, 30, blue));
}

TEST (LookImageButton, IconFillsTheMiddleFortyPercentAndFadesWhenDisabled)
{
    PatternLook look;
    // Without the background picture, the alpha comes from the icon alone.
    look.circleOffImage = {};
    juce::ImageButton button;
    button.setSize (100, 100);
    auto icon = solid (10, 10, juce::Colours::white);

    auto enabled = drawImageButton (look, button, &icon, 1.0f);
    EXPECT_EQ (enabled.getPixelAt (50, 50).getAlpha(), 255);
    // 40 percent of 100 pixels, centred, spans 30 to 69: (31, 69) is just inside a corner, while
    // 28 and 72 are just outside the edges.
    EXPECT_EQ (enabled.getPixelAt (31, 69).getAlpha(), 255);
    EXPECT_EQ (enabled.getPixelAt (28, 50).getAlpha(), 0);
    EXPECT_EQ (enabled.getPixelAt (50, 72).getAlpha(), 0);

    button.setEnabled (false);
    // Disabling multiplies the opacity by about 0.3: 255 x 0.3 = 76.5, and with opacity 0.5 half
    // of that, 38.
    EXPECT_NEAR (drawImageButton (look, button, &icon, 1.0f).getPixelAt (50, 50).getAlpha(), 77, 3);
    EXPECT_NEAR (drawImageButton (look, button, &icon, 0.5f).getPixelAt (50, 50).getAlpha(), 38, 3);
}

//==============================================================================
TEST (LookRotaryKnob, ValueFrameIsDrawnOnlyUnderAValueBox)
{
    PatternLook look;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 60, 20);
    knob.setBounds (0, 0, 100, 120);

    auto render = [&]
    {
        auto image = blank (100, 140);
        juce::Graphics g (image);
        look.drawRotarySlider (g, 0, 0, 100, 100, 0.5f, juce::MathConstants<float>::pi * 1.2f,
                               juce::MathConstants<float>::pi * 2.8f, knob);
        return image;
    };

    // The frame's fill lies below the rotary area, 2 pixels into the value box.
    EXPECT_GT (render().getPixelAt (50, 110).getAlpha(), 0);

    // drawRotarySlider goes by the slider's text box style as well as its arguments: the same call
    // must now leave rows 100 to 139 untouched.
    knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 60, 20);
    const auto without = render();
    for (int y = 100; y < 140; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ (without.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
}

//==============================================================================
TEST (LookPopupMenu, HighlightedInactiveItemIsFilledAndTickMarksAreNeverDrawn)
{
    Look look;
    const juce::Rectangle<int> area (0, 0, 120, 24);

    auto render = [&] (bool separator, bool active, bool highlighted, bool ticked)
    {
        // One row more than the item's area, as the separator is expected in row 24, just below
        // it.
        auto image = blank (120, 25);
        juce::Graphics g (image);
        look.drawPopupMenuItem (g, area, separator, active, highlighted, ticked, false, "Item", {}, nullptr, nullptr);
        return image;
    };

    const auto highlighted = render (false, false, true, false);
    EXPECT_TRUE (pixelIs (highlighted, 2, 20, juce::Colour (0xFFA08818)));

    const auto plain = render (false, true, false, false);
    const auto ticked = render (false, true, false, true);
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 120; ++x)
            ASSERT_EQ (plain.getPixelAt (x, y), ticked.getPixelAt (x, y)) << x << ", " << y;

    // A separator is one line along the bottom edge and nothing else.
    const auto separator = render (true, true, false, false);
    // Rows 0 to 22 must be empty; row 23 is left out of the check and row 24 must hold the line.
    EXPECT_EQ (maxAlpha (separator.getClippedImage ({ 0, 0, 120, 23 })), 0);
    EXPECT_GT (separator.getPixelAt (60, 24).getAlpha(), 0);
}

//==============================================================================
TEST (LookLabels, EveryLabelTakesThePlainEmbeddedFontAtTheCurrentHeight)
{
    Look look;
    look.labelFontHeight = 11.7f;
    juce::Label label;
    label.setFont (juce::Font ("Serif", 30.0f, juce::Font::bold));

    const auto font = look.getLabelFont (label);
    EXPECT_FLOAT_EQ (font.getHeight(), 11.7f);
    EXPECT_FALSE (font.isBold());
    EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    // getLabelFont also writes the font back into the label, so it is not a pure query.
    EXPECT_EQ (label.getFont(), font);

    look.labelFontHeight = 20.0f;
    EXPECT_FLOAT_EQ (look.getLabelFont (label).getHeight(), 20.0f);
}

TEST (LookDefaults, BecomesTheModuleDefaultWithTheEmbeddedTypeface)
{
    auto embedded = juce::Typeface::createSystemTypefaceFor (BinaryData::SpartanMedium_ttf,
                                                             (size_t) BinaryData::SpartanMedium_ttfSize);
    ASSERT_NE (embedded, nullptr);
    {
        Look look;
        // The constructor alone installs the look as the default; nothing here calls
        // setDefaultLookAndFeel.
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &look);

        const juce::Font font (juce::FontOptions ({}, 14.0f, juce::Font::plain));
        // A font finds its typeface through the default look, so this holds for fonts made
        // anywhere while the look is alive.
        EXPECT_EQ (font.getTypefacePtr()->getName(), embedded->getName());

        juce::Slider knob;
        std::unique_ptr<juce::Label> box (look.createSliderTextBox (knob));
        EXPECT_EQ (box->findColour (juce::Label::textColourId), juce::Colour (0xFF969798));
        EXPECT_FLOAT_EQ (box->getMinimumHorizontalScale(), 0.7f);
        EXPECT_TRUE (look.findColour (juce::Slider::textBoxOutlineColourId).isTransparent());
    }
    // The framework falls back to its own default once the look is gone.
    EXPECT_NE (dynamic_cast<juce::LookAndFeel_V4*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

//==============================================================================
// A window on the desktop that holds one control, so the mouse can be moved over it.
class HoverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORLEN_NEEDS_DISPLAY();
        vorlen::testing::ignoreXErrors();
        window = std::make_unique<juce::Component>();
        // Controls added to the window find the look through their parent, so the tests need not
        // set it on them.
        window->setLookAndFeel (&look);
        window->setSize (300, 300);
        // Creates the native peer that moveMouse sends its events to.
        window->addToDesktop (0);
        window->setVisible (true);
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp stopped early, in which case window is still
        // null.
        if (window != nullptr)
            window->setLookAndFeel (nullptr);
    }

    void moveMouse (juce::Point<float> positionInWindow)
    {
        static juce::int64 time = 0;
        // Keeps event times rising from call to call: two moves in the same millisecond t get t
        // and t + 100. The static carries over between the tests of one process.
        time = juce::jmax (time + 100, juce::Time::currentTimeMillis());
        window->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, positionInWindow, {},
                                             juce::MouseInputSource::defaultPressure, 0.0f, time);
    }

    // The snapshot uses the component's own coordinates and stays transparent where nothing is
    // drawn.
    juce::Image paint (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds()); }

    // Declared before window so that it is destroyed after it; the window refers to the look
    // without owning it.
    PatternLook look;
    std::unique_ptr<juce::Component> window;
};

TEST_F (HoverTest, KnobTurnsGoldUnderTheMouseAndRevertsAfterwards)
{
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 60, 20);
    knob.setBounds (50, 50, 100, 120);
    window->addAndMakeVisible (knob);

    // The knob starts at (50, 50) in the window, so this is its own (50, 50). The pixel checked
    // below is in knob coordinates.
    moveMouse ({ 100.0f, 100.0f });
    auto hot = paint (knob);
    EXPECT_TRUE (pixelIs (hot, 30, 30, magenta)) << "glow over the knob";
    EXPECT_EQ (knob.findColour (juce::Slider::textBoxTextColourId), juce::Colour (0xFFFAE670));
    EXPECT_EQ (valueBoxOf (knob)->findColour (juce::Label::textColourId), juce::Colour (0xFFFAE670));

    moveMouse ({ 280.0f, 280.0f });
    auto cold = paint (knob);
    EXPECT_EQ (cold.getPixelAt (30, 30).getAlpha(), 0) << "no glow";
    EXPECT_EQ (knob.findColour (juce::Slider::textBoxTextColourId), juce::Colour (0xFF969798));
    EXPECT_EQ (valueBoxOf (knob)->findColour (juce::Label::textColourId), juce::Colour (0xFF969798));

    // Disabled: the mouse over it changes nothing.
    knob.setEnabled (false);
    moveMouse ({ 100.0f, 100.0f });
    auto disabled = paint (knob);
    EXPECT_EQ (disabled.getPixelAt (30, 30).getAlpha(), 0);
    EXPECT_EQ (knob.findColour (juce::Slider::textBoxTextColourId), juce::Colour (0xFF969798));
}

TEST_F (HoverTest, PointerIsGoldOnlyWhileHoveredAndEnabled)
{
    // The magenta glow would otherwise cover the pointer while hovered.
    look.knobGlowImage = {};
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setRange (0.0, 1.0);
    knob.setValue (0.5);
    knob.setBounds (0, 0, 100, 100);
    window->addAndMakeVisible (knob);

    // At the middle of the travel the pointer stands straight up from the centre.
    const int px = 50, py = 25;
    EXPECT_TRUE (pixelIs (paint (knob), px, py, juce::Colour (0xFFD2D3D3)));
    moveMouse ({ 50.0f, 50.0f });
    EXPECT_TRUE (pixelIs (paint (knob), px, py, juce::Colour (0xFFEECC30)));
    // The mouse has not moved away: disabling alone must bring the normal colour back.
    knob.setEnabled (false);
    EXPECT_TRUE (pixelIs (paint (knob), px, py, juce::Colour (0xFFD2D3D3)));
}

struct HighlightCase
{
    int width, height;
    int x, y;
    bool covered;
};

// HoverTest already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class ImageButtonHover : public HoverTest, public ::testing::WithParamInterface<HighlightCase>
{
};

TEST_P (ImageButtonHover, HighlightShapeFollowsTheButtonsProportions)
{
    const auto c = GetParam();
    // Empty pictures and a transparent icon leave the highlight as the one source of alpha.
    look.circleOffImage = {};
    look.wideOffImage = {};
    juce::ImageButton button;
    const auto icon = blank (10, 10);
    button.setImages (false, true, true, icon, 1.0f, {}, {}, 1.0f, {}, icon, 1.0f, {});
    button.setBounds (0, 0, c.width, c.height);
    window->addAndMakeVisible (button);

    EXPECT_EQ (paint (button).getPixelAt (c.x, c.y).getAlpha(), 0) << "not hovered";
    moveMouse ({ 0.5f * (float) c.width, 0.5f * (float) c.height });
    EXPECT_EQ (paint (button).getPixelAt (c.x, c.y).getAlpha() > 0, c.covered);
    button.setEnabled (false);
    EXPECT_EQ (paint (button).getPixelAt (c.x, c.y).getAlpha(), 0) << "disabled";
}

// Insets at the sides go by the width: 10 % of 100 is 10, so y 12 is covered and y 8 is not; 5 %
// of 100 is 5, between x 3 and x 6; 3 % of 130 is 3.9, just short of x 4. The last case looks
// above the wide pill: row 7 is clear, so top and bottom are inset by more than 3 % of 60, which
// is 1.8.
INSTANTIATE_TEST_SUITE_P (Shapes, ImageButtonHover,
                          ::testing::Values (HighlightCase { 100, 100, 50, 12, true }, // round: inset 10 %
                                             HighlightCase { 100, 100, 50, 8, false },
                                             HighlightCase { 100, 60, 6, 30, true }, // narrow pill: inset 5 %
                                             HighlightCase { 100, 60, 3, 30, false },
                                             HighlightCase { 130, 60, 4, 30, true }, // wide pill: inset 3 %
                                             HighlightCase { 130, 60, 65, 7, false }));
} // namespace
