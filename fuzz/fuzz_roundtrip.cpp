// Arbitrary bytes through Compress then Decompress come back exactly; the packed stream stays
// within its worst-case size; both match searches give the same stream; and the stream cut
// short anywhere is refused. The pieces target packs the same inputs in pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ZENKCOMPRESS.h"
#include "fuzz_check.h"
#include "pack_whole.h"

namespace {

// The exhaustive scan costs up to 4095 comparisons per byte; beyond this size it would slow
// the fuzzer down more than it finds.
constexpr size_t kExhaustiveSizeLimit = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TDynArr plain(data, data + size);
    const TDynArr packed = PackWhole(plain, Parse::Greedy, MatchSearch::Fast);
    FUZZ_CHECK(packed.size() <= size + (size + 7) / 8 + 4);

    TDynArr result;
    FUZZ_CHECK(UnpackSmall(packed.data(), packed.size(), result) && result == plain);

    if (size <= kExhaustiveSizeLimit) FUZZ_CHECK(PackWhole(plain, Parse::Greedy, MatchSearch::Exhaustive) == packed);
#ifdef ZENK_FUZZ_REPLAY
    FUZZ_CHECK(UnpackWhole(packed) == plain);  // through HS_LZSS, whose first buffer is 1 MiB
#endif

    // Without its trailing byte, a stream whose end marker lies inside its last flag byte is
    // complete; every other cut loses a byte the reader needs. Try a few spread over the stream.
    const size_t length = packed.size();
    if (UnpackSmall(packed.data(), length - 1, result)) FUZZ_CHECK(result == plain);
    for (const size_t cut : {length - 2, length / 2, length / 3, size_t(1), size_t(0)})
        FUZZ_CHECK(!UnpackSmall(packed.data(), cut, result));
    return 0;
}
