// Arbitrary bytes into the C API's decoders: a decompressor fed in pieces of the sizes the
// first two bytes choose, which reads one stream, and the whole-buffer call, which reads every
// stream, agree on the first stream's result, plain bytes and error; a result is refused one
// byte short of room; nothing crashes or leaks.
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

    // The decompressor reads the first stream; the whole-buffer call every
    // stream, so it fails where the first stream does and otherwise starts
    // with the same bytes.
    const StreamResult streamed = DecompressInPieces(data, size, pieces, limit);
    if (streamed.overLimit) {
        FUZZ_CHECK(whole == ZENK_ERROR_MALFORMED || whole == ZENK_ERROR_OUTPUT_TOO_SMALL);
        return 0;
    }
    if (streamed.result != ZENK_OK) {
        // The whole-buffer call may meet the room's end, which it meets only
        // when its buffer is handed on, before the error.
        FUZZ_CHECK(streamed.result == whole || whole == ZENK_ERROR_OUTPUT_TOO_SMALL);
        return 0;
    }
    FUZZ_CHECK(streamed.streamSize > 0 && streamed.streamSize <= size);
    if (whole == ZENK_OK) {
        FUZZ_CHECK(streamed.plain.size() <= plainSize);
        FUZZ_CHECK(std::equal(streamed.plain.begin(), streamed.plain.end(), plain.get()));
        if (plainSize > 0)
            FUZZ_CHECK(zenk_decompress(data, size, plain.get(), plainSize - 1, &plainSize) ==
                       ZENK_ERROR_OUTPUT_TOO_SMALL);
    }

    // The first stream alone decodes to the same bytes; one byte less room is too small.
    const size_t firstSize = streamed.plain.size();
    size_t again = 0;
    FUZZ_CHECK(zenk_decompress(data, size_t(streamed.streamSize), plain.get(), limit, &again) ==
                   ZENK_OK &&
               again == firstSize);
    FUZZ_CHECK(std::equal(streamed.plain.begin(), streamed.plain.end(), plain.get()));
    if (firstSize > 0)
        FUZZ_CHECK(zenk_decompress(data, size_t(streamed.streamSize), plain.get(), firstSize - 1,
                                   &again) == ZENK_ERROR_OUTPUT_TOO_SMALL);
    return 0;
}
