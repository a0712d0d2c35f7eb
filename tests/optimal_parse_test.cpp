// The optimal parse finds the cheapest parse there is, and every stream it
// packs unpacks to the exact input and is never longer than the greedy one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "ZENKCOMPRESS.h"
#include "match_search.h"
#include "optimal_parse.h"

namespace {

// Inputs of the shapes that stress a parse: no repeats, small alphabets,
// words, long runs, periods up to and past the window, a sawtooth of runs.
enum class Shape { Random, Binary, FourLetters, Words, Run, Period3, Period300, Period4096,
                   Sawtooth };

const char* ShapeName(Shape shape) {
    switch (shape) {
    case Shape::Random: return "Random";
    case Shape::Binary: return "Binary";
    case Shape::FourLetters: return "FourLetters";
    case Shape::Words: return "Words";
    case Shape::Run: return "Run";
    case Shape::Period3: return "Period3";
    case Shape::Period300: return "Period300";
    case Shape::Period4096: return "Period4096";
    case Shape::Sawtooth: return "Sawtooth";
    }
    return "";
}

TDynArr MakeInput(Shape shape, uint32_t size, uint32_t seed) {
    std::mt19937 random(seed);
    auto byte = [&](uint32_t range) { return uint8_t(random() % range); };
    TDynArr data;
    data.reserve(size);
    switch (shape) {
    case Shape::Random:
        while (data.size() < size) data.push_back(byte(256));
        break;
    case Shape::Binary:
        while (data.size() < size) data.push_back(uint8_t('a' + byte(2)));
        break;
    case Shape::FourLetters:
        while (data.size() < size) data.push_back(uint8_t("ACGT"[byte(4)]));
        break;
    case Shape::Words: {
        static const char* const kWords[] = {"the ", "packed ", "stream ", "of ", "a ",
                                             "code ", "word ", "match ", "length\n", "and "};
        while (data.size() < size) {
            const char* word = kWords[byte(10)];
            for (; *word && data.size() < size; ++word) data.push_back(uint8_t(*word));
        }
        break;
    }
    case Shape::Run:
        data.assign(size, 'x');
        break;
    case Shape::Period3:
    case Shape::Period300:
    case Shape::Period4096: {
        const uint32_t period =
            shape == Shape::Period3 ? 3 : shape == Shape::Period300 ? 300 : kMaxDistance;
        TDynArr pattern(period);
        for (uint8_t& b : pattern) b = byte(256);
        while (data.size() < size) data.push_back(pattern[data.size() % period]);
        break;
    }
    case Shape::Sawtooth:
        for (uint32_t run = 1; data.size() < size; run = run % 300 + 1) {
            for (uint32_t k = 0; k < run && data.size() < size; ++k) data.push_back('a');
            if (data.size() < size) data.push_back('b');
        }
        break;
    }
    return data;
}

uint64_t ParseCost(const std::vector<ParseStep>& steps) {
    uint64_t bits = 0;
    for (const ParseStep& step : steps) bits += StepCost(step);
    return bits;
}

// The packed length of a parse: word 0, the trailing byte, a flag byte per
// eight tokens, the literals and the code words of the matches' codes.
uint64_t StreamSize(const std::vector<ParseStep>& steps) {
    uint64_t literals = 0;
    uint64_t codeBits = 0;
    for (const ParseStep& step : steps) {
        if (step.length == 1) ++literals;
        else codeBits += StepCost(step) - 1;
    }
    return 3 + (steps.size() + 7) / 8 + literals + 2 * ((codeBits + 15) / 16);
}

// The cheapest parse cost by the plainest method: at every position, every
// length with the nearest distance that reaches it, found by trying every
// start of the window.
uint64_t ReferenceCost(const TDynArr& data) {
    const uint32_t size = uint32_t(data.size());
    std::vector<uint64_t> cost(size + 1, UINT64_MAX);
    cost[0] = 0;
    for (uint32_t pos = 0; pos < size; ++pos) {
        cost[pos + 1] = std::min(cost[pos + 1], cost[pos] + StepCost({1, 0}));
        const uint32_t limit = std::min(kMaxMatchLength, size - pos);
        std::vector<uint32_t> nearest(limit + 1, 0);
        for (uint32_t distance = std::min(pos, kMaxDistance); distance >= 1; --distance) {
            uint32_t k = 0;
            while (k < limit && data[pos - distance + k] == data[pos + k]) ++k;
            for (uint32_t length = kMinMatchLength; length <= k; ++length) nearest[length] = distance;
        }
        for (uint32_t length = kMinMatchLength; length <= limit; ++length) {
            if (nearest[length] == 0) continue;
            const ParseStep step{uint16_t(length), uint16_t(nearest[length])};
            cost[pos + length] = std::min(cost[pos + length], cost[pos] + StepCost(step));
        }
    }
    return cost[size];
}

// Every step is a literal or a real copy from the window, and together the
// steps cover the input exactly.
void ExpectValidParse(const TDynArr& data, const std::vector<ParseStep>& steps) {
    uint64_t pos = 0;
    for (const ParseStep& step : steps) {
        ASSERT_LE(pos + step.length, data.size());
        if (step.length > 1) {
            ASSERT_GE(step.length, kMinMatchLength);
            ASSERT_LE(step.length, kMaxMatchLength);
            ASSERT_GE(step.distance, 1u);
            ASSERT_LE(step.distance, std::min<uint64_t>(pos, kMaxDistance)) << "at " << pos;
            for (uint32_t k = 0; k < step.length; ++k)
                ASSERT_EQ(data[pos - step.distance + k], data[pos + k]) << "at " << pos;
        }
        pos += step.length;
    }
    EXPECT_EQ(pos, data.size());
}

uint32_t PackedSize(const TDynArr& plain, Parse parse, TDynArr& packed) {
    HS_LZSS encoder;
    encoder.SetParse(parse);
    uint32_t count = 0;
    encoder.Compress(plain, packed, uint32_t(plain.size()), count);
    return count;
}

struct Case {
    Shape shape;
    uint32_t size;
};

void PrintTo(const Case& c, std::ostream* os) { *os << ShapeName(c.shape) << ", " << c.size; }

std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return std::string(ShapeName(info.param.shape)) + "_" + std::to_string(info.param.size);
}

class OptimalStreamTest : public testing::TestWithParam<Case> {};

TEST_P(OptimalStreamTest, RestoresInputAndIsNeverLongerThanGreedy) {
    const TDynArr plain = MakeInput(GetParam().shape, GetParam().size, GetParam().size);
    TDynArr greedy;
    const uint32_t greedySize = PackedSize(plain, Parse::Greedy, greedy);
    TDynArr best;
    const uint32_t bestSize = PackedSize(plain, Parse::Optimal, best);

    // The codec writes what the path's costs predict: same code widths.
    const std::vector<ParseStep> steps = FindOptimalParse(plain.data(), uint32_t(plain.size()));
    ExpectValidParse(plain, steps);
    EXPECT_EQ(bestSize, std::min<uint64_t>(greedySize, StreamSize(steps)));
    EXPECT_LE(bestSize, greedySize);

    best.resize(bestSize);
    TDynArr restored;
    uint32_t restoredSize = 0;
    HS_LZSS().Decompress(best, restored, restoredSize);
    ASSERT_EQ(restoredSize, plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), restored.begin()));
}

std::vector<Case> StreamCases() {
    std::vector<Case> cases;
    for (const Shape shape : {Shape::Random, Shape::Binary, Shape::FourLetters, Shape::Words,
                              Shape::Run, Shape::Period3, Shape::Period300, Shape::Period4096,
                              Shape::Sawtooth})
        for (const uint32_t size : {0u, 1u, 2u, 3u, 8u, 9u, 17u, 255u, 256u, 4096u, 4097u,
                                    9000u, 70000u})
            cases.push_back({shape, size});
    // Past the parse's block of 1 MiB, so that a block boundary falls inside.
    for (const Shape shape : {Shape::Words, Shape::Period300})
        cases.push_back({shape, (1u << 20) + 1000});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, OptimalStreamTest, testing::ValuesIn(StreamCases()), CaseName);

class OptimalCostTest : public testing::TestWithParam<Case> {};

TEST_P(OptimalCostTest, CostsExactlyTheReferenceShortestPath) {
    const TDynArr plain = MakeInput(GetParam().shape, GetParam().size, 7 + GetParam().size);
    const std::vector<ParseStep> steps = FindOptimalParse(plain.data(), uint32_t(plain.size()));
    ExpectValidParse(plain, steps);
    EXPECT_EQ(ParseCost(steps), ReferenceCost(plain));
}

std::vector<Case> CostCases() {
    std::vector<Case> cases;
    // The reference compares every distance to the end of its match, so the
    // shapes of long matches get shorter inputs.
    for (const Shape shape : {Shape::Random, Shape::Binary, Shape::FourLetters, Shape::Words})
        for (const uint32_t size : {1u, 2u, 5u, 40u, 700u, 5000u}) cases.push_back({shape, size});
    for (const Shape shape : {Shape::Run, Shape::Period3, Shape::Period300, Shape::Sawtooth})
        for (const uint32_t size : {2u, 40u, 700u, 1500u}) cases.push_back({shape, size});
    cases.push_back({Shape::Period4096, 9000});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, OptimalCostTest, testing::ValuesIn(CostCases()), CaseName);

// A repeat exactly 4096 bytes back is beyond the greedy window but within
// the format: the optimal parse codes it, and the decoder copies it.
TEST(OptimalParseTest, UsesTheFormatsFarthestDistance) {
    TDynArr plain = MakeInput(Shape::Random, kMaxDistance, 1);
    plain.insert(plain.end(), plain.begin(), plain.begin() + 200);
    const std::vector<ParseStep> steps = FindOptimalParse(plain.data(), uint32_t(plain.size()));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), (ParseStep{200, uint16_t(kMaxDistance)}));

    TDynArr greedy;
    TDynArr best;
    EXPECT_LT(PackedSize(plain, Parse::Optimal, best), PackedSize(plain, Parse::Greedy, greedy));
    TDynArr restored;
    uint32_t restoredSize = 0;
    HS_LZSS().Decompress(best, restored, restoredSize);
    ASSERT_EQ(restoredSize, plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), restored.begin()));
}

// The path is cheapest in bits, yet after rounding to flag bytes and code
// words these inputs pack one byte shorter greedily: the greedy stream is
// the one written.
TEST(OptimalParseTest, KeepsTheGreedyStreamWhenRoundingFavoursIt) {
    for (const std::string text : {"abbbabbbb", "aabaababba", "aaaaabaaababbab"}) {
        const TDynArr plain(text.begin(), text.end());
        TDynArr greedy;
        greedy.resize(PackedSize(plain, Parse::Greedy, greedy));
        const std::vector<ParseStep> steps = FindOptimalParse(plain.data(), uint32_t(plain.size()));
        ASSERT_GT(StreamSize(steps), greedy.size()) << text;
        TDynArr best;
        best.resize(PackedSize(plain, Parse::Optimal, best));
        EXPECT_EQ(best, greedy) << text;
    }
}

}  // namespace
