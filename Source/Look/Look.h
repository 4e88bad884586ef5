/*
 * Declares the look-and-feel object that replaces LookAndFeel_V4's drawing for the plug-in's
 * controls; what it does not override stays as V4 draws it. Constructing it fills the colour table
 * and the images, and the framework then calls the overrides as components paint. The editor feeds
 * it one changing value, the label font height, while the colours used directly are fixed at
 * compile time.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vorlen
{
// The plug-in's dark grey and gold look: knobs, pill and round buttons, value
// boxes, captions and popup menus drawn from the embedded pictures and typeface.
class Look : public juce::LookAndFeel_V4
{
public:
    // Also installs this object as the framework's default look. The framework does not own it, so
    // its owner must keep it alive while components use it.
    Look();

    // Button::LookAndFeelMethods
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // ImageButton::LookAndFeelMethods
    void drawImageButton (juce::Graphics&, juce::Image*, int imageX, int imageY, int imageW, int imageH,
                          const juce::Colour& overlayColour, float imageOpacity, juce::ImageButton&) override;

    // PopupMenu::LookAndFeelMethods
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    // The area is expected to start at 0, 0.
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;

    // Label::LookAndFeelMethods
    juce::Font getLabelFont (juce::Label&) override;

    // Slider::LookAndFeelMethods
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;
    // The caller, the slider, owns the returned label.
    juce::Label* createSliderTextBox (juce::Slider&) override;

    // Colours the drawing uses directly.
    static constexpr juce::uint32 pointerHoverColour = 0xFFEECC30;
    static constexpr juce::uint32 pointerColour = 0xFFD2D3D3;
    // The value text and the pointer switch to their hover colours together, in drawRotarySlider.
    static constexpr juce::uint32 valueHoverColour = 0xFFFAE670;
    static constexpr juce::uint32 valueColour = 0xFF969798;
    // Alpha 0x21 is about 13 %, a faint tint over whatever lies behind.
    static constexpr juce::uint32 frameHoverOutlineColour = 0x21EECC30;
    static constexpr juce::uint32 frameOutlineColour = 0x4C000000;
    // About 40 % opaque, so the outline beneath stays visible.
    static constexpr juce::uint32 frameFillColour = 0x66121213;
    // A 20 % veil; a higher alpha would hide the icon under it.
    static constexpr juce::uint32 imageButtonHoverColour = 0x33E6E6E6;
    static constexpr juce::uint32 menuSeparatorColour = 0x99E6E6E6;
    static constexpr juce::uint32 menuItemHairlineColour = 0x4CE6E6E6;

    // Filled once by the constructor and only read while painting.
    juce::Image knobImage;
    juce::Image knobGlowImage;
    // The wide pair serves both text buttons and image buttons that are not square.
    juce::Image wideOffImage;
    juce::Image wideOnImage;
    juce::Image circleOffImage;
    juce::Image circleOnImage;

    // Set by the editor's layout on every resize; every label takes it on its next paint.
    float labelFontHeight = 16.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Look)
};
} // namespace vorlen
