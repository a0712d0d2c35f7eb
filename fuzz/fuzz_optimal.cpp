// Arbitrary bytes through Compress with the optimal parse come back exactly, and the stream
// is never longer than the greedy one.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ZENKCOMPRESS.h"
#include "pack_whole.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TDynArr plain(data, data + size);
    const TDynArr best = PackWhole(plain, Parse::Optimal);
    FUZZ_CHECK(best.size() <= PackWhole(plain, Parse::Greedy).size());

    TDynArr result;
    FUZZ_CHECK(UnpackSmall(best.data(), best.size(), result) && result == plain);
    return 0;
}
