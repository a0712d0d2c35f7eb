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

namespace {

struct Code {
    uint32_t bits;
    unsigned width;
};

// Length 255 (0000000 then 126 in 7 bits) at distance 1 (6 bits, value 0): the longest output
// per code bit the format has.
constexpr Code kLength255 = {126, 14};
constexpr Code kDistance1 = {0, 6};

// Builds a packed stream token by token: a tiny bit writer collects the code words, and the
// reader's refill rule puts each word where the reader first asks for it.
class PackedStreamBuilder {
public:
    void Literal(uint8_t byte) { tokens_.push_back({true, byte, {}, {}}); }
    void Match(Code length, Code distance) { tokens_.push_back({false, 0, length, distance}); }

    TDynArr Finish() const {
        std::vector<uint16_t> words;
        uint32_t pending = 0;  // code bits not yet in a word, in the low `fill` bits
        unsigned fill = 0;
        auto put = [&](Code code) {
            pending = pending << code.width | code.bits;
            fill += code.width;
            if (fill >= 16) {
                fill -= 16;
                words.push_back(uint16_t(pending >> fill));
            }
        };
        for (const Token& token : tokens_) {
            if (token.literal) continue;
            put(token.length);
            put(token.distance);
        }
        put({0x01FF, 16});  // end pattern
        if (fill > 0) put({0, 16 - fill});

        TDynArr stream;
        size_t nextWord = 0;
        auto putWord = [&] {
            const uint16_t word = words.at(nextWord++);
            stream.push_back(uint8_t(word));
            stream.push_back(uint8_t(word >> 8));
        };
        putWord();
        unsigned staged = 0;  // bits of the last word read that the reader has not yet taken
        for (size_t start = 0; start < tokens_.size(); start += 8) {
            const size_t end = std::min(start + 8, tokens_.size());
            uint8_t flags = 0;
            for (size_t i = start; i < end; ++i)
                if (tokens_[i].literal) flags |= uint8_t(0x80 >> (i - start));
            stream.push_back(flags);
            for (size_t i = start; i < end; ++i) {
                const Token& token = tokens_[i];
                if (token.literal) {
                    stream.push_back(token.byte);
                    continue;
                }
                for (const unsigned take : {token.length.width - 1, token.distance.width + 1}) {
                    if (take > staged) {
                        putWord();
                        staged += 16 - take;
                    } else {
                        staged -= take;
                    }
                }
            }
        }
        stream.push_back(0x00);
        return stream;
    }

private:
    struct Token {
        bool literal;
        uint8_t byte;
        Code length;
        Code distance;
    };
    std::vector<Token> tokens_;
};

// One literal, then `matches` runs of 255 copies of it: 1 + 255 * matches plain bytes from
// about 2.6 packed bytes per match.
TDynArr LongRuns(uint32_t matches) {
    PackedStreamBuilder builder;
    builder.Literal('z');
    for (uint32_t i = 0; i < matches; ++i) builder.Match(kLength255, kDistance1);
    return builder.Finish();
}

TDynArr Literals(uint32_t count) {
    PackedStreamBuilder builder;
    for (uint32_t i = 0; i < count; ++i) builder.Literal(uint8_t(i));
    return builder.Finish();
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
        LimitCase{"RunsFarOverSmallLimit", true, 100, 1000, true, 0},
        LimitCase{"LiteralsAtLimit", false, 4, 4, false, 4},
        LimitCase{"LiteralsOneOverLimit", false, 5, 4, true, 0},
        LimitCase{"LiteralAtZeroLimit", false, 1, 0, true, 0},
        LimitCase{"EmptyAtZeroLimit", false, 0, 0, false, 0},
        // 3 MiB from about 31 KB, against a limit between the first size and its double.
        LimitCase{"BombOverGrownBuffer", true, 12336, 0x180000, true, 0},
        LimitCase{"GrowsUpToLimit", true, 5000, 0x180000, false, 1 + 255 * 5000}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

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
