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
#include "stream_tools.h"
#include "test_data.h"

namespace {

// Besides the shapes of the codec's round-trip tests, inputs that stress a
// parse: a two-letter alphabet, a period of 300 and one of exactly the
// farthest distance, and a sawtooth of runs growing to past the longest
// match.
enum class Extra { None, TwoLetters, Period300, Period4096, Sawtooth };

struct Case {
    Shape shape;  // when extra is None
    Extra extra;
    uint32_t size;
};

std::string NameOf(const Case& c) {
    switch (c.extra) {
    case Extra::None: return ShapeName(c.shape);
    case Extra::TwoLetters: return "letters2";
    case Extra::Period300: return "period300";
    case Extra::Period4096: return "period4096";
    case Extra::Sawtooth: return "sawtooth";
    }
    return "?";
}

void PrintTo(const Case& c, std::ostream* os) { *os << NameOf(c) << ", " << c.size; }

std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return NameOf(info.param) + "_" + std::to_string(info.param.size);
}

TDynArr MakeInput(const Case& c, uint32_t seed) {
    if (c.extra == Extra::None) return Generate(c.shape, c.size, seed);
    std::mt19937 random(seed);
    TDynArr data;
    data.reserve(c.size);
    switch (c.extra) {
    case Extra::TwoLetters:
        while (data.size() < c.size) data.push_back(uint8_t('a' + random() % 2));
        break;
    case Extra::Period300:
    case Extra::Period4096: {
        const uint32_t period = c.extra == Extra::Period300 ? 300 : kMaxDistance;
        TDynArr pattern(period);
        for (uint8_t& b : pattern) b = uint8_t(random());
        while (data.size() < c.size) data.push_back(pattern[data.size() % period]);
        break;
    }
    case Extra::Sawtooth:
        for (uint32_t run = 1; data.size() < c.size; run = run % 300 + 1) {
            for (uint32_t k = 0; k < run && data.size() < c.size; ++k) data.push_back('a');
            if (data.size() < c.size) data.push_back('b');
        }
        break;
    case Extra::None:
        break;
    }
    return data;
}

// Inputs whose matches are mostly short, and those whose matches run long.
std::vector<Case> ShortMatchCases(const std::vector<uint32_t>& sizes) {
    std::vector<Case> cases;
    for (const Shape shape : {Shape::Noise, Shape::Text, Shape::Binary, Shape::SmallAlphabet,
                              Shape::Sparse})
        for (const uint32_t size : sizes) cases.push_back({shape, Extra::None, size});
    for (const uint32_t size : sizes) cases.push_back({Shape::Zeros, Extra::TwoLetters, size});
    return cases;
}

std::vector<Case> LongMatchCases(const std::vector<uint32_t>& sizes) {
    std::vector<Case> cases;
    for (const Shape shape : {Shape::Zeros, Shape::Period3, Shape::Period7})
        for (const uint32_t size : sizes) cases.push_back({shape, Extra::None, size});
    for (const Extra extra : {Extra::Period300, Extra::Period4096, Extra::Sawtooth})
        for (const uint32_t size : sizes) cases.push_back({Shape::Zeros, extra, size});
    return cases;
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

// The cheapest parse by the plainest method: at every position, every
// length with the nearest distance that reaches it, found by trying every
// start of the window. Where several steps reach a position at the same
// cost, the first one offered stays (the one from the farthest start), which
// is the rule the packer's parse keeps, so the steps are its steps too.
std::vector<ParseStep> ReferenceParse(const TDynArr& data) {
    const uint32_t size = uint32_t(data.size());
    std::vector<uint64_t> cost(size + 1, UINT64_MAX);
    std::vector<ParseStep> arrival(size + 1);
    cost[0] = 0;
    const auto offer = [&](uint32_t pos, ParseStep step) {
        if (cost[pos] + StepCost(step) < cost[pos + step.length]) {
            cost[pos + step.length] = cost[pos] + StepCost(step);
            arrival[pos + step.length] = step;
        }
    };
    for (uint32_t pos = 0; pos < size; ++pos) {
        offer(pos, {1, 0});
        const uint32_t limit = std::min(kMaxMatchLength, size - pos);
        std::vector<uint32_t> nearest(limit + 1, 0);
        for (uint32_t distance = std::min(pos, kMaxDistance); distance >= 1; --distance) {
            uint32_t k = 0;
            while (k < limit && data[pos - distance + k] == data[pos + k]) ++k;
            for (uint32_t length = kMinMatchLength; length <= k; ++length) nearest[length] = distance;
        }
        for (uint32_t length = kMinMatchLength; length <= limit; ++length)
            if (nearest[length] != 0) offer(pos, {uint16_t(length), uint16_t(nearest[length])});
    }
    std::vector<ParseStep> steps;
    for (uint32_t pos = size; pos > 0; pos -= arrival[pos].length) steps.push_back(arrival[pos]);
    std::reverse(steps.begin(), steps.end());
    return steps;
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

class OptimalStreamTest : public testing::TestWithParam<Case> {};

TEST_P(OptimalStreamTest, RestoresInputAndIsNeverLongerThanGreedy) {
    const TDynArr plain = MakeInput(GetParam(), GetParam().size + 3);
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
    EXPECT_TRUE(UnpackWhole(best) == plain);
    // A second reader, bit by bit, finds the same: the stream keeps the format.
    if (plain.size() <= 65537) {
        EXPECT_TRUE(ExpandTokens(ListTokens(best)) == plain);
    }
}

// The round-trip inputs of the codec tests, and past the parse's block of
// 1 MiB so that a block boundary falls inside.
std::vector<Case> StreamCases() {
    const std::vector<uint32_t> sizes = {0, 1, 2, 3, 7, 8, 9, 255, 256, 4095, 4096, 4097, 65537};
    std::vector<Case> cases = ShortMatchCases(sizes);
    for (const Case& c : LongMatchCases(sizes)) cases.push_back(c);
    const uint32_t mebibyte = 1u << 20;
    for (const Shape shape : {Shape::Noise, Shape::Text})
        for (const uint32_t size : {mebibyte - 1, mebibyte, mebibyte + 1, 3 * mebibyte + 17})
            cases.push_back({shape, Extra::None, size});
    for (const Shape shape : {Shape::Zeros, Shape::Sparse})
        cases.push_back({shape, Extra::None, mebibyte + 1});
    cases.push_back({Shape::Zeros, Extra::Period300, mebibyte + 1});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, OptimalStreamTest, testing::ValuesIn(StreamCases()), CaseName);

class OptimalCostTest : public testing::TestWithParam<Case> {};

// The steps themselves, not only their cost: they are the bytes --best writes,
// and the parse leaves out edges that it proves cannot win, ties included.
TEST_P(OptimalCostTest, TakesTheStepsOfTheReferenceShortestPath) {
    const TDynArr plain = MakeInput(GetParam(), GetParam().size + 7);
    const std::vector<ParseStep> steps = FindOptimalParse(plain.data(), uint32_t(plain.size()));
    ExpectValidParse(plain, steps);
    const std::vector<ParseStep> reference = ReferenceParse(plain);
    EXPECT_EQ(ParseCost(steps), ParseCost(reference));
    EXPECT_TRUE(steps == reference);
}

// The reference compares every distance to the end of its match, so the
// shapes of long matches get shorter inputs.
std::vector<Case> CostCases() {
    std::vector<Case> cases = ShortMatchCases({1, 2, 5, 40, 700, 5000});
    for (const Case& c : LongMatchCases({2, 40, 700, 1500})) cases.push_back(c);
    cases.push_back({Shape::Zeros, Extra::Period4096, 9000});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, OptimalCostTest, testing::ValuesIn(CostCases()), CaseName);

// Runs of one byte broken by a random byte about every hundred: match trees
// deep enough for many walks to be cut short.
TDynArr DeepTrees(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    TDynArr data(size);
    for (uint8_t& b : data) b = random() % 100 == 0 ? uint8_t(random()) : 'a';
    return data;
}

// Each block parsed alone, from a buffer of only the kMaxDistance bytes
// before it, the block and its look-ahead, and in reverse order by one
// parser, gives the steps of the parse that ran through all blocks: also
// where the trees are cut short around the block boundaries, and where the
// last block lies inside the look-ahead of the one before.
TEST(OptimalParseTest, BlockParsedAloneGivesTheStepsOfTheWholeParse) {
    TDynArr cutAtBoundaries = Generate(Shape::Text, 2 * kOptimalBlockSize + 25000, 3);
    for (const uint32_t boundary : {kOptimalBlockSize, 2 * kOptimalBlockSize}) {
        const TDynArr deep = DeepTrees(2 * 20000, boundary);
        std::copy(deep.begin(), deep.end(), cutAtBoundaries.begin() + (boundary - 20000));
    }
    const TDynArr inputs[] = {cutAtBoundaries, Generate(Shape::Binary, kOptimalBlockSize + 100, 4)};
    for (const TDynArr& plain : inputs) {
        const uint32_t size = uint32_t(plain.size());
        std::vector<std::vector<ParseStep>> blockSteps((size - 1) / kOptimalBlockSize + 1);
        OptimalParser parser;
        for (size_t k = blockSteps.size(); k-- > 0;) {
            const uint32_t blockStart = uint32_t(k) * kOptimalBlockSize;
            const uint32_t from = blockStart - std::min(blockStart, kMaxDistance);
            const uint32_t end = std::min(size, blockStart + kOptimalBlockSize + kMaxMatchLength);
            const TDynArr buffer(plain.begin() + from, plain.begin() + end);
            parser.ParseBlockAlone(buffer.data(), blockStart - from,
                                   std::min(kOptimalBlockSize, size - blockStart), end - from);
            for (uint32_t index = 0; index < parser.StepCount(); ++index)
                blockSteps[k].push_back(parser.Step(index));
        }
        std::vector<ParseStep> steps;
        for (const std::vector<ParseStep>& block : blockSteps)
            steps.insert(steps.end(), block.begin(), block.end());
        EXPECT_TRUE(steps == FindOptimalParse(plain.data(), size)) << plain.size() << " bytes";
    }
}

// A repeat exactly 4096 bytes back is beyond the greedy window but within
// the format: the optimal parse codes it, and the decoder copies it.
TEST(OptimalParseTest, UsesTheFormatsFarthestDistance) {
    TDynArr plain = Generate(Shape::Noise, kMaxDistance, 1);
    plain.insert(plain.end(), plain.begin(), plain.begin() + 200);
    const std::vector<ParseStep> steps = FindOptimalParse(plain.data(), uint32_t(plain.size()));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), (ParseStep{200, uint16_t(kMaxDistance)}));

    TDynArr greedy;
    TDynArr best;
    best.resize(PackedSize(plain, Parse::Optimal, best));
    EXPECT_LT(best.size(), PackedSize(plain, Parse::Greedy, greedy));
    EXPECT_TRUE(UnpackWhole(best) == plain);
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
