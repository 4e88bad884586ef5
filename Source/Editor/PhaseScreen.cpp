/*
 * Runs the animated screen from a timer. Each tick gathers the parameters and the engine's display
 * values into a ScreenState, lets the renderer advance by one step and asks for a repaint only
 * while light shows or something has changed; paint then draws the renderer's current state. The
 * screenActive flag tells the engine whether a screen exists, and the input peak comes back
 * through an atomic that each tick resets.
 */
#include "Editor/PhaseScreen.h"

#include "Processor/VorlenProcessor.h"

#if VORLEN_HAS_ASSETS
 #include "BinaryData.h"
#endif

#include <cmath>

namespace vorlen
{
namespace
{
#if VORLEN_HAS_ASSETS
// A picture the assets do not hold comes back as a null image, which the
// renderer draws as nothing (and the assets test reports).
juce::Image cachedImage (const juce::String& resourceName)
{
    int size = 0;
    if (const char* data = BinaryData::getNamedResource (resourceName.toRawUTF8(), size))
        return juce::ImageCache::getFromMemory (data, size);
    return {};
}
#endif

void loadScreenImages (ScreenRenderer& renderer)
{
#if VORLEN_HAS_ASSETS
    for (size_t m = 0; m < renderer.sourceImages.size(); ++m)
        for (int level = 0; level < ScreenRenderer::numLevels; ++level)
            renderer.sourceImages[m][(size_t) level] = cachedImage (screenPictureName ((int) m, level));
#else
    // Without embedded pictures the screen draws nothing.
    juce::ignoreUnused (renderer);
#endif
}

float rawValue (VorlenProcessor& p, const char* id)
{
    // An unknown id reads as 0 instead of dereferencing null.
    if (auto* v = p.parameters.getRawParameterValue (id))
        return v->load (std::memory_order_relaxed);
    return 0.0f;
}
} // namespace

float screenLevelDb (float peak) noexcept
{
    // Zero never reaches the logarithm, and NaN fails the test too; both give the floor of -100. A
    // peak of 0.1 gives -20.
    if (peak > 0.0f)
        return juce::jmax (20.0f * std::log10 (peak), -100.0f);
    return -100.0f;
}

PhaseScreen::PhaseScreen (VorlenProcessor& processor)
    : audioProcessor (processor)
{
    setInterceptsMouseClicks (false, false);
    setOpaque (true);
    // From now on the engine measures the input level for us.
    audioProcessor.screenActive.store (true);
    loadScreenImages (renderer);
    startTimer (timerIntervalMs);
}

PhaseScreen::~PhaseScreen()
{
    audioProcessor.screenActive.store (false);
}

void PhaseScreen::paint (juce::Graphics& g)
{
    renderer.render (g, { 0.0f, 0.0f, (float) getWidth(), (float) getHeight() }, background);
}

juce::Rectangle<int> PhaseScreen::glassRepaintArea() const
{
    const float w = (float) getWidth(), h = (float) getHeight();
    // The same product as the glass ellipse in ScreenRenderer::render, plus one unit on each side
    // for the smoothed edge. The two must change together.
    const float side = ScreenRenderer::glassFraction * w * ScreenRenderer::pictureScale + 2.0f;
    return juce::Rectangle<float> (0.5f * w - 0.5f * side, 0.5f * h - 0.5f * side, side, side)
        .getSmallestIntegerContainer();
}

void PhaseScreen::timerCallback()
{
    auto& engine = audioProcessor.engine;

    ScreenState s;
    s.on = rawValue (audioProcessor, ParamID::on) > 0.5f;
    s.depth = rawValue (audioProcessor, ParamID::depth);
    s.colour = rawValue (audioProcessor, ParamID::colour);
    s.model = engine.displayModel.load (std::memory_order_relaxed);
    s.rateHz = engine.displayRateHz.load (std::memory_order_relaxed);
    // Taking the peak and clearing it in one step makes each tick see the highest level since the
    // last one.
    s.levelDb = screenLevelDb (engine.inputPeak.exchange (0.0f));

    renderer.update (s);

    // A dark, settled screen costs nothing but this tick.
    const bool lit = renderer.glow > ScreenRenderer::litThreshold;
    // wasLit grants one more repaint after the glow drops below the threshold, which wipes the
    // last light off the glass; dirty covers model changes and crossfades on a dark screen.
    if (lit || renderer.wasLit || renderer.dirty)
    {
        renderer.wasLit = lit;
        renderer.dirty = false;
        repaint (glassRepaintArea());
    }
    else
    {
        renderer.wasLit = false;
        renderer.dirty = false;
    }
}
} // namespace vorlen
