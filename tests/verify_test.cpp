// Verification passes a stream only when it unpacks to exactly the input:
// not to other bytes, not to fewer or more, and not when it breaks off.
#include <gtest/gtest.h>

#include <string>

#include "stream_tools.h"
#include "zenk_files.h"

namespace {

TEST(VerifyPackedTest, PassesOnlyTheStreamOfTheInput) {
    const TDynArr plain = Bytes("abcabcabc and more of the plain text, abcabcabc");
    const TDynArr packed = Pack(plain);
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
        {"other bytes", Pack(otherByte), 0},
        {"one byte more", Pack(longer), 0},
        {"one byte fewer", Pack(shorter), 0},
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
