// The decoder refuses a result over its plain-size limit, and never holds much more memory
// than the limit on the way to refusing it, however far past it the stream would go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ZENKCOMPRESS.h"
#include "stream_tools.h"

// The bytes this thread holds from operator new, and the most it held since the last reset:
// each block carries its size in front of it.
namespace {
thread_local size_t heldBytes = 0;
thread_local size_t peakBytes = 0;
constexpr size_t kHeader = alignof(std::max_align_t);

void* Allocate(size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = size;
    heldBytes += size;
    peakBytes = std::max(peakBytes, heldBytes);
    return block + kHeader;
}

void Release(void* data) noexcept {
    if (data == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(data) - kHeader;
    heldBytes -= std::min(heldBytes, *reinterpret_cast<size_t*>(block));
    std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* data) noexcept { Release(data); }
void operator delete[](void* data) noexcept { Release(data); }
void operator delete(void* data, size_t) noexcept { Release(data); }
void operator delete[](void* data, size_t) noexcept { Release(data); }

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
    size_t peakBytes = 0;        // the most memory the decode held at once
};

// Decodes on a thread of its own, so that the codec's per-thread state starts afresh and
// the memory counted is the decode's alone.
DecodeOutcome DecodeAlone(const TDynArr& packed, uint32_t plainLimit, bool runs) {
    DecodeOutcome outcome;
    std::thread([&] {
        heldBytes = 0;
        peakBytes = 0;
        TDynArr plain;
        try {
            HS_LZSS codec;
            codec.SetPlainLimit(plainLimit);
            codec.Decompress(packed, plain, outcome.count);
            outcome.allPlainRight = true;
            for (uint32_t i = 0; i < outcome.count; ++i)
                outcome.allPlainRight &= plain[i] == (runs ? 'z' : uint8_t(i));
        } catch (const SizeLimitError& error) {
            outcome.refused = true;
            outcome.message = error.what();
        }
        outcome.peakBytes = ::peakBytes;
    }).join();
    return outcome;
}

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

// A stream of 10 MiB from about 100 KB: refused against limits well below that, while the
// decode holds no more than the limit and a little room to work in (the plain bytes it has
// decoded may fill a buffer up to the limit, but none past it).
TEST(PlainLimitTest, MemoryStaysWithinTheLimitWhileRefusing) {
    constexpr size_t kWorkRoom = size_t(2) << 20;
    const TDynArr bomb = LongRuns(41000);
    for (const uint32_t limit : {0u, 4096u, 3u << 20, 6u << 20}) {
        const DecodeOutcome outcome = DecodeAlone(bomb, limit, true);
        ASSERT_TRUE(outcome.refused) << limit;
        EXPECT_LE(outcome.peakBytes, limit + kWorkRoom) << limit;
    }
    const DecodeOutcome whole = DecodeAlone(bomb, kMaxDataSize, true);
    ASSERT_FALSE(whole.refused) << whole.message;
    EXPECT_EQ(whole.count, 1 + 255 * 41000u);
    EXPECT_TRUE(whole.allPlainRight);
}

}  // namespace
