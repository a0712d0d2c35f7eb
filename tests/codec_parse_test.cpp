// The greedy parse picks exactly the matches its rules define: the first
// byte a literal, the window of 4095 bytes, the nearest of equally long
// candidates, the farthest candidate that reaches 255, and never a byte past
// the end of the input.
#include <gtest/gtest.h>

#include <thread>

#include "stream_tools.h"
#include "test_data.h"

namespace {

std::vector<Token> Literals(const std::string& text) {
    std::vector<Token> tokens;
    for (const char c : text) tokens.push_back(Token::Literal(uint8_t(c)));
    return tokens;
}

std::vector<Token> operator+(std::vector<Token> a, const std::vector<Token>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ParseCase {
    const char* name;
    TDynArr plain;
    std::vector<Token> tokens;
};

TDynArr Repeat(uint8_t value, size_t count) { return TDynArr(count, value); }

TDynArr Concat(TDynArr a, const TDynArr& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Token> LiteralsOf(const TDynArr& data) {
    std::vector<Token> tokens;
    for (const uint8_t b : data) tokens.push_back(Token::Literal(b));
    return tokens;
}

TEST(ParseTest, TokensFollowTheGreedyRules) {
    // Marker bytes 253 to 255 occur only where placed, so the repeat of the
    // marker is the only candidate for it.
    const TDynArr marker = {253, 254, 255};
    const TDynArr back4095 = Concat(Concat(marker, Unrepeating(4092)), marker);
    const TDynArr back4096 = Concat(Concat(marker, Unrepeating(4093)), marker);
    const ParseCase cases[] = {
        {"first byte is a literal", Bytes("aa"), Literals("aa")},
        {"overlapping match", Bytes("aaaa"), Literals("a") + std::vector{Token::Copy(3, 1)}},
        {"nearest of equal candidates", Bytes("xyzAxyzBxyz"),
         Literals("xyzA") + std::vector{Token::Copy(3, 4), Token::Literal('B'), Token::Copy(3, 4)}},
        {"300 equal bytes", Repeat('q', 300),
         {Token::Literal('q'), Token::Copy(255, 1), Token::Copy(44, 1)}},
        {"match stopped by the end of input", Bytes("abcdXabc"),
         Literals("abcdX") + std::vector{Token::Copy(3, 5)}},
        {"a lone last byte stays literal", Bytes("abcab"),
         Literals("abc") + std::vector{Token::Copy(2, 3)}},
        {"repeat 4095 back", back4095,
         LiteralsOf(TDynArr(back4095.begin(), back4095.end() - 3)) +
             std::vector{Token::Copy(3, 4095)}},
        {"repeat 4096 back is not taken", back4096, LiteralsOf(back4096)},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const MatchSearch search : {MatchSearch::Fast, MatchSearch::Exhaustive}) {
            const std::vector<Token> tokens = ListTokens(PackWhole(c.plain, Parse::Greedy, search));
            ASSERT_EQ(ExpandTokens(c.tokens), c.plain) << "bad case";
            EXPECT_EQ(tokens, c.tokens);
        }
    }
}

// In a long run every start reaches 255 bytes, and the farthest one wins:
// distances grow by 255 until the window is full.
TEST(ParseTest, LongRunUsesTheFarthestFullLengthMatch) {
    const TDynArr plain = Repeat(0, 20000);
    std::vector<Token> expected = {Token::Literal(0)};
    uint32_t produced = 1;
    while (produced < plain.size()) {
        const uint32_t length = std::min<uint32_t>(255, uint32_t(plain.size()) - produced);
        const uint32_t distance = length < 255 ? 1 : std::min<uint32_t>(produced, 4095);
        expected.push_back(Token::Copy(length, distance));
        produced += length;
    }
    // The last, short match: every candidate is equally long, the nearest wins.
    EXPECT_EQ(ListTokens(PackWhole(plain)), expected);
    EXPECT_EQ(ListTokens(PackWhole(plain, Parse::Greedy, MatchSearch::Exhaustive)), expected);
    EXPECT_EQ(expected[2].distance, 256u);
    EXPECT_EQ(expected[3].distance, 511u);
}

// A repeat of 255 bytes or more, found both near and far: the far one wins
// when both reach 255, the near one when they tie below.
TEST(ParseTest, FullLengthTieGoesFarShortTieGoesNear) {
    const TDynArr pairs = Unrepeating(800);
    const TDynArr block = Concat({250}, TDynArr(pairs.begin(), pairs.begin() + 299));
    const TDynArr gap = Concat({251}, TDynArr(pairs.begin() + 299, pairs.begin() + 798));
    const TDynArr plain = Concat(Concat(Concat(block, gap), block), block);
    const std::vector<Token> tokens = ListTokens(PackWhole(plain));
    EXPECT_EQ(ExpandTokens(tokens), plain);
    // The third copy of the block: 255 bytes from the first copy (farthest),
    // then the 45 left, where both copies tie, from the nearer one.
    ASSERT_GE(tokens.size(), 2u);
    EXPECT_EQ(tokens[tokens.size() - 2], Token::Copy(255, 1100));
    EXPECT_EQ(tokens.back(), Token::Copy(45, 300));
}

TEST(ParseTest, FastAndExhaustiveSearchAgreeOnEveryShape) {
    for (const Shape shape : AllShapes()) {
        SCOPED_TRACE(ShapeName(shape));
        const TDynArr plain = Generate(shape, 20000, 7);
        EXPECT_EQ(PackWhole(plain), PackWhole(plain, Parse::Greedy, MatchSearch::Exhaustive));
    }
}

// A packer takes over the tables that the last one on its thread left; none
// of their entries may reach into its own input. The same input packed just
// before would show any that did, as matches a fresh packer cannot find.
TEST(ParseTest, PackerAfterAnotherPacksAsOnAFreshThread) {
    for (const Shape shape : AllShapes()) {
        SCOPED_TRACE(ShapeName(shape));
        const TDynArr plain = Generate(shape, 30000, 3);
        TDynArr fresh;
        std::thread([&] { fresh = PackWhole(plain); }).join();
        const TDynArr other = Generate(shape, 70000, 4);
        for (const TDynArr* before : {&plain, &other, &plain}) {
            PackWhole(*before);
            EXPECT_EQ(PackWhole(plain), fresh);
        }
    }
}

}  // namespace
