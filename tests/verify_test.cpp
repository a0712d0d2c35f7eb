// Verification passes a stream only when it unpacks to exactly the input:
// not to other bytes, not to fewer or more, and not when it breaks off.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "stream_tools.h"
#include "zenk_files.h"

namespace {

// Reads the first `count` bytes of `data` in order, a few at a time.
ReadFunction ReadMemory(const TDynArr& data, size_t count) {
    return [&data, count, pos = size_t(0)](uint8_t* out, size_t want) mutable {
        const size_t piece = std::min({want, count - pos, size_t(7)});
        std::copy_n(data.begin() + std::ptrdiff_t(pos), piece, out);
        pos += piece;
        return piece;
    };
}

void VerifyPacked(const TDynArr& plain, const TDynArr& packed, uint32_t count) {
    ::VerifyPacked(ReadMemory(packed, count), ReadMemory(plain, plain.size()));
}

TEST(VerifyPackedTest, PassesOnlyTheStreamOfTheInput) {
    const TDynArr plain = Bytes("abcabcabc and more of the plain text, abcabcabc");
    const TDynArr packed = PackWhole(plain);
    EXPECT_NO_THROW(VerifyPacked(plain, packed, uint32_t(packed.size())));

    TDynArr otherByte = plain;
    otherByte[20] ^= 1;
    TDynArr longer = plain;
    longer.push_back('!');
    const TDynArr shorter(plain.begin(), plain.end() - 1);
    struct Row {
        const char* what;
        TDynArr stream;
        uint32_t count;
    };
    const Row rows[] = {
        {"other bytes", PackWhole(otherByte), 0},
        {"one byte more", PackWhole(longer), 0},
        {"one byte fewer", PackWhole(shorter), 0},
        {"cut before its end", packed, uint32_t(packed.size() - 2)},
        {"nothing", TDynArr(), 0},
    };
    for (const Row& row : rows) {
        const uint32_t count = row.count ? row.count : uint32_t(row.stream.size());
        try {
            VerifyPacked(plain, row.stream, count);
            ADD_FAILURE() << row.what << " passed";
        } catch (const FileError& error) {
            EXPECT_STREQ(error.what(),
                         "Verification failed: the packed data does not restore the input")
                << row.what;
        }
    }
}

}  // namespace
