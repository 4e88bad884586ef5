#pragma once

// A host's stream for a VST3 state: its bytes, delivered in pieces as some
// hosts do (each read gives at most the next piece size of a list, in turn),
// and with or without telling its size (ISizeableStream), which decides how
// the framework's layer reads it. Writes are taken whole. The interface ids are
// the headers' own, so a host that links none of the SDK's sources can use it.

#include "StreamPieces.h"

#include <pluginterfaces/base/ibstream.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace vorlen::hosting
{
class PieceStream final : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    explicit PieceStream (std::vector<char> content = {}, std::vector<int> pieceSizes = {}, bool tellsSize = true)
        : bytes (std::move (content)), pieces (std::move (pieceSizes)), sized (tellsSize)
    {
    }

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        using namespace Steinberg;
        if (FUnknownPrivate::iidEqual (iid, IBStream_iid) || FUnknownPrivate::iidEqual (iid, FUnknown_iid))
        {
            *obj = static_cast<IBStream*> (this);
            return kResultOk;
        }
        if (sized && FUnknownPrivate::iidEqual (iid, ISizeableStream_iid))
        {
            *obj = static_cast<ISizeableStream*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 n, Steinberg::int32* done) override
    {
        const auto count = pieces.take (std::max<Steinberg::int64> (0, std::min<Steinberg::int64> (n, (Steinberg::int64) bytes.size() - position)));
        if (count > 0)
            std::memcpy (buffer, bytes.data() + position, (size_t) count);
        position += count;
        ++reads;
        if (done != nullptr)
            *done = (Steinberg::int32) count;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 n, Steinberg::int32* done) override
    {
        if (n < 0)
            return Steinberg::kInvalidArgument;
        if ((size_t) position + (size_t) n > bytes.size())
            bytes.resize ((size_t) position + (size_t) n);
        std::memcpy (bytes.data() + position, buffer, (size_t) n);
        position += n;
        if (done != nullptr)
            *done = n;
        return Steinberg::kResultOk;
    }

    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const Steinberg::int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (Steinberg::int64) bytes.size();
        if (base + pos < 0)
            return Steinberg::kInvalidArgument;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        if (pos == nullptr)
            return Steinberg::kInvalidArgument;
        *pos = position;
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
    {
        size = (Steinberg::int64) bytes.size();
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64 size) override
    {
        if (size < 0)
            return Steinberg::kInvalidArgument;
        bytes.resize ((size_t) size);
        return Steinberg::kResultTrue;
    }

    std::vector<char> bytes;
    int reads = 0; // how many reads the plug-in made

private:
    StreamPieces pieces;
    bool sized;
    Steinberg::int64 position = 0;
};
} // namespace vorlen::hosting
