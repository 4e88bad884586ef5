// The VST3 module's state door as a host opens it: the component's setState,
// through the framework's client layer, with bytes a session or a host hands
// it, delivered by a stream in fuzzed piece sizes. Whatever it took, the
// component must then save a state that it reads back to the same bytes.
//
// Input: byte 0 flags (bit 0: the stream tells its size; bit 1: the rest is
// split in two at the 16-bit position that follows, the processor's part and
// the framework's private tree, joined with the right sizes as the layer
// writes them), byte 1 the number of piece sizes (low 3 bits) and then that
// many bytes, each a piece size less one; the rest is the state.

#include "hosting/HostileStateBlocks.h"
#include "hosting/Vst3PieceStream.h"

#include <Vst3Module.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Steinberg;

namespace
{
struct Fixture
{
    vorlen::vst3host::Module module { VORLEN_VST3_BINARY };
    Vst::IComponent* component = nullptr;

    Fixture()
    {
        auto* factory = module.getFactory();
        PClassInfo info {};
        if (factory == nullptr || factory->getClassInfo (0, &info) != kResultOk
            || factory->createInstance (info.cid, Vst::IComponent::iid, (void**) &component) != kResultOk
            || component->initialize (nullptr) != kResultOk)
        {
            std::fprintf (stderr, "vst3 state fuzz: no component from %s (%s)\n", VORLEN_VST3_BINARY, module.error().c_str());
            std::abort();
        }
    }
};

Fixture& fixture()
{
    static auto* f = new Fixture(); // lives for the process, as a host's instance would
    return *f;
}

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "vst3 state fuzz: %s\n", what);
    std::abort();
}

std::vector<char> saved (Vst::IComponent& component)
{
    vorlen::hosting::PieceStream out;
    if (component.getState (&out) != kResultOk || out.bytes.empty())
        fail ("getState fails after a restore");
    return out.bytes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool tellsSize = (data[0] & 1) != 0, joinTail = (data[0] & 2) != 0;
    const size_t numPieces = data[1] & 7;
    size_t at = 2;
    std::vector<int> pieces;
    for (; pieces.size() < numPieces && at < size; ++at)
        pieces.push_back (data[at] + 1);

    std::vector<char> state (data + at, data + size);
    if (joinTail && state.size() >= 2)
    {
        const size_t split = std::min<size_t> ((size_t) (std::uint8_t) state[0] | (size_t) (std::uint8_t) state[1] << 8, state.size() - 2);
        const std::vector<char> processorPart (state.begin() + 2, state.begin() + 2 + (long) split);
        const std::vector<char> tree (state.begin() + 2 + (long) split, state.end());
        state = vorlen::hosting::withPrivateData (processorPart, tree);
    }

    auto& component = *fixture().component;
    vorlen::hosting::PieceStream in (state, pieces, tellsSize);
    component.setState (&in);

    // What the component holds now saves, and reads back to the same bytes,
    // through the same kind of stream.
    const auto first = saved (component);
    vorlen::hosting::PieceStream again (first, pieces, tellsSize);
    if (component.setState (&again) != kResultTrue)
        fail ("the component refuses its own state");
    if (saved (component) != first)
        fail ("the component's own state reads back differently");
    return 0;
}
