// Feeds arbitrary bytes to the processor's state restore, as a host does with
// whatever a session file holds, and checks what must hold for every block:
// parameters and editor size stay in range, and a block the product accepts
// holds the same tree the framework's own reader would build from it.

#include "Processor/StateBlock.h"
#include "Processor/VorlenProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
struct Fixture
{
    juce::ScopedJuceInitialiser_GUI framework;
    vorlen::VorlenProcessor processor;
};

Fixture& fixture()
{
    static auto* f = new Fixture(); // lives for the process, as a host's instance would
    return *f;
}

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "state fuzz: %s\n", what);
    std::abort();
}
} // namespace

// The entry point libFuzzer and the corpus replay call.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) 0x7FFFFFFF)
        return 0;

    auto& p = fixture().processor;
    p.setStateInformation (data, (int) size);

    for (auto* prm : p.getParameters())
    {
        const float v = prm->getValue();
        if (! (std::isfinite (v) && v >= 0.0f && v <= 1.0f))
            fail ("parameter out of range");
    }
    const int w = p.editorWidth.load(), h = p.editorHeight.load();
    if (w < 300 || w > 4000 || h < 100 || h > 4000)
        fail ("editor size out of range");

    // Whatever was restored, the product's next save must read back the same.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    auto again = vorlen::state::parseBlock (saved.getData(), saved.getSize());
    if (again == nullptr)
        fail ("the product's own block is rejected");

    // On text the strict reader accepts, the framework's reader is safe to run
    // and must agree with it.
    if (auto ours = vorlen::state::parseBlock (data, size))
    {
        auto theirs = juce::AudioProcessor::getXmlFromBinary (data, (int) size);
        if (theirs == nullptr || ! ours->isEquivalentTo (theirs.get(), false))
            fail ("accepted block reads differently from the framework's reader");
    }
    return 0;
}
