// The packed bytes are exactly those of the format: its examples, the group
// and end-marker layout, and the codes at the edges of their ranges.
#include <gtest/gtest.h>

#include "stream_tools.h"
#include "test_data.h"

namespace {

struct Example {
    const char* name;
    TDynArr plain;
    const char* packed;
};

TEST(FormatTest, ExamplesPackAndUnpackExactly) {
    const Example examples[] = {
        {"empty", {}, "FF 01 00"},
        {"one byte", Bytes("a"), "FF 01 80 61 00"},
        {"four equal bytes", Bytes("aaaa"), "00 40 80 61 80 FF 00"},
        {"abc three times", Bytes("abcabcabc"), "40 28 E0 61 62 63 E0 3F 00"},
        {"ten letters three times", Bytes("abcdefghijabcdefghijabcdefghij"),
         "8C 09 FF 61 62 63 64 65 66 67 68 C0 69 6A FF 80 00 80 00"},
        {"eight literals", Bytes("abcdefgh"), "FF 01 FF 61 62 63 64 65 66 67 68 00"},
    };
    for (const Example& example : examples) {
        SCOPED_TRACE(example.name);
        EXPECT_EQ(ToHex(PackWhole(example.plain)), example.packed);
        EXPECT_EQ(ToHex(PackWhole(example.plain, Parse::Greedy, MatchSearch::Exhaustive)), example.packed);
        EXPECT_EQ(UnpackWhole(Hex(example.packed)), example.plain);
    }
}

// The end marker is the first flag bit after the last token: inside the last
// flag byte, or bit 7 of the trailing byte when the last group is full.
TEST(FormatTest, EndMarkerAtEveryFlagBit) {
    for (size_t n = 0; n <= 17; ++n) {
        SCOPED_TRACE(n);
        TDynArr plain;
        for (size_t i = 0; i < n; ++i) plain.push_back(uint8_t('A' + i));  // literals only
        const TDynArr packed = PackWhole(plain);
        ASSERT_EQ(packed.size(), n + (n + 7) / 8 + 3);
        EXPECT_EQ(packed.back(), 0x00);
        EXPECT_EQ(UnpackWhole(packed), plain);
    }
}

TEST(FormatTest, IncompressibleDataGrowsByItsFlagBytesAndThree) {
    // Every byte value followed by a distinct one: no two-byte sequence repeats.
    TDynArr plain;
    for (int a = 0; a < 64; ++a) plain.push_back(uint8_t(a)), plain.push_back(uint8_t(255 - a));
    const TDynArr packed = PackWhole(plain);
    EXPECT_EQ(packed.size(), plain.size() + (plain.size() + 7) / 8 + 3);
    EXPECT_EQ(UnpackWhole(packed), plain);
}

// Streams that this encoder never writes but any writer may: they must all
// decode, and the independent builder must agree with the codec's reader.
TEST(FormatTest, DecoderReadsEveryValidStream) {
    std::vector<Token> edges = {Token::Literal('x'), Token::Literal('y')};
    for (uint32_t length : {2u, 3u, 4u, 5u, 8u, 9u, 16u, 17u, 32u, 33u, 64u, 65u, 128u, 129u, 254u, 255u})
        edges.push_back(Token::Copy(length, 1));
    for (size_t i = 0; i < 4096; ++i) edges.push_back(Token::Literal(uint8_t(i * 7 + i / 256)));
    for (uint32_t distance : {1u, 4u, 5u, 8u, 9u, 32u, 33u, 128u, 129u, 256u, 257u, 512u, 513u,
                              1024u, 1025u, 2048u, 2049u, 4095u, 4096u})
        edges.push_back(Token::Copy(255, distance));
    const TDynArr plain = ExpandTokens(edges);
    const TDynArr stream = BuildStream(edges);
    EXPECT_EQ(ListTokens(stream), edges);
    EXPECT_EQ(UnpackWhole(stream), plain);
    // A length of 255 is the 14-bit code with value 126.
    EXPECT_EQ(ToHex(BuildStream({Token::Literal(0), Token::Copy(255, 1)})),
              "F8 01 80 00 1F 00 00 F0 00");
}

TEST(FormatTest, BytesAfterTheEndAreIgnored) {
    const TDynArr packed = PackWhole(Bytes("abcabcabc"));
    for (const char* tail : {"00", "FF FF FF", "12 34 56 78 9A"}) {
        TDynArr extended = packed;
        for (const uint8_t b : Hex(tail)) extended.push_back(b);
        EXPECT_EQ(UnpackWhole(extended), Bytes("abcabcabc")) << tail;
    }
}

// Matches at every distance up to past the widest block copy, at lengths
// about the block sizes, give the bytes of the format's byte-by-byte
// forward copy.
TEST(FormatTest, MatchesCopyAsTheByteByByteCopy) {
    std::vector<Token> tokens;
    for (uint32_t k = 0; k < 40; ++k) tokens.push_back(Token::Literal(uint8_t(k * 37 + 1)));
    for (uint32_t distance = 1; distance <= 40; ++distance) {
        for (const uint32_t length : {2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 255u}) {
            tokens.push_back(Token::Copy(length, distance));
            tokens.push_back(Token::Literal(uint8_t(distance * 7 + length)));
        }
    }
    tokens.insert(tokens.end(), 64, Token::Literal('z'));  // the last matches run without checks too
    EXPECT_EQ(UnpackWhole(BuildStream(tokens)), ExpandTokens(tokens));
}

// The codec's replay of the reader's takes puts every code word where the
// bit-by-bit builder puts it, on real parses of many shapes.
TEST(FormatTest, CodeWordsPlacedWhereTheReaderNeedsThem) {
    for (const Shape shape : AllShapes()) {
        for (const size_t size : {10u, 1000u, 70000u}) {
            SCOPED_TRACE(std::string(ShapeName(shape)) + " " + std::to_string(size));
            const TDynArr plain = Generate(shape, size, uint32_t(size));
            const TDynArr packed = PackWhole(plain);
            const std::vector<Token> tokens = ListTokens(packed);
            EXPECT_EQ(ExpandTokens(tokens), plain);
            EXPECT_EQ(BuildStream(tokens), packed);
        }
    }
}

}  // namespace
