// Arbitrary bytes through Compress then Decompress come back exactly; the packed stream stays
// within its worst-case size; both match searches give the same stream; and the stream cut
// short anywhere is refused.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ZENKCOMPRESS.h"
#include "fuzz_check.h"

namespace {

// The exhaustive scan costs up to 4095 comparisons per byte; beyond this size it would slow
// the fuzzer down more than it finds.
constexpr size_t kExhaustiveSizeLimit = 512;

TDynArr Pack(const TDynArr& plain, MatchSearch search) {
    HS_LZSS codec;
    codec.SetMatchSearch(search);
    TDynArr packed;
    uint32_t count = 0;
    codec.Compress(plain, packed, uint32_t(plain.size()), count);
    FUZZ_CHECK(count <= packed.size());
    packed.resize(count);
    return packed;
}

// Decodes a prefix of `packed`; false when the decoder refuses it as malformed.
bool Unpack(const TDynArr& packed, size_t length, TDynArr& plain, uint32_t& count) {
    const TDynArr prefix(packed.begin(), packed.begin() + length);
    try {
        HS_LZSS().Decompress(prefix, plain, count);
        return true;
    } catch (const MalformedStreamError&) {
        return false;
    }
}

bool SameBytes(const TDynArr& plain, const TDynArr& result, uint32_t count) {
    return count == plain.size() && std::equal(plain.begin(), plain.end(), result.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TDynArr plain(data, data + size);
    const TDynArr packed = Pack(plain, MatchSearch::Fast);
    FUZZ_CHECK(packed.size() <= size + (size + 7) / 8 + 4);

    TDynArr result;
    uint32_t count = 0;
    FUZZ_CHECK(Unpack(packed, packed.size(), result, count));
    FUZZ_CHECK(SameBytes(plain, result, count));

    if (size <= kExhaustiveSizeLimit) FUZZ_CHECK(Pack(plain, MatchSearch::Exhaustive) == packed);

    // Every cut loses the trailing byte or one before it. Try a few spread over the stream.
    const size_t length = packed.size();
    for (const size_t cut : {length - 1, length - 2, length / 2, length / 3, size_t(1), size_t(0)})
        FUZZ_CHECK(!Unpack(packed, cut, result, count));
    return 0;
}
