/*
 * Builds the plug-in window, ties its controls to the processor's parameters, lays them out in
 * proportion to the window and paints what lies behind them. Attachments carry values between the
 * knobs or the on/off button and their parameters, while a model button writes its parameter
 * directly. A 50 ms timer polls the model and sync parameters, so changes made outside the window
 * show up here too. Layout computes the gradients and rectangles that painting reads, then runs
 * the painting once into an image for the phase screen, so it has to set those values before that
 * call.
 */
#include "Editor/VorlenEditor.h"

#include "Juce8Compat.h"
#include "Processor/VorlenProcessor.h"

#include <BinaryData.h>

#include <cmath>

namespace vorlen
{
namespace
{
constexpr juce::uint32 versionTextColour = 0xFF969798;
constexpr juce::uint32 speedCaptionColour = 0xFFD2D3D3;
constexpr juce::uint32 syncCaptionColour = 0xFFFAE670;
// The visible part of the logo is this high relative to the on/off button.
constexpr float logoHeightRatio = 0.732f;

// Data that can't be decoded gives an invalid image, not an error, so code that measures or draws
// the result has to allow for that.
juce::Image decode (const void* data, int size)
{
    return juce::ImageFileFormat::loadFrom (data, (size_t) size);
}

// The smallest rectangle holding every pixel that is more than faintly visible.
juce::Rectangle<int> visibleBounds (const juce::Image& image)
{
    // The empty rectangle has height 0, which resized and paint test before they divide by it.
    if (! image.isValid())
        return {};

    // The edges start inside out, so the first visible pixel sets all four of them. If none is
    // found, right is still -1.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (pixels.getPixelColour (x, y).getAlpha() > 40)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }

    // With no pixel above the alpha limit the whole image counts, which keeps the height above
    // zero for a valid image.
    if (right < 0)
        return image.getBounds();
    // right and bottom are the last visible pixels themselves, hence the + 1: columns 10 to 19
    // make a width of 10.
    return { left, top, right - left + 1, bottom - top + 1 };
}

// The raw value is a float even for a switch, so anything above 0.5 counts as on. An id with no
// parameter reads as off.
bool isOn (juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    const auto* raw = parameters.getRawParameterValue (id);
    return raw != nullptr && raw->load() > 0.5f;
}

// Sets a parameter from the window the way the host expects a user action: inside a gesture.
void setInGesture (juce::RangedAudioParameter& parameter, float normalisedValue)
{
    // The begin and end calls must stay paired around the change: a host uses them to tell where a
    // user's edit starts and stops, for instance while recording automation.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

// Both conversions pass the value through unchanged, so knob travel equals the parameter value.
// The third function does the snapping, in steps of 1/16: division index 8 lands on 0.5.
juce::NormalisableRange<double> syncedSpeedRange()
{
    // The knob and "Speed" share one 0..1 value; in synced mode the knob snaps to a division.
    return { 0.0, 1.0,
             [] (double, double, double proportion) { return proportion; },
             [] (double, double, double value) { return value; },
             [] (double, double, double value) { return divisionIndex (value) * 0.0625; } };
}
} // namespace

VorlenEditor::VorlenEditor (VorlenProcessor& p, juce::AudioProcessorValueTreeState&)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      screenBackdrop (decode (BinaryData::screen_stone_0_png, BinaryData::screen_stone_0_pngSize)),
      phaseScreen (p)
{
    auto& parameters = audioProcessor.parameters;

    // Set before the children are added, so that they inherit this look from the start.
    setLookAndFeel (&look);

    // The cache can share one decoded texture between open windows, whereas decode makes a fresh
    // image for each call.
    textureImage = juce::ImageCache::getFromMemory (BinaryData::panel_texture_jpg, BinaryData::panel_texture_jpgSize);
    logoImage = decode (BinaryData::logo_png, BinaryData::logo_pngSize);
    logoBounds = visibleBounds (logoImage);

    versionLabel.setText (JucePlugin_VersionString, juce::dontSendNotification);
    versionLabel.setJustificationType (juce::Justification::centredLeft);
    versionLabel.setColour (juce::Label::textColourId, juce::Colour (versionTextColour));
    versionLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (versionLabel);

    const auto powerOff = decode (BinaryData::power_off_png, BinaryData::power_off_pngSize);
    const auto powerOn = decode (BinaryData::power_on_png, BinaryData::power_on_pngSize);
    // An ImageButton shows its down image while it is toggled on, so the "on" picture goes in that
    // slot. The empty middle image falls back to the normal one, and the final 0 makes the whole
    // rectangle clickable, transparent pixels included.
    onButton.setImages (false, true, true,
                        powerOff, 1.0f, {},
                        {}, 1.0f, {},
                        powerOn, 1.0f, {},
                        0.0f);
    addAndMakeVisible (onButton);
    // A click has to flip the toggle state, because that state is what the attachment writes to
    // the parameter.
    onButton.setClickingTogglesState (true);
    onAttachment = std::make_unique<ButtonAttachment> (parameters, ParamID::on, onButton);

    for (int i = 0; i < (int) modelButtons.size(); ++i)
    {
        auto& button = modelButtons[(size_t) i];
        button.setButtonText (modelNames()[i]);
        button.getProperties().set ("wideButton", true);
        // The click changes the parameter and leaves the button's highlight alone. timerCallback
        // reads the parameter back and lights the button, so a click and a change from the host
        // take the same path.
        button.onClick = [this, i]
        {
            if (auto* model = audioProcessor.parameters.getParameter (ParamID::model))
                setInGesture (*model, model->convertTo0to1 ((float) i));
        };
        addAndMakeVisible (button);
    }

    setupSlider (speedSlider, " Hz");
    setupLabel (speedLabel, "SPEED", speedSlider);
    setupSlider (depthSlider, " %");
    setupLabel (depthLabel, "DEPTH", depthSlider);
    setupSlider (colourSlider, " %");
    setupLabel (colourLabel, "COLOR", colourSlider);
    setupSlider (spreadSlider, " %");
    setupLabel (spreadLabel, "SPREAD", spreadSlider);

    // An attachment installs its own range and text functions on the slider, so the custom ones
    // below must come after it. The attachments are also declared after the sliders in the class,
    // so they are destroyed first and can still detach from them.
    speedAttachment = std::make_unique<SliderAttachment> (parameters, ParamID::speed, speedSlider);
    depthAttachment = std::make_unique<SliderAttachment> (parameters, ParamID::depth, depthSlider);
    colourAttachment = std::make_unique<SliderAttachment> (parameters, ParamID::colour, colourSlider);
    spreadAttachment = std::make_unique<SliderAttachment> (parameters, ParamID::spread, spreadSlider);

    for (auto* s : { &speedSlider, &depthSlider, &colourSlider })
        s->setNumDecimalPlacesToDisplay (0);

    // Values are fractions shown as whole percents: 0.374 reads "37", and the text "37" converts
    // back to 0.37.
    spreadSlider.textFromValueFunction = [] (double v) { return juce::String (juce::roundToInt (v * 100.0)); };
    spreadSlider.valueFromTextFunction = [] (const juce::String& text) { return text.getDoubleValue() * 0.01; };
    for (auto* s : { &depthSlider, &colourSlider })
    {
        s->textFromValueFunction = spreadSlider.textFromValueFunction;
        s->valueFromTextFunction = spreadSlider.valueFromTextFunction;
    }
    // Replacing the text function doesn't redraw the value box, which still holds the attachment's
    // text.
    for (auto* s : { &spreadSlider, &depthSlider, &colourSlider })
        s->updateText();

    // Double-clicking the speed knob toggles tempo sync.
    speedSlider.addMouseListener (this, true);

    syncShown = isOn (parameters, ParamID::sync);
    // Has to follow the speed attachment, which would otherwise replace the range and text
    // functions set here.
    updateSpeedForSync();

    addAndMakeVisible (phaseScreen);

    // paint fills the whole window, so nothing behind it needs drawing. Unclipped painting saves
    // setting up a clip region but relies on paint staying within the window.
    setOpaque (true);
    setPaintingIsUnclipped (true);

    setResizable (true, false);
    getConstrainer()->setFixedAspectRatio ((double) (900.0f / 350.0f));
    const int width = audioProcessor.editorWidth.load (std::memory_order_relaxed);
    // The first setSize runs resized, which lays out the children and paints the snapshot, so
    // images, labels and knobs must be ready by now. The height follows from the stored width: 900
    // gives 350.
    setSize (width, width * 350 / 900);
    setResizeLimits (450, 175, 1800, 700);

    startTimer (50);
    // Called once by hand so the current model's button is lit before the first tick.
    timerCallback();
}

VorlenEditor::~VorlenEditor()
{
    // The base class outlives the members, so it must let go of look before look is destroyed.
    setLookAndFeel (nullptr);
}

//==============================================================================
void VorlenEditor::setupSlider (juce::Slider& slider, const juce::String& suffix)
{
    addAndMakeVisible (slider);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextValueSuffix (suffix);
    // A provisional size; resized replaces it with one scaled to the window.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 15);
    slider.setTextBoxIsEditable (true);
}

void VorlenEditor::setupLabel (juce::Label& label, const juce::String& text, juce::Component& knob)
{
    addAndMakeVisible (label);
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    // The label sits above its knob and moves with it. resized relies on this when it reads a
    // label's position straight after placing the knob.
    label.attachToComponent (&knob, false);
}

//==============================================================================
void VorlenEditor::updateSpeedForSync()
{
    // Switches the speed knob between note divisions and a free rate. syncShown records which mode
    // is on display, so the timer calls this again only after the parameter has moved away from
    // it. A missing parameter counts as free mode.
    const auto* raw = audioProcessor.parameters.getRawParameterValue (ParamID::sync);
    const float x = raw != nullptr ? raw->load() : 0.0f;
    syncShown = x > 0.5f;

    if (syncShown)
    {
        speedSlider.setNormalisableRange (syncedSpeedRange());
        speedSlider.textFromValueFunction = [] (double v) { return juce::String (syncDivisions[(size_t) divisionIndex (v)].name); };
        speedSlider.valueFromTextFunction = [] (const juce::String& text)
        {
            const auto wanted = text.trim();
            // Names match regardless of case, and the index becomes a knob value in sixteenths:
            // index 3 gives 0.1875.
            for (size_t i = 0; i < syncDivisions.size(); ++i)
                if (wanted.equalsIgnoreCase (syncDivisions[i].name))
                    return (double) i * 0.0625;
            // A name that matches no division puts the knob in the middle.
            return 0.5;
        };
        speedSlider.setTextValueSuffix ({});
        speedLabel.setColour (juce::Label::textColourId, juce::Colour (syncCaptionColour));
        speedLabel.setText ("SYNC SPEED", juce::dontSendNotification);
    }
    else
    {
        speedSlider.setNormalisableRange ({ 0.0, 1.0 });
        speedSlider.textFromValueFunction = [] (double v)
        {
            const double rate = freeRateHz (v);
            // Slow rates get more decimals: 0.05 shows as "0.050", 2.5 as "2.50" and 12 as "12.0".
            return juce::String (rate, rate < 0.1 ? 3 : (rate < 10.0 ? 2 : 1));
        };
        speedSlider.valueFromTextFunction = [] (const juce::String& text)
        {
            // Zero, negative numbers and text without a number are raised to a tiny rate, so the
            // logarithm stays finite and the limit below turns it into 0.
            const double hz = juce::jmax (text.getDoubleValue(), 1e-6);
            // Logarithmic over three decades: 0.02 Hz gives 0, about 0.632 Hz gives 0.5 and 20 Hz
            // gives 1. Rates beyond either end are clamped.
            return juce::jlimit (0.0, 1.0, std::log (hz / 0.02) / std::log (1000.0));
        };
        speedSlider.setTextValueSuffix (" Hz");
        speedLabel.setColour (juce::Label::textColourId, juce::Colour (speedCaptionColour));
        speedLabel.setText ("SPEED", juce::dontSendNotification);
    }

    // A new range keeps the knob's own value, which may be a division snapped from an
    // earlier synced mode; show the value "Speed" really holds instead.
    if (const auto* speed = audioProcessor.parameters.getRawParameterValue (ParamID::speed))
        speedSlider.setValue (speed->load(), juce::dontSendNotification);

    // Needed even after setValue, which leaves the text alone when the value is unchanged although
    // the mode, and so its wording, is new.
    speedSlider.updateText();
}

void VorlenEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Double-clicks on the value box arrive here too, from the box itself: only the knob toggles.
    if (e.eventComponent != &speedSlider)
        return;

    auto* sync = audioProcessor.parameters.getParameter (ParamID::sync);
    if (sync == nullptr)
        return;

    setInGesture (*sync, isOn (audioProcessor.parameters, ParamID::sync) ? 0.0f : 1.0f);
    // Updates the knob at once instead of on the next tick, which then finds syncShown already in
    // step.
    updateSpeedForSync();
}

//==============================================================================
void VorlenEditor::timerCallback()
{
    auto& parameters = audioProcessor.parameters;
    const auto* rawModel = parameters.getRawParameterValue (ParamID::model);
    // Clamping to the button range means one button is lit whatever the parameter holds; a missing
    // parameter selects model 0.
    const int m = juce::jlimit (0, modelCount - 1, rawModel != nullptr ? (int) rawModel->load() : 0);

    if (isOn (parameters, ParamID::sync) != syncShown)
        updateSpeedForSync();

    // shownModel starts at -1, which no model index equals, so the first call sets the buttons.
    // Later ticks skip the loop until the model changes. No notification is sent, so lighting a
    // button doesn't write the parameter again.
    if (m != shownModel)
    {
        shownModel = m;
        for (int i = 0; i < (int) modelButtons.size(); ++i)
            modelButtons[(size_t) i].setToggleState (i == m, juce::dontSendNotification);
    }
}

//==============================================================================
void VorlenEditor::resized()
{
    const int W = getWidth();
    const int H = getHeight();
    const auto Wf = (float) W;
    const auto Hf = (float) H;

    // The processor outlives the window, so the next one can open at this width. Relaxed order is
    // enough because no other data depends on these two values.
    audioProcessor.editorWidth.store (W, std::memory_order_relaxed);
    audioProcessor.editorHeight.store (H, std::memory_order_relaxed);

    look.labelFontHeight = Wf * 0.013f;

    // Both gradients are radial: the first point is the centre and the second sets the radius.
    // They use pixel positions, so a new size needs new gradients.
    backgroundGradient = juce::ColourGradient (juce::Colour (0xFFEDCC3A), 0.25f * Wf, 0.06f * Hf,
                                               juce::Colour (0xFF705E0A), 0.85f * Wf, 0.99f * Hf, true);
    panelGradient = juce::ColourGradient (juce::Colour (0xFFAAABAC), 0.3f * Wf, 0.15f * Hf,
                                          juce::Colour (0xFF191A1A), 0.75f * Wf, 1.1f * Hf, true);

    // Everything scales with the window: a knob unit k, the gap g between knobs, a text unit u.
    const double k = (double) (W / 8) * 0.8;
    const int kI = (int) k;
    // Eight knob units and nine gaps fill the width. At 900 wide, k is 112 * 0.8 = 89.6 and g is
    // (900 - 716.8) / 9, about 20.4. W / 8 is an integer division, so k grows in steps as the
    // window widens.
    const double g = ((double) W - 8.0 * k) / 9.0;
    const int top = (int) ((double) H * 0.233);
    const int u = (int) ((double) W * 0.037);

    const int onSize = (int) (0.37 * k);
    onButton.setBounds ((int) (0.92 * W), (int) (top * 0.08), onSize, onSize);

    const int x0 = (int) (2.6 * g);
    const int xR = (int) ((double) W - 2.6 * g - k);
    const int smallKnobY = top + (int) (0.02 * k);
    colourSlider.setBounds (x0, smallKnobY, kI, kI);
    spreadSlider.setBounds (xR, smallKnobY, kI, kI);
    // Placing colourSlider has just moved its attached label, so this is the current top of the
    // captions. The panel, model buttons, big knobs and screen are all placed from it.
    const int capY = colourLabel.getY();

    panelPad = (int) (x0 * 0.174);
    panelBounds = juce::Rectangle<int>::leftTopRightBottom (colourLabel.getX(), capY, xR + kI,
                                                            (int) (top + kI + 2.0 * g) + kI);

    {
        const float F = 2.0f * (float) u;
        const float w = F * 1.3f;
        const float p = F * 0.25f;
        const float n = (float) modelButtons.size();
        // Centres the row of n buttons and n - 1 gaps. At 900 wide, w is 85.8 and p is 16.5, so
        // four buttons would span 392.7 and start at about 253.7.
        const float start = 0.5f * Wf - ((n - 1.0f) * p + n * w) * 0.5f;
        const int y = (int) ((float) capY - 0.1f * (float) k);
        for (int i = 0; i < (int) modelButtons.size(); ++i)
            modelButtons[(size_t) i].setBounds (juce::roundToInt ((float) i * (p + w) + start), y, juce::roundToInt (w), u);
    }

    // Depth, screen and speed are squares of two knob units side by side. At 900 wide they start
    // at x 151, 360 and 567, each 179 wide, and the screen sits 0.17 k, about 15 pixels, higher
    // than the knobs.
    const int K = (int) (2.0 * k);
    const int bigKnobY = (int) (0.6 * k + capY);
    depthSlider.setBounds ((int) (kI + x0 + 0.5 * g), bigKnobY, K, K);
    // screenArea isn't added to the window; it holds the rectangle shared by phaseScreen, the
    // snapshot and paint.
    screenArea.setBounds ((int) (0.5 * W - k), (int) (0.43 * k + capY), K, K);
    speedSlider.setBounds ((int) (xR - 0.5 * g - 2.0 * k), bigKnobY, K, K);
    phaseScreen.setBounds (screenArea.getBounds());

    for (auto* s : { &speedSlider, &depthSlider })
        s->setTextBoxStyle (juce::Slider::TextBoxBelow, true, (int) (0.85 * k), (int) (0.4 * k));
    for (auto* s : { &colourSlider, &spreadSlider })
        s->setTextBoxStyle (juce::Slider::TextBoxBelow, true, (int) (0.7 * k), (int) (0.2 * k));

    const juce::Font captionFont (juce::FontOptions ({}, Wf * 0.013f, juce::Font::bold));
    for (auto* label : { &speedLabel, &depthLabel, &colourLabel, &spreadLabel })
        label->setFont (captionFont);

    // The screen repaints itself often; give it the window's painting under it once per layout.
    {
        // The snapshot is sized in physical pixels so it stays sharp on a scaled display: at scale
        // 2 a 179-wide screen gets 358 pixels. The minimum of 1 avoids an empty image when the
        // window is tiny.
        const float s = juce::jmax (1.0f, juce::Component::getApproximateScaleFactorForComponent (this));
        screenSnapshot = juce::Image (juce::Image::RGB,
                                      juce::jmax (1, juce::roundToInt ((float) screenArea.getWidth() * s)),
                                      juce::jmax (1, juce::roundToInt ((float) screenArea.getHeight() * s)),
                                      true, juce::NativeImageType());
        juce::Graphics sg (screenSnapshot);
        sg.addTransform (juce::AffineTransform::scale (s));
        // Set after the scale, so the offset is in window units and the screen's top left corner
        // lands on pixel 0, 0.
        sg.setOrigin (-screenArea.getX(), -screenArea.getY());
        // Draws the window's own painting without its children. It reads the gradients, panel,
        // screenArea and on/off button bounds, so those must be set above this point.
        paint (sg);
    }
    phaseScreen.background = screenSnapshot;
    phaseScreen.repaint();

    versionLabel.setFont (juce::Font (juce::FontOptions ({}, Wf * 0.012f, juce::Font::plain)));
    const int onH = onButton.getHeight();
    // An undecodable logo has no height: then it takes no room either.
    const float m = logoBounds.getHeight() > 0 ? (float) onH * logoHeightRatio / (float) logoBounds.getHeight() : 0.0f;
    // Starts at the painted panel's left edge, the same x at which paint puts the logo, then adds
    // the logo's scaled width and a small gap. The scale must match the one in paint or the text
    // would overlap the logo or drift from it.
    versionLabel.setBounds ((panelBounds.getX() - 3 * panelPad) + juce::roundToInt ((float) logoBounds.getWidth() * m)
                                + juce::roundToInt (Wf * 0.0035555558f),
                            onButton.getY() + juce::roundToInt (Wf * 0.0052222223f),
                            juce::roundToInt (Wf * 0.12f),
                            onH);
}

//==============================================================================
void VorlenEditor::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    g.setGradientFill (backgroundGradient);
    g.fillRect (getLocalBounds());

    const auto a = (float) panelPad;
    const auto panel = panelBounds.toFloat();
    // The painted panel reaches beyond the controls by three pads left and right, two above and
    // one below. At 900 wide the pad is 9, so it runs from x 25 to 873.
    const juce::Rectangle<float> P (panel.getX() - 3.0f * a, panel.getY() - 2.0f * a,
                                    panel.getWidth() + 6.0f * a, panel.getHeight() + 3.0f * a);
    constexpr float corner = 25.0f;

    g.setGradientFill (panelGradient);
    g.fillRoundedRectangle (P, corner);

    // Inset by 3 pixels at the left and top; the right and bottom edges still coincide with those
    // of P.
    const juce::Rectangle<float> inner (P.getX() + 3.0f, P.getY() + 3.0f, P.getWidth() - 3.0f, P.getHeight() - 3.0f);
    // Half opacity lets the gradient show through the texture.
    g.setTiledImageFill (textureImage, 0, 0, 0.5f);
    g.fillRoundedRectangle (inner, corner);

    g.setColour (juce::Colour (0xFF282929));
    g.drawRoundedRectangle (inner, corner, 3.0f);
    g.setColour (juce::Colour (0xFF191A1A));
    g.drawRoundedRectangle ({ P.getX() + 1.0f, P.getY() + 1.0f, P.getWidth(), P.getHeight() }, corner, 2.0f);

    // The backdrop is larger than the screen's square so its bezel frames the screen.
    const auto screen = screenArea.getBounds().toFloat();
    // The same ratio as ScreenRenderer::pictureScale. A 179-pixel screen gets a backdrop of about
    // 215, roughly 18 more on every side.
    const float d = screen.getWidth() * 1.046f / 0.87f;
    g.drawImage (screenBackdrop,
                 { screen.getX() + 0.5f * screen.getWidth() - 0.5f * d, screen.getY() + 0.5f * screen.getHeight() - 0.5f * d, d, d },
                 juce::RectanglePlacement::stretchToFit);

    if (logoImage.isValid() && logoBounds.getHeight() > 0)
    {
        const auto onH = (float) onButton.getHeight();
        const float m = onH * logoHeightRatio / (float) logoBounds.getHeight();
        // Scales first, then shifts by the scaled transparent margin, so the visible part of the
        // logo starts at the panel's left edge and is centred on the on/off button's height. For a
        // 33-pixel button that part is about 24 high.
        const auto t = juce::AffineTransform::scale (m).translated (
            P.getX() - (float) logoBounds.getX() * m,
            (float) onButton.getY() + 0.5f * onH - 0.5f * logoHeightRatio * onH - (float) logoBounds.getY() * m);
        g.drawImageTransformed (logoImage, t);
    }
}
} // namespace vorlen
