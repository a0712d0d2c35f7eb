// Arbitrary plain bytes through the C API: a compressor fed in pieces of the sizes the first
// two bytes choose gives exactly the codec's stream (greedy, or the optimal choice), within
// zenk_compress_bound; the whole-buffer call gives the same greedy bytes and refuses one byte
// less room; the stream unpacks back to the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack_whole.h"
#include "capi_pieces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const PieceSizes pieces = ChoosePieces(data, size);
#ifndef ZENK_FUZZ_REPLAY
    size = std::min({size, pieces.in * kMaxCalls, pieces.out * kMaxCalls});
    // What this target adds to the optimal target's: the stream held back until the end,
    // and the shorter parse kept; short inputs show both.
    if (pieces.optimal) size = std::min(size, size_t(512));
#endif
    const std::vector<uint8_t> streamed = CompressInPieces(data, size, pieces);
    FUZZ_CHECK(streamed.size() <= zenk_compress_bound(size));

    std::vector<uint8_t> packed(zenk_compress_bound(size));
    size_t packedSize = 0;
    FUZZ_CHECK(zenk_compress(data, size, packed.data(), packed.size(), &packedSize) == ZENK_OK);
    packed.resize(packedSize);
    if (pieces.optimal) {
        FUZZ_CHECK(streamed.size() <= packed.size());
#ifdef ZENK_FUZZ_REPLAY
        // The same parses as HS_LZSS's: two more of them, too slow for every input.
        FUZZ_CHECK(streamed == PackWhole(TDynArr(data, data + size), Parse::Optimal));
#endif
    } else {
        FUZZ_CHECK(streamed == packed);
    }
    // One more pack, for every eighth input.
    size_t tooSmall = 0;
    if (size % 8 == 0)
        FUZZ_CHECK(zenk_compress(data, size, packed.data(), packedSize - 1, &tooSmall) == ZENK_ERROR_OUTPUT_TOO_SMALL);

    const StreamResult back = DecompressInPieces(streamed.data(), streamed.size(), pieces, size);
    FUZZ_CHECK(back.result == ZENK_OK && !back.overLimit);
    FUZZ_CHECK(back.streamSize == streamed.size());
    FUZZ_CHECK(std::equal(back.plain.begin(), back.plain.end(), data, data + size));
    return 0;
}
