#pragma once

#include "Editor/ScreenRenderer.h"

#include <juce_graphics/juce_graphics.h>

namespace vorlen::test
{
// Flat, opaque stand-ins for the screen pictures, one colour per model and level,
// so that every blended byte can be predicted exactly.
inline juce::Colour levelColour (int model, int level)
{
    return juce::Colour ((juce::uint8) (40 + 60 * level), (juce::uint8) (20 + 30 * model), (juce::uint8) (10 + 50 * level), (juce::uint8) 255);
}

inline juce::Image solidImage (juce::Colour c, int w, int h, juce::Image::PixelFormat format = juce::Image::ARGB)
{
    juce::Image image (format, w, h, false, juce::SoftwareImageType());
    image.clear (image.getBounds(), c);
    return image;
}

inline void giveFlatPictures (ScreenRenderer& r)
{
    for (int m = 0; m < vorlen::modelCount; ++m)
        for (int l = 0; l < ScreenRenderer::numLevels; ++l)
            r.sourceImages[(size_t) m][(size_t) l] = solidImage (levelColour (m, l), 300, 300);
}

inline juce::PixelARGB pixelAt (const juce::Image& image, int x, int y)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    return *reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
}

// Renders the way the window does: a component of side `side` on a display of `scale`.
inline juce::Image renderAt (ScreenRenderer& r, int side, float scale, const juce::Image& background)
{
    const int physical = juce::roundToInt ((float) side * scale);
    juce::Image target (juce::Image::ARGB, physical, physical, true, juce::SoftwareImageType());
    juce::Graphics g (target);
    g.addTransform (juce::AffineTransform::scale (scale));
    r.render (g, { 0.0f, 0.0f, (float) side, (float) side }, background);
    return target;
}
} // namespace vorlen::test
