/*
 * Holds the screen's animation state and turns it into pictures. update advances that state by one
 * timer tick, and render composes a frame in a fixed order: the model's pictures blended by glow,
 * then the moving light, then the fade from the previous model's frame. Scaled pictures and light
 * fields are built when a model first needs them and dropped when the frame size or the background
 * changes.
 */
#include "Editor/ScreenRenderer.h"

#include <cmath>

namespace vorlen
{
juce::String screenPictureName (int model, int level)
{
    return juce::String ("screen_") + modelTable[(size_t) juce::jlimit (0, modelCount - 1, model)].screenName + "_"
           + juce::String (level) + "_png";
}

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float smoothing = 0.15f;

juce::Image newFrameImage (int n)
{
    // A software image keeps its pixels in ordinary memory, where the blending and the light work
    // on them directly.
    return juce::Image (juce::Image::ARGB, n, n, true, juce::SoftwareImageType());
}
} // namespace

LevelBlend levelBlendFor (float glow) noexcept
{
    const bool upperHalf = glow > 0.5f;
    // A glow of 0.75 gives levels 1 and 2 at weight 128. At exactly 0.5 the lower pair has weight
    // 256, which is level 1 alone, so the change of pair does not show.
    const float t = upperHalf ? 2.0f * glow - 1.0f : 2.0f * glow;
    return { upperHalf ? 1 : 0, juce::jlimit (0, 256, juce::roundToInt (t * 256.0f)) };
}

void blendImageBytes (juce::Image& dst, const juce::Image& a, const juce::Image& b, int k)
{
    const int w = dst.getWidth(), h = dst.getHeight();
    // Sizes must match exactly, otherwise dst stays as it was; a null image fails this test as
    // well.
    if (a.getWidth() != w || a.getHeight() != h || b.getWidth() != w || b.getHeight() != h)
        return;

    const juce::Image::BitmapData out (dst, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData inA (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData inB (b, juce::Image::BitmapData::readOnly);

    if (out.pixelStride != 4 || inA.pixelStride != 4 || inB.pixelStride != 4)
        return;

    // The weights add up to 256, so the rounded sum shifted by 8 still fits a byte. Each byte is
    // read before it is written, which lets dst be one of the sources, as applyCrossfade needs.
    const unsigned int kb = (unsigned int) juce::jlimit (0, 256, k);
    const unsigned int ka = 256u - kb;
    const int bytes = w * 4;

    for (int y = 0; y < h; ++y)
    {
        const juce::uint8* pa = inA.getLinePointer (y);
        const juce::uint8* pb = inB.getLinePointer (y);
        juce::uint8* po = out.getLinePointer (y);

        for (int i = 0; i < bytes; ++i)
            po[i] = (juce::uint8) ((pa[i] * ka + pb[i] * kb + 128u) >> 8);
    }
}

float ScreenRenderer::glowTarget (float levelDb, float onLevelNow) noexcept
{
    // Zero at -30 dB, half at -17 and full from -4 upwards, scaled by the switch's own fade.
    return onLevelNow * juce::jlimit (0.0f, 1.0f, (levelDb + 30.0f) / 26.0f);
}

void ScreenRenderer::update (const ScreenState& s)
{
    // Covers 15 percent of the remaining way per tick, so about a fifth is left after ten ticks.
    onLevel += ((s.on ? 1.0f : 0.0f) - onLevel) * smoothing;

    // A quarter turn a second at 0.2 Hz, growing gently with the rate.
    const float speed = std::pow (juce::jmax (s.rateHz, 0.001f) / 0.2f, 0.35f);
    // Each call counts as a thirtieth of a second, so the timer's interval sets the real speed. A
    // rate of 2 Hz turns about 2.24 times as fast as 0.2 Hz.
    phase = std::fmod (phase + speed * 0.25f * twoPi * (1.0f / 30.0f), twoPi);

    depthLevel += (s.depth - depthLevel) * smoothing;
    colourLevel += (s.colour - colourLevel) * smoothing;

    const int m = juce::jlimit (0, modelCount - 1, s.model);
    if (m != screenModel)
    {
        if (hasRendered)
        {
            // A real copy, because the next render overwrites the frame's pixels. A change during
            // a fade starts from the half-faded picture, so nothing jumps.
            previousFrame = frame.isValid() ? frame.createCopy() : juce::Image();
            fade = 0.0f;
        }
        screenModel = m;
        dirty = true;
    }
    else if (fade < 1.0f)
    {
        fade = juce::jmin (fade + 1.0f / (float) crossfadeTicks, 1.0f);
        dirty = true;
    }

    // Rises by 60 percent of the gap per tick but falls by only 8 percent of itself. The fall
    // heads for zero, and the rise takes over again once the glow is below the target.
    const float target = glowTarget (s.levelDb, onLevel);
    if (target > glow)
        glow += (target - glow) * 0.6f;
    else
        glow *= 0.92f;
}

void ScreenRenderer::render (juce::Graphics& g, juce::Rectangle<float> b, const juce::Image& bg)
{
    if (! sourceImages[(size_t) screenModel][0].isValid())
        return;

    const float scale = juce::jlimit (1.0f, 2.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const int n = juce::jlimit (1, maxFrameSize, juce::roundToInt (scale * b.getWidth()));

    // Backgrounds are compared by their pixel storage, so a new image is noticed but drawing into
    // the same one is not. Keeping cachedBackground holds that storage alive, so its address
    // cannot be reused by another image.
    if (n != frameSize || bg.getPixelData() != cachedBackground.getPixelData())
    {
        frameSize = n;
        cachedBackground = bg;
        // Ends a running fade, since previousFrame has the old size and could not be blended.
        fade = 1.0f;
        frame = newFrameImage (n);
        for (auto& field : lightFields)
            field = {};
        for (auto& levels : scaledImages)
            for (auto& image : levels)
                image = {};
    }

    buildScaledImages (bg);

    if (glow > litThreshold)
        renderLight();

    if (fade < 1.0f)
        applyCrossfade();
    else
        previousFrame = {};

    hasRendered = true;

    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);

    if (frameSize == maxFrameSize && bg.isValid())
    {
        // The frame is capped: the sharp background carries the bezel, the frame only the glass.
        g.drawImage (bg, b);
        const float e = glassFraction * b.getWidth() * pictureScale;
        juce::Path glass;
        glass.addEllipse (b.getCentreX() - 0.5f * e, b.getCentreY() - 0.5f * e, e, e);
        g.reduceClipRegion (glass);
    }

    if (frame.isValid())
        g.drawImage (frame, b);
}

void ScreenRenderer::buildScaledImages (const juce::Image& bg)
{
    const int m = screenModel;
    const int n = frameSize;
    auto& levels = scaledImages[(size_t) m];

    // A valid first level stands for the whole set, as all levels are built together.
    if (! levels[0].isValid())
    {
        const float c = 0.5f * (float) n;
        const float d = (float) n * pictureScale;
        const float e = glassFraction * d;
        const juce::Rectangle<float> picture (c - 0.5f * d, c - 0.5f * d, d, d);

        for (int j = 0; j < numLevels; ++j)
        {
            levels[(size_t) j] = newFrameImage (n);
            juce::Graphics ig (levels[(size_t) j]);
            ig.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);

            if (bg.isValid())
                ig.drawImage (bg, { 0.0f, 0.0f, (float) n, (float) n });

            juce::Path glass;
            glass.addEllipse (c - 0.5f * e, c - 0.5f * e, e, e);
            ig.reduceClipRegion (glass);

            // Each level is the pictures of all lower levels drawn over each other.
            for (int i = 0; i <= j; ++i)
                ig.drawImage (sourceImages[(size_t) m][(size_t) i], picture);
        }
    }

    const auto blend = levelBlendFor (glow);
    // lower is 0 or 1, so levels 0 to 2 must exist. This overwrites the whole frame, which is why
    // it runs before the light and the fade.
    blendImageBytes (frame, levels[(size_t) blend.lower], levels[(size_t) blend.lower + 1], blend.weight);
}

void ScreenRenderer::applyCrossfade()
{
    const float f = fade;
    // The new frame's share, eased at both ends: a fade of 0.25 gives 40 of 256.
    const int k = juce::roundToInt ((3.0f - 2.0f * f) * f * f * 256.0f);
    blendImageBytes (frame, previousFrame, frame, k);
}

void ScreenRenderer::buildLightField()
{
    lightFields[(size_t) screenModel] = makeLightField (screenModel, frameSize);
}

void ScreenRenderer::renderLight()
{
    // An empty list means this model has not been lit at the current frame size; render empties
    // the lists when that size changes.
    if (lightFields[(size_t) screenModel].empty())
        buildLightField();

    paintLight (frame, lightFields[(size_t) screenModel], { screenModel, phase, depthLevel, colourLevel, glow });
}
} // namespace vorlen
