#pragma once

#include "Editor/LightPattern.h"
#include "Engine/Models/ModelList.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace vorlen
{
// What the phase screen's timer hands the renderer each tick.
struct ScreenState
{
    float depth = 0.0f;
    float colour = 0.0f;
    float rateHz = 0.0f;
    float levelDb = -100.0f;
    int model = 0;
    bool on = true;
};

// The embedded resource holding model m's screen picture at glow level
// 0..numLevels-1 (Assets/screen_<name>_<level>.png).
juce::String screenPictureName (int model, int level);

// State, image caches and frame of the phase screen. Message thread only.
class ScreenRenderer
{
public:
    static constexpr int numLevels = 3;
    static constexpr int maxFrameSize = 320;
    // The picture square around the screen's square, and the glass inside the picture.
    static constexpr float pictureScale = 1.046f / 0.87f;
    static constexpr float glassFraction = 0.75f;
    static constexpr float litThreshold = 0.003f;
    static constexpr int crossfadeTicks = 12;

    void update (const ScreenState& s);
    void render (juce::Graphics& g, juce::Rectangle<float> bounds, const juce::Image& background);

    void buildScaledImages (const juce::Image& background);
    void applyCrossfade();
    void buildLightField();
    void renderLight();

    // Glow the input level asks for, before smoothing (0 at -30 dB, 1 at -4 dB).
    static float glowTarget (float levelDb, float onLevel) noexcept;

    std::array<std::array<juce::Image, numLevels>, modelCount> sourceImages;
    std::array<std::vector<LightSample>, modelCount> lightFields;
    std::array<std::array<juce::Image, numLevels>, modelCount> scaledImages;
    juce::Image frame;
    juce::Image cachedBackground;
    juce::Image previousFrame;
    int frameSize = 0;
    int screenModel = 0;
    bool wasLit = true;
    bool dirty = true;
    bool hasRendered = false;
    float fade = 1.0f;
    float glow = 0.0f;
    float phase = 0.0f;
    float onLevel = 1.0f;
    float depthLevel = 0.75f;
    float colourLevel = 0.75f;
};

// Integer weights of the two level pictures that enclose a glow value.
struct LevelBlend
{
    int lower = 0; // the upper level is lower + 1
    int weight = 0; // of the upper level, 0..256
};

LevelBlend levelBlendFor (float glow) noexcept;

// dst := (a * (256 - k) + b * k + 128) >> 8 for every byte of two same-sized ARGB images.
void blendImageBytes (juce::Image& dst, const juce::Image& a, const juce::Image& b, int k);
} // namespace vorlen
