// Arbitrary bytes into the decoder: it returns a result or throws a CodecError, never
// anything else; it never reads or writes outside its arrays (the sanitizers watch that),
// never passes its plain-size limit, and ignores whatever follows the end marker. The
// streaming decoder, fed in small pieces through its smallest buffer, agrees with it on the
// plain bytes and on every error message.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZENKCOMPRESS.h"
#include "fuzz_check.h"
#include "pack_whole.h"

namespace {

// Above the work buffer's first size, so that growing it and refusing to are both reached.
constexpr uint32_t kPlainLimit = 0x180000;

bool Decode(const TDynArr& packed, TDynArr& plain, uint32_t& count) {
    HS_LZSS codec;
    codec.SetPlainLimit(kPlainLimit);
    try {
        codec.Decompress(packed, plain, count);
        return true;
    } catch (const CodecError&) {
        return false;
    }
}

std::string DecodeError(const TDynArr& packed) {
    TDynArr plain;
    uint32_t count = 0;
    HS_LZSS codec;
    codec.SetPlainLimit(kPlainLimit);
    try {
        codec.Decompress(packed, plain, count);
    } catch (const CodecError& error) {
        return error.what();
    }
    return {};
}

// The streaming decoder's plain bytes, or its error message.
std::string StreamDecode(const TDynArr& packed, TDynArr& plain) {
    CollectingSink sink;
    try {
        UnpackStream stream(sink, kPlainLimit, 1);
        const size_t piece = 1 + packed.size() % 61;
        for (size_t from = 0; from < packed.size(); from += piece)
            stream.Write(packed.data() + from, std::min(piece, packed.size() - from));
        stream.Finish();
    } catch (const CodecError& error) {
        return error.what();
    }
    plain = sink.bytes;
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TDynArr packed(data, data + size);
    TDynArr plain;
    uint32_t count = 0;
    TDynArr streamed;
    const std::string streamError = StreamDecode(packed, streamed);
    if (!Decode(packed, plain, count)) {
        FUZZ_CHECK(streamError == DecodeError(packed));
        return 0;
    }
    FUZZ_CHECK(streamError.empty());
    FUZZ_CHECK(streamed.size() == count && std::equal(streamed.begin(), streamed.end(), plain.begin()));
    FUZZ_CHECK(count <= plain.size());
    FUZZ_CHECK(count <= kPlainLimit);

    // A byte after the end marker changes nothing.
    packed.push_back(0xA5);
    TDynArr again;
    uint32_t againCount = 0;
    FUZZ_CHECK(Decode(packed, again, againCount));
    FUZZ_CHECK(againCount == count);
    FUZZ_CHECK(std::equal(plain.begin(), plain.begin() + count, again.begin()));
    return 0;
}
