// Arbitrary plain bytes through the packing stream in pieces: fed a few bytes at a time,
// through its smallest window and a tiny hold limit, it writes exactly the stream of the
// whole input packed at once; and so does it on three threads parsing small chunks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "pack_whole.h"

namespace {

// With `threads` above 1, in chunks of a few hundred bytes, so that chunk boundaries and
// the merge's resynchronisation fall everywhere.
std::vector<uint8_t> PackThroughStream(const uint8_t* plain, size_t size, unsigned threads) {
    PackSettings settings;
    settings.windowBufferSize = 1;
    settings.holdLimit = 1 + size % 97;
    settings.threads = threads;
    settings.chunkSize = 256 + size % 509;  // each chunk warms a finder of its own
    settings.helpersAfter = size % 3 * 512;  // the helpers start at once, or a chunk or two in
    return PackInPieces(plain, size, settings, 1 + size % 251);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PackSettings whole;
    whole.windowBufferSize = WindowBufferFor(size);
    const std::vector<uint8_t> expected = PackInPieces(data, size, whole, size + 1);
    FUZZ_CHECK(PackThroughStream(data, size, 1) == expected);
#ifdef ZENK_FUZZ_REPLAY
    // The seeds and regressions that ctest replays also go through the parallel parse; while
    // fuzzing, its threads and finders would cost more than all the rest together (the
    // parallel target fuzzes it).
    FUZZ_CHECK(PackThroughStream(data, size, 3) == expected);
#endif
    return 0;
}
