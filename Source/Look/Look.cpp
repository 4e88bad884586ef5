/*
 * Paints the plug-in's controls from embedded pictures, a colour table and an embedded typeface.
 * The constructor loads these once and makes the object the framework's default look; the
 * framework then calls the draw methods while painting, and they use the stored images and look
 * menu and caption colours up by id. Two methods also write to the component they are given:
 * drawRotarySlider sets the value text colour, and getLabelFont sets the label's font, so hover
 * and the layout's font height reach child boxes and captions.
 */
#include "Look/Look.h"

#include "Juce8Compat.h"

#include <BinaryData.h>

namespace vorlen
{
namespace
{
// Still true while a drag that began on the component has moved outside it, so a knob stays lit
// until release. A disabled component does not light up.
bool isHoveredAndEnabled (const juce::Component& c)
{
    return c.isMouseOverOrDragging() && c.isEnabled();
}

// No typeface name is given, so the font resolves to the default sans-serif, which the constructor
// points at the embedded typeface.
juce::Font defaultFont (float height, int style)
{
    return juce::Font (juce::FontOptions ({}, height, style));
}
} // namespace

Look::Look()
{
    // If the typeface cannot be created, the platform's default sans-serif stays in use and
    // drawing still works.
    if (auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::SpartanMedium_ttf,
                                                                 (size_t) BinaryData::SpartanMedium_ttfSize))
        setDefaultSansSerifTypeface (typeface);

    // Menus, alerts and tooltips the framework opens by itself should match the window.
    juce::LookAndFeel::setDefaultLookAndFeel (this);

    using namespace juce;
    // Values are ARGB with alpha in the top byte: 0xD9 for the menu background is 217 of 255,
    // about 85 % opaque. The slider's text box outline is fully transparent because
    // drawRotarySlider draws its own frame there.
    const std::pair<int, uint32> palette[] = {
        { Label::textColourId, 0xFFD2D3D3 },
        { PopupMenu::textColourId, 0xFFD2D3D3 },
        { PopupMenu::headerTextColourId, 0xFFEECC30 },
        { PopupMenu::backgroundColourId, 0xD91A1A1A },
        { PopupMenu::highlightedTextColourId, 0xFFFAFBFB },
        { PopupMenu::highlightedBackgroundColourId, 0xFFA08818 },
        { ProgressBar::backgroundColourId, 0xFFEECC30 },
        { ProgressBar::foregroundColourId, 0xFFFAFBFB },
        { AlertWindow::backgroundColourId, 0xFF414242 },
        { AlertWindow::textColourId, 0xFFFAFBFB },
        { AlertWindow::outlineColourId, 0xFFFAFBFB },
        { TextButton::buttonColourId, 0xFFFAFBFB },
        { TextButton::buttonOnColourId, 0xFF705E0A },
        { TextButton::textColourOffId, 0xFFAAACB1 },
        { TextButton::textColourOnId, 0xFFFAE670 },
        { ComboBox::outlineColourId, 0xFFE6E7E7 },
        { ScrollBar::backgroundColourId, 0xFFEECC30 },
        { ScrollBar::thumbColourId, 0xFFFAFBFB },
        { ScrollBar::trackColourId, 0xFFEECC30 },
        { TextEditor::backgroundColourId, 0xFF323333 },
        { TextEditor::textColourId, 0xFFFAFBFB },
        { TextEditor::highlightColourId, 0xFFEECC30 },
        { TextEditor::outlineColourId, 0xFFD2D3D3 },
        { TextEditor::focusedOutlineColourId, 0xFF685A0E },
        { TextEditor::shadowColourId, 0xFF282929 },
        { ListBox::backgroundColourId, 0xFF282929 },
        { ListBox::outlineColourId, 0xFFFAFBFB },
        { TableHeaderComponent::textColourId, 0xFFFAFBFB },
        { TableHeaderComponent::backgroundColourId, 0xFF282929 },
        { TableHeaderComponent::outlineColourId, 0xFF282929 },
        { TableHeaderComponent::highlightColourId, 0xFF282929 },
        { FileChooserDialogBox::titleTextColourId, 0xFFFAFBFB },
        { TooltipWindow::backgroundColourId, 0xFF282929 },
        { FileBrowserComponent::currentPathBoxTextColourId, 0xFFFAFBFB },
        { FileBrowserComponent::currentPathBoxArrowColourId, 0xFFFAFBFB },
        { FileBrowserComponent::filenameBoxBackgroundColourId, 0xFF282929 },
        { FileBrowserComponent::filenameBoxTextColourId, 0xFFFAFBFB },
        { Slider::textBoxOutlineColourId, 0x00000000 },
    };
    // Ids missing from the table keep the colours LookAndFeel_V4 gave them.
    for (const auto& [id, argb] : palette)
        setColour (id, Colour (argb));

    // ImageCache hands out shared, reference-counted images, so a second Look does not need to
    // decode the same picture while it is cached. Holding them as members keeps them from being
    // dropped between paints.
    knobImage = ImageCache::getFromMemory (BinaryData::knob_png, BinaryData::knob_pngSize);
    knobGlowImage = ImageCache::getFromMemory (BinaryData::knob_glow_png, BinaryData::knob_glow_pngSize);
    wideOffImage = ImageCache::getFromMemory (BinaryData::button_wide_off_png, BinaryData::button_wide_off_pngSize);
    wideOnImage = ImageCache::getFromMemory (BinaryData::button_wide_on_png, BinaryData::button_wide_on_pngSize);
    circleOffImage = ImageCache::getFromMemory (BinaryData::button_circle_off_png, BinaryData::button_circle_off_pngSize);
    circleOnImage = ImageCache::getFromMemory (BinaryData::button_circle_on_png, BinaryData::button_circle_on_pngSize);
}

//==============================================================================
void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    // A picture is painted only for buttons that carry a true "wideButton" property; without the
    // property the lookup converts to false. Such buttons show just their caption from
    // drawButtonText.
    const int w = button.getWidth();
    const int h = button.getHeight();
    // The width must exceed two square caps: 100 by 40 passes, 80 by 40 does not, as no middle
    // would be left.
    const bool wide = (bool) button.getProperties()["wideButton"] && w > 2 * h;
    if (! wide)
        return;

    const auto& image = button.getToggleState() ? wideOnImage : wideOffImage;
    const int iw = image.getWidth();
    const int ih = image.getHeight();

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // Two square end caps and the single column between them, stretched.
    g.drawImage (image, 0, 0, h, h, 0, 0, ih, ih);
    // The caps scale from picture height to button height, which keeps the round ends undistorted
    // at any width.
    g.drawImage (image, w - h, 0, h, h, iw - ih, 0, ih, ih);
    // With a 121 by 60 picture on a 140 by 40 button, the caps cover x 0 to 40 and 100 to 140, and
    // picture column 60 fills the 60 pixels between. jmax keeps the source at least one column
    // wide.
    g.drawImage (image, h, 0, w - 2 * h, h, ih, 0, juce::jmax (1, iw - 2 * ih), ih);
}

void Look::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const int w = button.getWidth();
    const int h = button.getHeight();

    // The caption scales with the button: a height of 40 gives a font height of 14.4.
    g.setFont (defaultFont ((float) h * 0.36f, juce::Font::plain));
    g.setColour (button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                            : juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f));

    // One tenth of the height, rounded; a height of 4 or less gives 0.
    const int yIndent = juce::roundToInt ((double) h * 0.1);
    // Too small a button for a caption: the indents below would divide by zero.
    if (yIndent <= 0)
        return;

    // Integer arithmetic throughout. At 120 by 40, cornerSize is 20 and yIndent 4, so a free side
    // is indented by 5 and a side joined to a neighbour by 20 / 8 = 2, leaving 110 for the text
    // between two free sides.
    const int cornerSize = juce::jmin (w, h) / 2;
    const int leftIndent = cornerSize / (button.isConnectedOnLeft() ? 2 * yIndent : yIndent);
    const int rightIndent = cornerSize / (button.isConnectedOnRight() ? 2 * yIndent : yIndent);
    const int textWidth = w - leftIndent - rightIndent;

    // The caption may wrap to two lines and be squeezed to half its width before it is cut short.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent + 1, textWidth, h - 2 * yIndent,
                          juce::Justification::centred, 2, 0.5f);
}

//==============================================================================
void Look::drawImageButton (juce::Graphics& g, juce::Image* image, int imageX, int imageY, int imageW, int imageH,
                            const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton& button)
{
    const int w = button.getWidth();
    const int h = button.getHeight();
    const bool on = button.getToggleState();

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    // Shape alone picks the picture: an exactly square button is round, anything else takes the
    // wide one. Here the whole picture is stretched, without separate end caps.
    const auto& background = w == h ? (on ? circleOnImage : circleOffImage)
                                     : (on ? wideOnImage : wideOffImage);
    g.drawImage (background, 0, 0, w, h, 0, 0, background.getWidth(), background.getHeight());

    // Dims the icon pass only; the background is already painted.
    if (! button.isEnabled())
        imageOpacity *= 0.3f;

    // Scaling works about the origin, so the shift afterwards is what centres the icon. On a 50 by
    // 50 button with the image area covering the face, the icon shrinks to 20 and moves by 15,
    // spanning 15 to 35.
    if (image != nullptr && image->isValid())
    {
        // The icon sits on the middle 40 % of the button's face.
        const auto transform = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                                   .getTransformToFit (image->getBounds().toFloat(),
                                                       juce::Rectangle<int> (imageX, imageY, imageW, imageH).toFloat())
                                   .scaled (0.4f)
                                   .translated (0.3f * (float) w, 0.3f * (float) h);

        // An opaque overlay would cover the picture completely, so its own colours are drawn only
        // when something of them can show through.
        if (! overlayColour.isOpaque())
        {
            g.setOpacity (imageOpacity);
            g.drawImageTransformed (*image, transform, false);
        }

        // The last argument makes the picture's alpha a mask filled with the overlay colour. A
        // translucent overlay therefore tints the icon drawn just before.
        if (! overlayColour.isTransparent())
        {
            g.setColour (overlayColour);
            g.drawImageTransformed (*image, transform, true);
        }
    }

    // Painted last, so the translucent veil brightens background and icon together.
    if (isHoveredAndEnabled (button))
    {
        // The insets follow the three button shapes: round, about twice as wide as high, and
        // longer. At height 40 the middle case ends below a width of 83.
        const double W = w, H = h;
        juce::Rectangle<double> r;
        if (w == h)
            r = { 0.1 * W, 0.1 * H, 0.8 * W, 0.8 * H };
        else if (w < 2 * h + 3)
            r = { 0.05 * W, 0.15 * H, 0.9 * W, 0.7 * H };
        else
            r = { 0.03 * W, 0.15 * H, 0.94 * W, 0.7 * H };

        g.setColour (juce::Colour (imageButtonHoverColour));
        // The corner radius is larger than half the veil's height, and the framework limits it to
        // half, so a square becomes a circle and the others become pills.
        g.fillRoundedRectangle (r.toFloat(), (float) (0.5 * H));
    }
}

//==============================================================================
void Look::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    // The corners outside the 6 pixel radius are left unpainted.
    g.setColour (findColour (juce::PopupMenu::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 6.0f);
}

void Look::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                              bool isSeparator, bool isActive, bool isHighlighted, bool, bool hasSubMenu,
                              const juce::String& text, const juce::String& shortcutKeyText,
                              const juce::Drawable*, const juce::Colour* textColour)
{
    // The lines below start from 0, 0 and use only the size of the area, so the item's area has to
    // begin at the origin.
    const auto w = (float) area.getWidth();
    const auto h = (float) area.getHeight();

    if (isSeparator)
    {
        g.setColour (juce::Colour (menuSeparatorColour));
        g.drawLine (0.0f, h, w, h);
        return;
    }

    // A short line over the middle fifth of the top edge: x 80 to 120 in an item 200 wide. It
    // comes before the highlight, whose fill then covers it.
    g.setColour (juce::Colour (menuItemHairlineColour));
    g.drawLine (0.4f * w, 0.0f, 0.6f * w, 0.0f);

    // A colour set on the item replaces the look's text colour, but the highlight colour replaces
    // both.
    auto colour = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);
    if (isHighlighted)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (area);
        colour = findColour (juce::PopupMenu::highlightedTextColourId);
    }

    // The order matters: setColour would reset the opacity. Arrow and text both use this fill, so
    // an inactive item fades as a whole.
    g.setColour (colour);
    if (! isActive)
        g.setOpacity (0.3f);

    auto font = getPopupMenuFont();
    // The text height follows the row, not the menu font: a row of 25 gives 16.
    font.setHeight (h * 0.64f);
    font.setBold (false);
    g.setFont (font);

    auto textArea = area;
    if (hasSubMenu)
    {
        // The arrow strip is cut off before the text is laid out, so the text centres in what
        // remains. With an ascent of 20, a is 12: a strip 12 wide holding a triangle 12 high and
        // 7.2 wide.
        const auto a = 0.6f * getPopupMenuFont().getAscent();
        const auto arrow = textArea.removeFromRight (juce::jmin ((int) a, textArea.getWidth()));
        const auto x = (float) arrow.getX();
        const auto cy = (float) (textArea.getY() + textArea.getHeight() / 2);

        juce::Path triangle;
        triangle.addTriangle (x, cy - 0.5f * a, x, cy + 0.5f * a, x + 0.6f * a, cy);
        g.fillPath (triangle);
    }

    g.drawFittedText (text, textArea, juce::Justification::centred, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto small = font;
        small.setHeight (font.getHeight() * 0.75f);
        small.setHorizontalScale (0.95f);
        g.setFont (small);
        g.drawText (shortcutKeyText, textArea, juce::Justification::centred, true);
    }
}

void Look::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                       const juce::String& sectionName)
{
    // Headers keep the menu font's own height instead of scaling with the row.
    g.setFont (getPopupMenuFont().boldened());
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    g.drawFittedText (sectionName, area, juce::Justification::centred, 1);
}

//==============================================================================
juce::Font Look::getLabelFont (juce::Label& label)
{
    // The label repaints only when this actually changes its font.
    label.setFont (defaultFont (labelFontHeight, juce::Font::plain));
    // The shared height overwrites a font set on a single label, so such a font does not outlast
    // the label's next paint.
    return label.getFont();
}

//==============================================================================
void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                             float sliderPos, float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // Distance from the centre to the pointer's outer end, less one pixel. An area of 100 by 80
    // gives 40 - 22 = 18; it stays positive while the height is above roughly 0.44 of the width.
    const float r = (float) juce::jmin (width / 2, height / 2) - 0.22f * (float) width;
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const float centreX = 0.5f * (float) width + (float) x;
    const float centreY = 0.5f * (float) height + (float) y;
    const bool hot = isHoveredAndEnabled (slider);

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    // The knob picture is square and reaches 0.1 of its side above the rotary area.
    const int knobTop = (int) (-0.1 * width);
    // The picture's centre lies 0.4 of the width down, so it meets the pointer's centre, to within
    // a pixel, when the area starts at 0, 0 and is 0.8 as high as wide.
    g.drawImage (knobImage, 0, knobTop, width, width, 0, 0, knobImage.getWidth(), knobImage.getHeight());

    // The bar is built upright around the origin, where angle 0 points up, then rotated and only
    // then moved; moving first would swing it round the component's corner. With r = 18 it runs
    // from 19 to 8.1 above the centre.
    juce::Path pointer;
    pointer.addRectangle (-2.0f, -r - 1.0f, 4.0f, 0.55f * r + 1.0f);
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (centreX, centreY - 1.0f));
    g.setColour (juce::Colour (hot ? pointerHoverColour : pointerColour));
    g.fillPath (pointer);

    // The glow goes over knob and pointer in the same rectangle, so both pictures need the same
    // framing.
    if (hot)
        g.drawImage (knobGlowImage, 0, knobTop, width, width, 0, 0, knobGlowImage.getWidth(), knobGlowImage.getHeight());

    // A changed colour makes the slider rebuild its value box, so the value text follows the hover.
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (hot ? valueHoverColour : valueColour));

    if (slider.getTextBoxPosition() == juce::Slider::NoTextBox)
        return;

    // The frame assumes a value box directly below the rotary area. With height 80 and a box 60 by
    // 24, the outline spans y 83 to 101. The box is a child component and paints later, so its
    // text lands on top.
    const double boxW = slider.getTextBoxWidth();
    const double boxH = slider.getTextBoxHeight();
    const double cx = 0.5 * slider.getWidth() + x;
    const float corner = 0.05f * (float) height;

    g.setColour (juce::Colour (hot ? frameHoverOutlineColour : frameOutlineColour));
    g.drawRoundedRectangle (juce::Rectangle<double> (cx - 0.5 * boxW, height + 3.0, boxW, boxH - 6.0).toFloat(),
                            corner, 2.0f);
    // The fill lies one pixel up and left of the outline and is translucent, so the outline shows
    // through where they overlap.
    g.setColour (juce::Colour (frameFillColour));
    g.fillRoundedRectangle (juce::Rectangle<double> (cx - 0.5 * boxW - 1.0, height + 2.0, boxW - 1.0, boxH - 6.0).toFloat(),
                            corner);
}

juce::Label* Look::createSliderTextBox (juce::Slider& slider)
{
    // Calls the V2 version directly, bypassing V4's override. The slider takes ownership of the
    // returned label.
    auto* box = juce::LookAndFeel_V2::createSliderTextBox (slider);
    // A box can be created before the slider's first paint has chosen a text colour, so the choice
    // is made here as well.
    box->setColour (juce::Label::textColourId, juce::Colour (slider.isMouseOverOrDragging() ? valueHoverColour : valueColour));
    // Long values are squeezed to 70 % of their width before being shortened.
    box->setMinimumHorizontalScale (0.7f);
    return box;
}
} // namespace vorlen
