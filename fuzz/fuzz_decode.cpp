// Arbitrary bytes into the decoder: it returns a result or throws a CodecError, never
// anything else; it never reads or writes outside its arrays (the sanitizers watch that),
// never passes its plain-size limit, and ignores whatever follows the end marker. The
// streaming decoder, fed in pieces through its smallest buffer, agrees with the whole-buffer
// decoder on the plain bytes and on every error message, also when asked after every
// piece whether the end marker is in.
//
// Kept fast: the whole-buffer decoder starts from a small buffer and a limit of 16 KiB, so
// that growing and refusing are reached by short inputs, and each decode runs once; the
// check of a byte after the end marker takes one input in four while fuzzing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZENKCOMPRESS.h"
#include "fuzz_check.h"
#include "pack_whole.h"
#include "unpack_whole.h"

namespace {

constexpr uint32_t kPlainLimit = 16 << 10;

struct Decoded {
    std::string error;  // empty once it decoded
    TDynArr plain;
    uint64_t plainSize = 0;
};

Decoded DecodeWholeBuffer(const uint8_t* data, size_t size) {
    Decoded decoded;
    decoded.plain.resize(64);
    try {
        decoded.plainSize = DecodeWhole(data, size, decoded.plain, kPlainLimit).plainSize;
    } catch (const CodecError& error) {
        decoded.error = error.what();
    }
    return decoded;
}

// The streaming decoder's plain bytes, or its error message.
Decoded DecodeStream(const uint8_t* data, size_t size) {
    Decoded decoded;
    CollectingSink sink;
    sink.bytes.reserve(kPlainLimit);  // one allocation, not one per doubling
    try {
        UnpackStream stream(sink, kPlainLimit, 1);
        const size_t piece = 1 + size % 61;
        const bool askEnd = size % 8 == 0;  // one input in eight: each ask costs a walk of the tail
        for (size_t from = 0; from < size && !stream.Ended(); from += piece) {
            stream.Write(data + from, std::min(piece, size - from));
            if (askEnd) stream.TryEnd();  // may end the stream early, never change its bytes or error
        }
        stream.Finish();
    } catch (const CodecError& error) {
        decoded.error = error.what();
    }
    decoded.plain = std::move(sink.bytes);
    decoded.plainSize = decoded.plain.size();
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Decoded whole = DecodeWholeBuffer(data, size);
    const Decoded streamed = DecodeStream(data, size);
    FUZZ_CHECK(streamed.error == whole.error);
    if (!whole.error.empty()) return 0;
    FUZZ_CHECK(whole.plainSize <= kPlainLimit && whole.plainSize <= whole.plain.size());
    FUZZ_CHECK(streamed.plainSize == whole.plainSize &&
               std::equal(streamed.plain.begin(), streamed.plain.end(), whole.plain.begin()));

    // A byte after the end marker changes nothing: a third decode, so while fuzzing for one
    // input in four (others than those that ask for the end), for every one replayed.
#ifdef ZENK_FUZZ_REPLAY
    const bool checkAfterEnd = true;
#else
    const bool checkAfterEnd = size % 4 == 1;
#endif
    if (checkAfterEnd) {
        TDynArr longer(data, data + size);
        longer.push_back(0xA5);
        const Decoded again = DecodeWholeBuffer(longer.data(), longer.size());
        FUZZ_CHECK(again.error.empty() && again.plainSize == whole.plainSize &&
                   std::equal(again.plain.begin(), again.plain.begin() + ptrdiff_t(again.plainSize),
                              whole.plain.begin()));
    }
#ifdef ZENK_FUZZ_REPLAY
    // The replayed inputs also go through HS_LZSS, whose first buffer is the codec's 1 MiB.
    HS_LZSS codec;
    codec.SetPlainLimit(kPlainLimit);
    TDynArr plain;
    uint32_t count = 0;
    codec.Decompress(TDynArr(data, data + size), plain, count);
    FUZZ_CHECK(count == whole.plainSize && std::equal(plain.begin(), plain.begin() + count, whole.plain.begin()));
#endif
    return 0;
}
