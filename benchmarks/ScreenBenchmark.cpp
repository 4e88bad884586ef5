#include <benchmark/benchmark.h>

#include "Editor/ScreenRenderer.h"

namespace
{
using namespace vorlen;

// Flat stand-ins cost the renderer exactly what the real pictures do once scaled.
void givePictures (ScreenRenderer& r)
{
    for (int m = 0; m < vorlen::modelCount; ++m)
        for (int l = 0; l < ScreenRenderer::numLevels; ++l)
        {
            juce::Image image (juce::Image::ARGB, 300, 300, true, juce::SoftwareImageType());
            juce::Graphics g (image);
            g.setColour (juce::Colour (0xff1a1410).brighter (0.3f * (float) l));
            g.fillEllipse (20.0f, 20.0f, 260.0f, 260.0f);
            r.sourceImages[(size_t) m][(size_t) l] = image;
        }
}

// One lit tick of the default window's screen: the side is 179 logical pixels, the
// display scale 1 (frame 179) or 2 (frame capped at 320 over a 358-pixel snapshot).
void renderLitFrame (benchmark::State& state)
{
    const float scale = (float) state.range (0);
    const int side = 179;
    const int physical = juce::roundToInt ((float) side * scale);

    ScreenRenderer r;
    givePictures (r);
    juce::Image background (juce::Image::RGB, physical, physical, true, juce::SoftwareImageType());
    background.clear (background.getBounds(), juce::Colour (0xff6a5a20));
    juce::Image target (juce::Image::ARGB, physical, physical, true, juce::SoftwareImageType());

    ScreenState s;
    s.depth = 0.5f;
    s.colour = 0.8f;
    s.rateHz = 2.0f;
    s.levelDb = -8.0f;
    s.model = 3;

    auto renderOnce = [&]
    {
        r.update (s);
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (scale));
        r.render (g, { 0.0f, 0.0f, (float) side, (float) side }, background);
    };

    for (int i = 0; i < 20; ++i) // caches, light field and glow settle first
        renderOnce();

    for (auto _ : state)
    {
        renderOnce();
        benchmark::DoNotOptimize (target.getPixelData());
    }
    state.counters["frame"] = (double) r.frameSize;
}
BENCHMARK (renderLitFrame)->Arg (1)->Arg (2)->ArgName ("scale")->Unit (benchmark::kMicrosecond);

// The one-off cost when a model first lights up at a size.
void buildLightField (benchmark::State& state)
{
    const int n = (int) state.range (0);
    for (auto _ : state)
    {
        auto field = makeLightField (3, n);
        benchmark::DoNotOptimize (field.data());
    }
}
BENCHMARK (buildLightField)->Arg (179)->Arg (320)->ArgName ("frame")->Unit (benchmark::kMillisecond);
} // namespace

namespace
{
// The light alone over a lit 320-pixel frame, the bulk of a frame's cost.
void paintLightAlone (benchmark::State& state)
{
    const int n = 320;
    juce::Image frame (juce::Image::ARGB, n, n, true, juce::SoftwareImageType());
    const auto field = vorlen::makeLightField (3, n);
    float phase = 0.0f;
    for (auto _ : state)
    {
        frame.clear (frame.getBounds(), juce::Colour (0xff302010));
        vorlen::paintLight (frame, field, { 3, phase, 0.5f, 0.8f, 0.9f });
        phase = std::fmod (phase + 0.1f, 6.2831855f);
        benchmark::DoNotOptimize (frame.getPixelData());
    }
}
BENCHMARK (paintLightAlone)->Unit (benchmark::kMicrosecond);
} // namespace
