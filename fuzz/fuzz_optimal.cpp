// Arbitrary bytes through both parses at once: the optimal stream comes back exactly, and
// the stream kept is the shorter one, the greedy one only where it is shorter. The replays
// also check that HS_LZSS keeps the same stream and that the greedy one is the format's own.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ZENKCOMPRESS.h"
#include "fuzz_check.h"
#include "pack_whole.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CollectingSink optimal;
    CollectingSink greedy;
    PackSettings settings;
    settings.windowBufferSize = WindowBufferFor(size);
    BestPackStream stream(optimal, greedy, settings);
    stream.Write(data, size);
    const Parse kept = stream.Finish();
    FUZZ_CHECK((kept == Parse::Greedy) == (greedy.bytes.size() < optimal.bytes.size()));
    FUZZ_CHECK(stream.PackedSize() == std::min(greedy.bytes.size(), optimal.bytes.size()));

    TDynArr result;
    FUZZ_CHECK(UnpackSmall(optimal.bytes.data(), optimal.bytes.size(), result) && result.size() == size &&
               std::equal(result.begin(), result.end(), data));
#ifdef ZENK_FUZZ_REPLAY
    const TDynArr plain(data, data + size);
    FUZZ_CHECK(PackWhole(plain) == greedy.bytes);
    FUZZ_CHECK(PackWhole(plain, Parse::Optimal) == (kept == Parse::Greedy ? greedy.bytes : optimal.bytes));
#endif
    return 0;
}
