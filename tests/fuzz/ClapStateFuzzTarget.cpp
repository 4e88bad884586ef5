// The CLAP module's state door: the wrapper's state load reads the host's
// stream in fuzzed piece sizes, then the save writes to a stream in other piece
// sizes, or to one that stops taking bytes. A save ends (and fails when the
// stream stopped early), and what the instance holds reads back to the same
// bytes.
//
// Input: byte 0 flags (bit 0: the save stream takes at most byte 1 times 16
// bytes, then nothing), byte 1 that size, then for the load and for the save
// a count (low 3 bits) and that many bytes, each a piece size less one; the
// rest is the state.

#include "ClapFuzzHost.h"

#include <cstdint>
#include <vector>

namespace
{
vorlen::fuzz::ClapModule& module()
{
    static auto* m = new vorlen::fuzz::ClapModule ("clap state"); // lives for the process, as a host's instance would
    return *m;
}

std::vector<int> readPieces (const uint8_t* data, size_t size, size_t& at)
{
    std::vector<int> pieces;
    if (at >= size)
        return pieces;
    const size_t count = data[at++] & 7;
    for (; pieces.size() < count && at < size; ++at)
        pieces.push_back (data[at] + 1);
    return pieces;
}

[[noreturn]] void fail (const char* what) { vorlen::fuzz::fail ("clap state", what); }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool limited = (data[0] & 1) != 0;
    const size_t capacity = (size_t) data[1] * 16;
    size_t at = 2;
    const auto loadPieces = readPieces (data, size, at);
    const auto savePieces = readPieces (data, size, at);

    auto& m = module();
    vorlen::fuzz::ByteStreams load;
    load.bytes.assign (data + at, data + size);
    load.pieces = loadPieces;
    m.state->load (m.plugin, &load.in);
    const auto values = m.values ("clap state");

    vorlen::fuzz::ByteStreams save;
    save.pieces = savePieces;
    if (! m.state->save (m.plugin, &save.out) || save.bytes.empty())
        fail ("the state does not save");

    if (limited)
    {
        vorlen::fuzz::ByteStreams full;
        full.pieces = savePieces;
        full.capacity = capacity;
        const bool saved = m.state->save (m.plugin, &full.out);
        if (saved != (capacity >= save.bytes.size()))
            fail (saved ? "a save to a stream that stopped taking bytes reports success" : "a save to a stream with room fails");
    }

    vorlen::fuzz::ByteStreams again;
    again.bytes = save.bytes;
    again.pieces = loadPieces;
    if (! m.state->load (m.plugin, &again.in))
        fail ("the instance refuses its own state");
    if (m.values ("clap state") != values)
        fail ("the instance's own state gives other values");
    vorlen::fuzz::ByteStreams second;
    if (! m.state->save (m.plugin, &second.out) || second.bytes != save.bytes)
        fail ("the instance's own state reads back differently");
    return 0;
}
