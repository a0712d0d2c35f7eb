// The parallel greedy parse writes the bytes of the one-thread parse. The first two input
// bytes choose the thread count (2 to 4) and the chunk size (256 to 1276 bytes), so that
// chunk boundaries, the merge's resynchronisation and the finders' reuse across chunks and
// slides fall everywhere; the rest is the plain input, fed in pieces whose size it sets.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "pack_whole.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    PackSettings parallel;
    parallel.threads = 2 + data[0] % 3;
    parallel.chunkSize = 256 + size_t(data[1]) * 4;
    parallel.helpersAfter = size_t(data[1] % 4) * 700;  // at once, or a few chunks in
    parallel.windowBufferSize = 1;  // the smallest window: it slides every batch or two
    const size_t piece = 1 + size_t(data[0]) * 37 % 4099;
    data += 2;
    size -= 2;
    PackSettings oneThread;
    oneThread.windowBufferSize = 1;
    const std::vector<uint8_t> expected = PackInPieces(data, size, oneThread, size + 1);
    FUZZ_CHECK(PackInPieces(data, size, parallel, piece) == expected);
    return 0;
}
