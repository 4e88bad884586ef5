#pragma once

// How a host's stream moves bytes a few at a time, whatever its interface
// (a VST3 IBStream, a CLAP clap_istream or clap_ostream): each call moves at
// most the next of a list of piece sizes, taken in turn and over again; with
// no list, all it is asked for.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace vorlen::hosting
{
struct StreamPieces
{
    StreamPieces (std::vector<int> pieceSizes = {}) : sizes (std::move (pieceSizes)) {}

    std::vector<int> sizes;
    size_t next = 0;

    // How many of the `wanted` bytes this call moves.
    template <typename Count>
    Count take (Count wanted)
    {
        if (sizes.empty())
            return wanted;
        return std::min (wanted, (Count) sizes[next++ % sizes.size()]);
    }
};
} // namespace vorlen::hosting
