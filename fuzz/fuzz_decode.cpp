// Arbitrary bytes into the decoder: it returns a result or throws a CodecError, never
// anything else; it never reads or writes outside its arrays (the sanitizers watch that),
// never passes its plain-size limit, and ignores whatever follows the end marker.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ZENKCOMPRESS.h"
#include "fuzz_check.h"

namespace {

// Above the work buffer's first size, so that growing it and refusing to are both reached.
constexpr uint32_t kPlainLimit = 0x180000;

bool Decode(const TDynArr& packed, TDynArr& plain, uint32_t& count) {
    HS_LZSS codec;
    codec.SetPlainLimit(kPlainLimit);
    try {
        codec.Decompress(packed, plain, count);
        return true;
    } catch (const CodecError&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TDynArr packed(data, data + size);
    TDynArr plain;
    uint32_t count = 0;
    if (!Decode(packed, plain, count)) return 0;
    FUZZ_CHECK(count <= plain.size());
    FUZZ_CHECK(count <= kPlainLimit);

    // A byte after the end marker changes nothing.
    packed.push_back(0xA5);
    TDynArr again;
    uint32_t againCount = 0;
    FUZZ_CHECK(Decode(packed, again, againCount));
    FUZZ_CHECK(againCount == count);
    FUZZ_CHECK(std::equal(plain.begin(), plain.begin() + count, again.begin()));
    return 0;
}
