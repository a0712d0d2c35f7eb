// Arbitrary bytes into the C API's decoders: the whole-buffer call and a decompressor fed in
// pieces of the sizes the first two bytes choose agree on the result, the plain bytes and the
// error; a stream that decodes is refused one byte short of room; nothing crashes or leaks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "capi_pieces.h"

namespace {

// Past the decoder's first buffer (8 KiB), so that it grows, and small enough to keep the
// fuzzer fast.
constexpr size_t kPlainLimit = size_t(16) << 10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const PieceSizes pieces = ChoosePieces(data, size);
#ifdef ZENK_FUZZ_REPLAY
    // The room that the kept inputs were found with: outputs of a few bytes, 2 KiB.
    const size_t limit = pieces.out < 64 ? size_t(2) << 10 : kPlainLimit;
#else
    size = std::min(size, pieces.in * kMaxCalls);
    const size_t limit = std::min(kPlainLimit, pieces.out * kMaxCalls);
#endif
    // Left uninitialised, as a caller's buffer may be: the decoder writes before it reads.
    const std::unique_ptr<uint8_t[]> plain = std::make_unique_for_overwrite<uint8_t[]>(limit);
    size_t plainSize = 0;
    const int whole = zenk_decompress(data, size, plain.get(), limit, &plainSize);
    FUZZ_CHECK(whole == ZENK_OK || whole == ZENK_ERROR_MALFORMED ||
               whole == ZENK_ERROR_OUTPUT_TOO_SMALL);

    const StreamResult streamed = DecompressInPieces(data, size, pieces, limit);
    if (whole == ZENK_ERROR_OUTPUT_TOO_SMALL) {
        FUZZ_CHECK(streamed.overLimit || streamed.result == ZENK_ERROR_MALFORMED);
        return 0;
    }
    // More plain bytes than room: the whole-buffer call, which meets the
    // room's end only when its buffer is handed on, may meet an error of the
    // stream first.
    if (streamed.overLimit) {
        FUZZ_CHECK(whole == ZENK_ERROR_MALFORMED);
        return 0;
    }
    FUZZ_CHECK(streamed.result == whole);
    if (whole != ZENK_OK) return 0;
    FUZZ_CHECK(streamed.plain.size() == plainSize);
    FUZZ_CHECK(std::equal(plain.get(), plain.get() + plainSize, streamed.plain.begin()));
    FUZZ_CHECK(streamed.streamSize > 0 && streamed.streamSize <= size);

    // The same stream, alone, decodes to the same bytes; one byte less room is too small.
    size_t again = 0;
    FUZZ_CHECK(zenk_decompress(data, size_t(streamed.streamSize), plain.get(), plainSize,
                               &again) == ZENK_OK &&
               again == plainSize);
    if (plainSize > 0)
        FUZZ_CHECK(zenk_decompress(data, size, plain.get(), plainSize - 1, &again) ==
                   ZENK_ERROR_OUTPUT_TOO_SMALL);
    return 0;
}
