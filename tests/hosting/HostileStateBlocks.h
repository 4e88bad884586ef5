#pragma once

// State blocks that broke the framework's own XML reader: each must change
// nothing, whichever format's state entry a host hands it to.

#include <cstdint>
#include <string>
#include <utility>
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

// The framework's VST3 layer appends its own data to the processor's block: a
// 64-bit zero, a tree in its binary form, the tree's size and "JUCEPrivateData".
// The size here is always the right one, so only the tree's own bytes are hostile.
inline std::vector<char> withPrivateData (std::vector<char> block, const std::vector<char>& tree)
{
    const auto put64 = [&block] (std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            block.push_back ((char) (v >> (8 * i)));
    };
    put64 (0);
    block.insert (block.end(), tree.begin(), tree.end());
    put64 (tree.size());
    const std::string marker = "JUCEPrivateData";
    block.insert (block.end(), marker.begin(), marker.end());
    return block;
}

// The pieces of the framework's tree format: a zero-terminated name and a
// count (a length byte, then that many little-endian bytes).
inline void putName (std::vector<char>& b, const std::string& name)
{
    b.insert (b.end(), name.begin(), name.end());
    b.push_back ('\0');
}

inline void putCount (std::vector<char>& b, std::uint32_t n)
{
    std::vector<char> bytes;
    for (; n != 0; n >>= 8)
        bytes.push_back ((char) n);
    b.push_back ((char) bytes.size());
    b.insert (b.end(), bytes.begin(), bytes.end());
}

// The one tree the layer writes: "JUCEPrivateData" with a bool "Bypass" and no children.
inline std::vector<char> bypassTree (bool bypassed)
{
    std::vector<char> t;
    putName (t, "JUCEPrivateData");
    putCount (t, 1);
    putName (t, "Bypass");
    putCount (t, 1);
    t.push_back (bypassed ? 2 : 3);
    putCount (t, 0);
    return t;
}

// A tree that starts as the layer's own and goes on with `rest` after the
// property name (the value, then the children).
inline std::vector<char> bypassTreeWith (const std::vector<char>& rest)
{
    std::vector<char> t;
    putName (t, "JUCEPrivateData");
    putCount (t, 1);
    putName (t, "Bypass");
    t.insert (t.end(), rest.begin(), rest.end());
    return t;
}

// Hostile trees a generic reader of the format cannot survive, or takes long
// or gigabytes over, each a few bytes long but the deep ones.
inline std::vector<std::pair<const char*, std::vector<char>>> hostilePrivateTrees()
{
    std::vector<char> deepTrees, deepArrays, hugeChildren, hugeProperties, hugeBinary, hugeArray;

    // Children inside children: the reader recurses once per level.
    putName (deepTrees, "JUCEPrivateData");
    putCount (deepTrees, 0);
    putCount (deepTrees, 1);
    for (int i = 0; i < 500000; ++i)
    {
        putName (deepTrees, "a");
        putCount (deepTrees, 0);
        putCount (deepTrees, 1);
    }
    // Arrays inside arrays as the value: the same through the value reader.
    for (int i = 0; i < 500000; ++i)
    {
        putCount (deepArrays, 1);
        deepArrays.push_back (7);
        putCount (deepArrays, 1);
    }
    deepArrays = bypassTreeWith (deepArrays);

    // Storage reserved for 2^30 children (8 GB of pointers).
    putName (hugeChildren, "JUCEPrivateData");
    putCount (hugeChildren, 0);
    putCount (hugeChildren, 0x40000000u);

    // 2^31 - 1 properties read from an empty rest.
    putName (hugeProperties, "JUCEPrivateData");
    putCount (hugeProperties, 0x7FFFFFFFu);

    // A binary value of 2 GB, allocated before its bytes are read.
    putCount (hugeBinary, 0x7FFFFFFFu);
    hugeBinary.push_back (8);
    hugeBinary = bypassTreeWith (hugeBinary);

    // An array value of 2^31 - 1 elements, each one allocated.
    putCount (hugeArray, 1);
    hugeArray.push_back (7);
    putCount (hugeArray, 0x7FFFFFFFu);
    hugeArray = bypassTreeWith (hugeArray);

    // A value size of -INT_MIN (the sign bit and 2^31), which overflows when negated.
    const auto minimumSize = bypassTreeWith ({ (char) 0x84, 0, 0, 0, (char) 0x80 });

    return {
        { "private data nested 500000 deep", deepTrees },
        { "private data value of arrays nested 500000 deep", deepArrays },
        { "private data with 2^30 children", hugeChildren },
        { "private data with 2^31 - 1 properties", hugeProperties },
        { "private data value of 2 GB", hugeBinary },
        { "private data array of 2^31 - 1 elements", hugeArray },
        { "private data value size -INT_MIN", minimumSize },
    };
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
    std::vector<HostileBlock> blocks {
        { "UTF-8 lead byte at the end", rawBlock (std::string ("<a>\xFF", 4), 4) },
        { "unfinished character reference", rawBlock ("<a>&#x", 6) },
        { "processing instruction after the root tag", rawBlock (std::string ("<a><?b?>c</a>\0", 14), 14) },
        { "recursive entity", textBlock ("<!DOCTYPE p [<!ENTITY a \"&&a;\">]><p>&a;</p>") },
        { "recursive entity, Parameters root", textBlock ("<!DOCTYPE Parameters [<!ENTITY a \"&&a;\">]><Parameters>&a;</Parameters>") },
        { "binary attribute claiming 2 GB", textBlock ("<Parameters base64:x=\"2000000000.A\"/>") },
        { "deep nesting", textBlock (deep) },
        { "JUCE private-data size past the block", privateDataSizePastTheBlock() },
    };
    // Each hostile tree behind a processor block that is cut off, so no format
    // that ignores the tail accepts the block either.
    const auto cutOff = rawBlock ("<Parameters><PARAM id=\"Depth\" value=\"0.125\"/>", 200);
    for (auto& [what, tree] : hostilePrivateTrees())
        blocks.push_back ({ what, withPrivateData (cutOff, tree) });
    return blocks;
}
} // namespace vorlen::hosting
