// The LV2 state restore fed what a host's session can hold: any type, any
// size, any bytes, handed over as a host's retrieve function does (the bytes
// in a buffer of exactly that size, so a read past it is caught). Then, as a
// host does, the instance runs and is saved. What must hold for every input:
// the output stays finite, the save is the plug-in's own text (an atom:String
// with its terminating zero), and that text restored into a fresh instance
// saves again to the same text.

//
// Input: the first byte picks the type (bit 0: a type other than atom:String,
// bit 1: type 0) and whether the size counts a terminating zero the host adds
// (bit 2); the rest is the value.

#include "Lv2FuzzHost.h"

#include <memory>

using namespace vorlen::lv2fuzz;

namespace
{
struct Value
{
    const void* data = nullptr;
    size_t size = 0;
    uint32_t type = 0;
};

struct Saved
{
    std::string text;
    size_t size = 0;
    uint32_t type = 0;
    int calls = 0;
};

LV2_State_Status restore (Instance& instance, FixedMap& map, const Value& value)
{
    return instance.state().restore (
        instance.handle,
        [] (LV2_State_Handle h, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
            const auto& v = *static_cast<const Value*> (h);
            *size = v.size;
            *type = v.type;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return v.data;
        },
        const_cast<Value*> (&value), 0, map.features);
}

Saved save (Instance& instance, FixedMap& map)
{
    Saved saved;
    const auto status = instance.state().save (
        instance.handle,
        [] (LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t type, uint32_t) {
            auto& s = *static_cast<Saved*> (h);
            s.text.assign (static_cast<const char*> (value), size);
            s.size = size;
            s.type = type;
            ++s.calls;
            return LV2_STATE_SUCCESS;
        },
        &saved, 0, map.features);
    if (status != LV2_STATE_SUCCESS || saved.calls != 1)
        fail ("the save failed");
    return saved;
}

struct Fixture
{
    FixedMap map;
    Instance instance { map };
    // Where each save is restored: a whole state sets every value, so what it
    // held before does not matter.
    FixedMap otherMap;
    Instance other { otherMap };
    Fixture()
    {
        instance.state(); // the interface exists
        Instance::d->activate (instance.handle);
    }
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
    if (size == 0)
        return 0;
    auto& f = fixture();
    const uint8_t how = data[0];
    const size_t length = size - 1;
    const bool counted = (how & 4) != 0;
    // Exactly as many bytes as the host says there are.
    const size_t bytes = length + (counted ? 1 : 0);
    std::unique_ptr<char[]> value (new char[bytes == 0 ? 1 : bytes]);
    std::memcpy (value.get(), data + 1, length);
    if (counted)
        value[length] = 0;
    const auto stringType = f.map.map (LV2_ATOM__String);
    const Value v { value.get(), bytes, (how & 2) != 0 ? 0u : (how & 1) != 0 ? f.map.map (LV2_ATOM__Int) : stringType };
    restore (f.instance, f.map, v);
    f.instance.run (256);

    const auto saved = save (f.instance, f.map);
    if (saved.type != stringType || saved.size == 0 || saved.text.back() != 0 || std::strlen (saved.text.c_str()) + 1 != saved.size)
        fail ("the saved value is not a string with its terminating zero");

    // The saved text restores into another instance, which saves the same text.
    const Value again { saved.text.data(), saved.size, f.otherMap.map (LV2_ATOM__String) };
    if (restore (f.other, f.otherMap, again) != LV2_STATE_SUCCESS)
        fail ("the plug-in's own save is refused");
    if (save (f.other, f.otherMap).text != saved.text)
        fail ("the plug-in's own save restores to another");
    return 0;
}
