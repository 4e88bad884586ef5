#pragma once

// State blocks that broke the framework's own XML reader: each must change
// nothing, whichever format's state entry a host hands it to.

#include <cstdint>
#include <string>
#include <vector>

namespace vorlen::hosting
{
// The framework's binary wrapping: marker, a little-endian count, the text.
inline std::vector<char> rawBlock (const std::string& text, std::int32_t count)
{
    std::vector<char> b { 'V', 'C', '2', '!' };
    for (int i = 0; i < 4; ++i)
        b.push_back ((char) ((std::uint32_t) count >> (8 * i)));
    b.insert (b.end(), text.begin(), text.end());
    return b;
}

// As the writer stores text: the count without, the bytes with the terminator.
inline std::vector<char> textBlock (const std::string& text)
{
    return rawBlock (text + std::string (1, '\0'), (std::int32_t) text.size());
}

// A block that ends the way the framework's VST3 layer marks its own data: a
// 64-bit size and "JUCEPrivateData". The size claims more than the block holds,
// so a layer that trusts it wraps its arithmetic and reads about 4 GB past the
// block. The text in front is cut off, so no layer that ignores the tail
// accepts the block either.
inline std::vector<char> privateDataSizePastTheBlock()
{
    auto b = rawBlock ("<Parameters><PARAM id=\"Depth\" value=\"0.125\"/>", 200);
    for (int i = 0; i < 8; ++i)
        b.push_back ((char) 0);
    const std::uint64_t size = 0xFFFFFFFF00000010ull;
    for (int i = 0; i < 8; ++i)
        b.push_back ((char) (size >> (8 * i)));
    const std::string marker = "JUCEPrivateData";
    b.insert (b.end(), marker.begin(), marker.end());
    return b;
}

struct HostileBlock
{
    const char* what;
    std::vector<char> bytes;
};

inline std::vector<HostileBlock> hostileBlocks()
{
    std::string deep = "<Parameters>";
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    return {
        { "UTF-8 lead byte at the end", rawBlock (std::string ("<a>\xFF", 4), 4) },
        { "unfinished character reference", rawBlock ("<a>&#x", 6) },
        { "processing instruction after the root tag", rawBlock (std::string ("<a><?b?>c</a>\0", 14), 14) },
        { "recursive entity", textBlock ("<!DOCTYPE p [<!ENTITY a \"&&a;\">]><p>&a;</p>") },
        { "recursive entity, Parameters root", textBlock ("<!DOCTYPE Parameters [<!ENTITY a \"&&a;\">]><Parameters>&a;</Parameters>") },
        { "binary attribute claiming 2 GB", textBlock ("<Parameters base64:x=\"2000000000.A\"/>") },
        { "deep nesting", textBlock (deep) },
        { "JUCE private-data size past the block", privateDataSizePastTheBlock() },
    };
}
} // namespace vorlen::hosting
