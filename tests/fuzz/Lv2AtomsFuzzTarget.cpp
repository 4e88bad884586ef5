// The LV2 atom input port fed arbitrary sequences (time:Position objects among
// them) over a few runs, as a host passes on its own or another plug-in's
// events. Each sequence sits in a buffer of exactly the size its header
// claims, so a read past it is caught. What must hold for every input: the
// output stays finite.
//
// Input: byte 0 sets the controls (bits 0-1 the model, bit 2 sync, bit 3 off,
// bit 4 the host's bypass, bit 5 a sequence type other than atom:Sequence),
// byte 1 the speed. Then up to four runs, each a 16-bit little-endian size
// and that many bytes of the sequence's body (its unit and padding, then its
// events); the last run takes what is left. URIDs are Lv2FuzzHost.h's.

#include "Lv2FuzzHost.h"

#include <algorithm>
#include <memory>

using namespace vorlen::lv2fuzz;

namespace
{
struct Fixture
{
    FixedMap map;
    Instance instance { map };
};

Fixture& fixture()
{
    static auto* f = new Fixture(); // lives for the process, as a host's instance would
    return *f;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    auto& f = fixture();
    auto& instance = f.instance;
    const uint8_t controls = data[0];
    instance.controls[0] = (controls & 8) != 0 ? 0.0f : 1.0f;
    instance.controls[1] = (float) (controls & 3);
    instance.controls[5] = (float) data[1] / 255.0f;
    instance.controls[6] = (controls & 4) != 0 ? 1.0f : 0.0f;
    instance.enabled = (controls & 16) != 0 ? 0.0f : 1.0f;
    const uint32_t type = (controls & 32) != 0 ? f.map.map (LV2_ATOM__Object) : f.map.map (LV2_ATOM__Sequence);
    // Each input starts as after a new block size: no position, a fresh engine.
    Instance::d->activate (instance.handle);

    size_t at = 2;
    for (int run = 0; run < 4 && at <= size; ++run)
    {
        size_t length = size - at;
        if (run < 3 && length >= 2)
        {
            length = std::min<size_t> (data[at] | (size_t) data[at + 1] << 8, length - 2);
            at += 2;
        }
        // The atom header and exactly `length` bytes of body, as the host filled them.
        std::unique_ptr<uint8_t[]> buffer (new uint8_t[sizeof (LV2_Atom) + length]);
        const LV2_Atom header { (uint32_t) length, type };
        std::memcpy (buffer.get(), &header, sizeof header);
        std::memcpy (buffer.get() + sizeof header, data + at, length);
        at += length;

        Instance::d->connect_port (instance.handle, controlPort, buffer.get());
        instance.run (run == 1 ? 1 : 128 + 64 * (uint32_t) run);
        Instance::d->connect_port (instance.handle, controlPort, nullptr);
        if (at == size)
            break;
    }
    Instance::d->deactivate (instance.handle);
    return 0;
}
