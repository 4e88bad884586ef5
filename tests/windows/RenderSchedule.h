#pragma once

// The input signal, block sizes, transport and parameter changes that both the
// Linux reference render and the Windows VST3 host test play through the
// effect. Plain C++ with no framework types, so the two sides cannot drift.
// The signal is made with integer phase accumulators and polynomials only:
// both C libraries' sin() would otherwise differ in the last bit.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace vorlen::render
{
inline constexpr double sampleRate = 48000.0;
inline constexpr int maxBlockSize = 512;
inline constexpr int numChannels = 2;
inline constexpr int numBlocks = 900;
inline constexpr double tempoBpm = 120.0;

// Hosts hand out blocks of any size up to the prepared one, including single samples.
inline int blockSize (int block)
{
    static constexpr int pattern[] = { 512, 480, 256, 1, 333, 512, 64, 500, 128, 511 };
    return pattern[block % (int) (sizeof (pattern) / sizeof (pattern[0]))];
}

inline std::int64_t blockStart (int block)
{
    std::int64_t start = 0;
    for (int b = 0; b < block; ++b)
        start += blockSize (b);
    return start;
}

inline std::int64_t totalFrames() { return blockStart (numBlocks); }

// Host transport: playing at a steady tempo from the start, 4/4.
inline double ppqAt (std::int64_t frame) { return (double) frame / sampleRate * (tempoBpm / 60.0); }

// sin (2 pi x) for x in [0, 1), odd polynomial on a quarter wave (error below 4e-6).
inline double sine01 (double x)
{
    double q = x * 4.0;
    double sign = 1.0;
    if (q >= 2.0) { q -= 2.0; sign = -1.0; }
    if (q > 1.0) q = 2.0 - q;
    const double t = q * 1.5707963267948966;
    const double t2 = t * t;
    return sign * t * (1.0 + t2 * (-1.0 / 6.0 + t2 * (1.0 / 120.0 + t2 * (-1.0 / 5040.0 + t2 * (1.0 / 362880.0)))));
}

inline double tone (std::int64_t frame, std::uint32_t periodFrames)
{
    return sine01 ((double) (std::uint64_t (frame) % periodFrames) / (double) periodFrames);
}

// A chord with a slow swell, noise and, on the left, one NaN and one infinity
// that the effect must absorb.
inline float inputSample (int channel, std::int64_t frame)
{
    if (channel == 0 && frame == 100000) return std::numeric_limits<float>::quiet_NaN();
    if (channel == 0 && frame == 200000) return std::numeric_limits<float>::infinity();

    std::uint32_t h = (std::uint32_t) frame * 2654435761u + (std::uint32_t) channel * 40503u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    const double noise = ((double) (h & 0xffffu) / 32768.0 - 1.0) * 0.05;

    const double swell = 0.6 + 0.4 * tone (frame, 96000);
    const double chord = tone (frame, 218) + 0.7 * tone (frame, channel == 0 ? 145 : 146) + 0.5 * tone (frame, 97);
    return (float) (0.25 * swell * chord + noise);
}

struct ParameterChange
{
    int block;
    const char* id; // the processor's parameter ID, or "byps" for the host bypass
    float value;    // normalised, as a VST3 host sends it
};

inline constexpr const char* hostBypassId = "byps";

// Every model runs with parameter moves, free and synced speed, the effect
// switch and the host bypass.
inline const std::vector<ParameterChange>& schedule()
{
    static const std::vector<ParameterChange> changes {
        { 0, "On", 1.0f }, { 0, "Model", 0.0f }, { 0, "Depth", 0.8f }, { 0, "Color", 0.6f },
        { 0, "Spread", 0.5f }, { 0, "Speed", 0.55f }, { 0, "Sync", 0.0f },
        { 100, "Color", 0.9f }, { 100, "Speed", 0.7f },
        { 180, "Model", 1.0f / 3.0f },
        { 260, "Spread", 0.0f }, { 260, "Depth", 1.0f },
        { 360, "Model", 2.0f / 3.0f },
        { 420, "Sync", 1.0f }, { 420, "Speed", 0.5f },
        { 520, "Model", 1.0f }, { 520, "Sync", 0.0f },
        { 600, "Speed", 0.9f }, { 600, "Color", 0.2f }, { 600, "Spread", 1.0f },
        { 680, "On", 0.0f },
        { 720, "On", 1.0f },
        { 760, hostBypassId, 1.0f },
        { 820, hostBypassId, 0.0f },
        { 840, "Model", 0.0f }, { 840, "Depth", 0.3f },
    };
    return changes;
}

// VST3 parameter number of a parameter ID, as the framework derives it: the
// string's 31-multiplier hash with the top bit cleared. Sessions store these.
inline std::uint32_t vst3ParamId (const char* id)
{
    if (std::strcmp (id, hostBypassId) == 0)
        return 0x62797073u;

    std::uint32_t h = 0;
    for (const char* c = id; *c != 0; ++c)
        h = 31u * h + (std::uint32_t) (unsigned char) *c;
    return h & 0x7fffffffu;
}

// Expected output file: a tag, channel and frame counts, then interleaved floats.
inline constexpr char fileTag[8] = { 'V', 'R', 'L', 'R', 'E', 'N', 'D', '1' };

inline bool writeRender (const char* path, const std::vector<float>& interleaved)
{
    FILE* f = std::fopen (path, "wb");
    if (f == nullptr)
        return false;
    const std::uint32_t channels = numChannels;
    const std::uint64_t frames = interleaved.size() / numChannels;
    bool ok = std::fwrite (fileTag, sizeof (fileTag), 1, f) == 1
              && std::fwrite (&channels, sizeof (channels), 1, f) == 1
              && std::fwrite (&frames, sizeof (frames), 1, f) == 1
              && std::fwrite (interleaved.data(), sizeof (float), interleaved.size(), f) == interleaved.size();
    return std::fclose (f) == 0 && ok;
}

inline bool readRender (const char* path, std::vector<float>& interleaved)
{
    FILE* f = std::fopen (path, "rb");
    if (f == nullptr)
        return false;
    char tag[sizeof (fileTag)] {};
    std::uint32_t channels = 0;
    std::uint64_t frames = 0;
    bool ok = std::fread (tag, sizeof (tag), 1, f) == 1 && std::memcmp (tag, fileTag, sizeof (tag)) == 0
              && std::fread (&channels, sizeof (channels), 1, f) == 1 && channels == numChannels
              && std::fread (&frames, sizeof (frames), 1, f) == 1 && frames == (std::uint64_t) totalFrames();
    if (ok)
    {
        interleaved.resize ((std::size_t) (frames * channels));
        ok = std::fread (interleaved.data(), sizeof (float), interleaved.size(), f) == interleaved.size();
    }
    std::fclose (f);
    return ok;
}
} // namespace vorlen::render
