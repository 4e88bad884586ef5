#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vorlen
{
// Photo-cells drawn in model m's screen pictures, and the lobes of its light;
// a value outside the list is read as the nearest model.
int cellCount (int model) noexcept;
int lobeCount (int model) noexcept;

// Everything about one glass pixel that depends only on the model and the frame
// size, so that a frame only has to walk this list.
struct LightSample
{
    int32_t px = 0, py = 0;
    float radius = 0.0f;
    float angle = 0.0f;
    float softDistSq = 0.0f;
    float wideGlow = 0.0f;
    float edgeShade = 0.0f;
    float coreFalloff = 0.0f;
    float centreMask = 0.0f;
    float rimFade = 0.0f;
    float vignette = 0.0f;
    float blend = 0.0f;
    int32_t nearest = 0;
    int32_t second = 0;
};

// Cosine and exponential tables shared by every screen in the process.
struct LightTables
{
    static constexpr int cosSize = 4096;
    static constexpr int expSize = 1025;

    std::array<float, cosSize> cosTable {};
    std::array<float, expSize> expTable {};

    // Nearest entry; the offset keeps every angle the light uses positive.
    static int cosIndex (float x) noexcept
    {
        return (int) (x * 651.8986f + 262144.0f + 0.5f) & (cosSize - 1);
    }

    // Entry for exp (-v), v >= 0; any v from 8 up (and NaN) reads the last entry,
    // which expValue then replaces by 0.
    static int expIndex (float v) noexcept
    {
        const float c = v < 8.0f ? v : 8.0f;
        return (int) ((c > 0.0f ? c : 0.0f) * 128.0f + 0.5f);
    }

    // Beyond v = 8 the light no longer shows any difference.
    static float expValue (float v, float entry) noexcept { return v < 8.0f ? entry : 0.0f; }

    float lookupCos (float x) const noexcept { return cosTable[(size_t) cosIndex (x)]; }
    float lookupExp (float v) const noexcept { return expValue (v, expTable[(size_t) expIndex (v)]); }
};

// Filled once, by the first caller on any thread.
const LightTables& lightTables();

inline float lookupCos (float x) noexcept { return lightTables().lookupCos (x); }
inline float lookupExp (float v) noexcept { return lightTables().lookupExp (v); }

// Design units: the drawn picture square is 400 units wide; n is the frame side in pixels.
inline float lightUnitSize (int n) noexcept { return (float) n * 1.046f / 0.87f / 400.0f; }

// Centre of cell k of count cells, in design units from the screen centre (y downwards).
juce::Point<float> lightCellCentre (int k, int count) noexcept;

// The per-pixel list of one model at frame side n, in row order, glass pixels only.
std::vector<LightSample> makeLightField (int model, int n);

struct LightFrameState
{
    int model = 0;
    float phase = 0.0f;
    float depthLevel = 0.0f;
    float colourLevel = 0.0f;
    float glow = 0.0f;
};

// Adds the moving light to an ARGB frame in place, one pixel per sample.
void paintLight (juce::Image& frame, const std::vector<LightSample>& field, const LightFrameState& state);
} // namespace vorlen
