// Packed data outside the format is refused with a typed error that says
// what is wrong, never read or written outside the arrays, and never taken
// for a good stream.
#include <gtest/gtest.h>

#include "stream_tools.h"
#include "test_data.h"

namespace {

std::string UnpackError(const TDynArr& packed, uint32_t limit = kMaxDataSize) {
    try {
        UnpackWhole(packed, limit);
    } catch (const MalformedStreamError& error) {
        return std::string("malformed: ") + error.what();
    } catch (const SizeLimitError& error) {
        return std::string("size: ") + error.what();
    }
    return "accepted";
}

// Every proper prefix of a stream is refused, but the one without the
// trailing byte after an end marker inside the last flag byte: the reader
// reads all of a stream but the bytes after its end marker's flag bit.
TEST(MalformedTest, EveryTruncationIsRefused) {
    const TDynArr streams[] = {
        PackWhole({}), PackWhole(Bytes("a")), PackWhole(Bytes("abcdefgh")),
        Hex("8C 09 FF 61 62 63 64 65 66 67 68 C0 69 6A FF 80 00 80 00"),
        PackWhole(Generate(Shape::Text, 600, 4)), PackWhole(Generate(Shape::Binary, 600, 4))};
    for (const TDynArr& stream : streams) {
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            SCOPED_TRACE(ToHex(stream).substr(0, 30) + "... cut at " + std::to_string(cut));
            const std::string error = UnpackError(TDynArr(stream.begin(), stream.begin() + cut));
            if (cut + 1 == stream.size() && error == "accepted") {
                EXPECT_EQ(UnpackWhole(TDynArr(stream.begin(), stream.begin() + cut)), UnpackWhole(stream));
                continue;
            }
            EXPECT_EQ(error, "malformed: Packed data ends before its end marker");
        }
    }
}

// The trailing byte after an end marker inside the last flag byte is never
// read: at the end of the input the stream is complete without it. An end
// marker at bit 7 has its flag byte in that place, which is needed.
TEST(MalformedTest, TheLastTrailingByteIsNotNeeded) {
    EXPECT_EQ(UnpackWhole(Hex("FF 01 80 61")), Bytes("a"));
    EXPECT_EQ(UnpackWhole(Hex("40 28 E0 61 62 63 E0 3F")), Bytes("abcabcabc"));
    EXPECT_EQ(UnpackError(Hex("FF 01")), "malformed: Packed data ends before its end marker");
    const TDynArr eight = PackWhole(Bytes("abcdefgh"));
    EXPECT_EQ(UnpackError(TDynArr(eight.begin(), eight.end() - 1)),
              "malformed: Packed data ends before its end marker");
}

TEST(MalformedTest, ReferencesBeforeTheStartAreRefused) {
    struct Case {
        const char* name;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {"match first", {Token::Copy(2, 1)}},
        {"one byte too far", {Token::Literal('a'), Token::Literal('b'), Token::Copy(3, 3)}},
        {"far distance", {Token::Literal('a'), Token::Copy(10, 4096)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = UnpackError(BuildStream(c.tokens));
        EXPECT_NE(error.find("malformed: Packed data refers to"), std::string::npos) << error;
        EXPECT_NE(error.find("before the start of the data"), std::string::npos) << error;
    }
    // The same distance one byte later is fine.
    EXPECT_EQ(UnpackWhole(BuildStream({Token::Literal('a'), Token::Literal('b'), Token::Literal('c'),
                                  Token::Copy(3, 3)})),
              Bytes("abcabc"));
}

// A small stream that expands past the limit is refused before the output
// passes it; exactly the limit is still fine.
TEST(MalformedTest, ResultsOverThePlainLimitAreRefused) {
    std::vector<Token> tokens = {Token::Literal('z')};
    for (int i = 0; i < 8000; ++i) tokens.push_back(Token::Copy(255, 1));
    const TDynArr stream = BuildStream(tokens);
    const uint32_t plainSize = 1 + 8000 * 255;
    EXPECT_EQ(UnpackWhole(stream, plainSize).size(), plainSize);
    EXPECT_EQ(UnpackError(stream, plainSize - 1),
              "size: Unpacked data would exceed the size limit of " +
                  std::to_string(plainSize - 1) + " bytes");
}

TEST(MalformedTest, GarbageNeverCrashes) {
    std::mt19937 random(42);
    for (int round = 0; round < 2000; ++round) {
        TDynArr garbage(random() % 64);
        for (auto& b : garbage) b = uint8_t(random());
        const std::string error = UnpackError(garbage);
        EXPECT_TRUE(error == "accepted" || error.rfind("malformed: ", 0) == 0) << error;
    }
}

}  // namespace
