// The decoder refuses a result over its plain-size limit before its buffer passes the limit,
// and grows its buffer by doubling, so that a long result costs linear time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ZENKCOMPRESS.h"
#include "stream_tools.h"

namespace {

// One literal, then `matches` runs of 255 copies of it (length 255 at distance 1, the most
// output per code bit the format has): 1 + 255 * matches plain bytes from about 2.6 packed
// bytes per match.
TDynArr LongRuns(uint32_t matches) {
    std::vector<Token> tokens = {Token::Literal('z')};
    tokens.insert(tokens.end(), matches, Token::Copy(255, 1));
    return BuildStream(tokens);
}

TDynArr Literals(uint32_t count) {
    std::vector<Token> tokens;
    for (uint32_t i = 0; i < count; ++i) tokens.push_back(Token::Literal(uint8_t(i)));
    return BuildStream(tokens);
}

struct DecodeOutcome {
    bool refused = false;
    std::string message;
    uint32_t count = 0;
    bool allPlainRight = false;  // every plain byte is the run's 'z', or the literal's index
    size_t bufferSize = 0;       // of the work buffer after the decode
};

// Decodes on a thread of its own, so that the codec's per-thread work buffer starts afresh.
// The buffer's size after the decode is read back through one more decode of the empty
// stream, which hands the buffer over as its result.
DecodeOutcome DecodeAlone(const TDynArr& packed, uint32_t plainLimit, bool runs) {
    DecodeOutcome outcome;
    std::thread([&] {
        TDynArr plain;
        try {
            HS_LZSS codec;
            codec.SetPlainLimit(plainLimit);
            codec.Decompress(packed, plain, outcome.count);
            outcome.allPlainRight = true;
            for (uint32_t i = 0; i < outcome.count; ++i)
                outcome.allPlainRight &= plain[i] == (runs ? 'z' : uint8_t(i));
            outcome.bufferSize = plain.size();
        } catch (const SizeLimitError& error) {
            outcome.refused = true;
            outcome.message = error.what();
            TDynArr buffer;
            uint32_t none = 0;
            HS_LZSS().Decompress(TDynArr{0xFF, 0x01, 0x00}, buffer, none);
            outcome.bufferSize = buffer.size();
        }
    }).join();
    return outcome;
}

constexpr uint32_t kFirstBufferSize = 0x100000;

struct LimitCase {
    const char* name;
    bool runs;  // LongRuns(size) or Literals(size)
    uint32_t size;
    uint32_t limit;
    bool refused;
    uint32_t plainSize;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class PlainLimitTest : public testing::TestWithParam<LimitCase> {};

TEST_P(PlainLimitTest, RefusesOnlyResultsOverTheLimit) {
    const LimitCase& c = GetParam();
    const TDynArr packed = c.runs ? LongRuns(c.size) : Literals(c.size);
    const DecodeOutcome outcome = DecodeAlone(packed, c.limit, c.runs);
    if (c.refused) {
        ASSERT_TRUE(outcome.refused);
        EXPECT_EQ(outcome.message, "Unpacked data would exceed the size limit of " +
                                       std::to_string(c.limit) + " bytes");
        // Past the first size the buffer grows no further than the limit.
        EXPECT_LE(outcome.bufferSize, std::max(c.limit, kFirstBufferSize));
    } else {
        ASSERT_FALSE(outcome.refused) << outcome.message;
        EXPECT_EQ(outcome.count, c.plainSize);
        EXPECT_TRUE(outcome.allPlainRight);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, PlainLimitTest,
    testing::Values(
        LimitCase{"RunsExactlyAtLimit", true, 10, 2551, false, 2551},
        LimitCase{"RunsOneOverLimit", true, 10, 2550, true, 0},
        LimitCase{"LiteralsAtLimit", false, 4, 4, false, 4},
        LimitCase{"LiteralsOneOverLimit", false, 5, 4, true, 0},
        LimitCase{"LiteralAtZeroLimit", false, 1, 0, true, 0},
        LimitCase{"EmptyAtZeroLimit", false, 0, 0, false, 0},
        LimitCase{"GrowsUpToLimit", true, 5000, 0x180000, false, 1 + 255 * 5000}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// 3 MiB from about 31 KB, against a limit between the first size and its double.
TEST(PlainLimitTest, BufferGrowsToTheLimitAndNoFurther) {
    const DecodeOutcome outcome = DecodeAlone(LongRuns(12336), 0x180000, true);
    ASSERT_TRUE(outcome.refused);
    EXPECT_EQ(outcome.bufferSize, 0x180000u);
}

// A buffer that doubles is copied O(log n) times in all, so a long result costs linear time;
// one grown to the size needed at each step would be copied once per match.
TEST(PlainLimitTest, BufferDoublesAsTheResultGrows) {
    struct Growth {
        uint32_t matches;
        size_t bufferSize;
    };
    for (const Growth& growth : {Growth{4112, kFirstBufferSize},       // 1,048,561 bytes
                                 Growth{4113, 2 * kFirstBufferSize},   // 1,048,816 bytes
                                 Growth{20561, 8 * kFirstBufferSize}}) {  // 5,243,056 bytes
        const DecodeOutcome outcome = DecodeAlone(LongRuns(growth.matches), kMaxDataSize, true);
        ASSERT_FALSE(outcome.refused) << outcome.message;
        EXPECT_EQ(outcome.count, 1 + 255 * growth.matches);
        EXPECT_TRUE(outcome.allPlainRight);
        EXPECT_EQ(outcome.bufferSize, growth.bufferSize) << growth.matches << " matches";
    }
}

}  // namespace
