// The decoding loop's two compilations, the portable one and the one for processors with BMI1
// and BMI2, give the same plain bytes, the same errors and the same stream length for the same
// packed bytes, whole and in pieces with the smallest buffer: the other tests check one of them
// (the processor's) against the format, this one the other against it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_tools.h"
#include "test_data.h"
#include "unpack_whole.h"
#include "zenk_stream.h"

namespace {

class PlainSink final : public StreamSink {
public:
    void Write(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    TDynArr bytes;
};

struct Outcome {
    std::string result;  // the error, or where the stream ended
    TDynArr plain;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome UnpackWhole(const TDynArr& packed, uint32_t limit) {
    Outcome outcome;
    try {
        outcome.plain = Unpack(packed, limit);
        outcome.result = "ended";
    } catch (const CodecError& error) {
        outcome.result = error.what();
    }
    return outcome;
}

// In pieces of `piece` bytes, into the smallest buffer, which slides every few groups.
Outcome UnpackInPieces(const TDynArr& packed, uint64_t limit, size_t piece) {
    Outcome outcome;
    PlainSink sink;
    try {
        UnpackStream stream(sink, limit, 1);
        for (size_t from = 0; from < packed.size(); from += piece)
            stream.Write(packed.data() + from, std::min(piece, packed.size() - from));
        stream.Finish();
        outcome.result = "ended after " + std::to_string(stream.PackedSize());
    } catch (const CodecError& error) {
        outcome.result = error.what();
    }
    outcome.plain = sink.bytes;
    return outcome;
}

struct Case {
    std::string name;
    TDynArr packed;
    uint32_t limit = kMaxDataSize;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    // Every shape, so that literal runs, each distance class, overlapping copies and lengths
    // beyond the table's (up to 255) all occur.
    for (const Shape shape : AllShapes())
        cases.push_back({ShapeName(shape), Pack(Generate(shape, 100000, 7))});

    // Every truncation, and every byte of a stream changed: most such streams break somewhere,
    // in the code words or in the flag bytes, a few decode to other bytes.
    const TDynArr text = Pack(Generate(Shape::Text, 700, 5));
    for (size_t cut = 0; cut < text.size(); ++cut)
        cases.push_back({"cut at " + std::to_string(cut),
                         TDynArr(text.begin(), text.begin() + ptrdiff_t(cut))});
    for (size_t at = 0; at < text.size(); ++at) {
        TDynArr changed = text;
        changed[at] ^= uint8_t(0x5A + at);
        cases.push_back({"byte " + std::to_string(at) + " changed", changed});
    }

    cases.push_back({"before the start", BuildStream({Token::Literal('a'), Token::Copy(3, 2)})});
    std::vector<Token> runs = {Token::Literal('z')};
    runs.insert(runs.end(), 400, Token::Copy(255, 1));
    cases.push_back({"past the limit", BuildStream(runs), 1 + 399 * 255});
    return cases;
}

std::vector<std::vector<Outcome>> UnpackAll(const std::vector<Case>& cases) {
    std::vector<std::vector<Outcome>> outcomes;
    for (const Case& c : cases)
        outcomes.push_back({UnpackWhole(c.packed, c.limit), UnpackInPieces(c.packed, c.limit, 1),
                            UnpackInPieces(c.packed, c.limit, 777)});
    return outcomes;
}

TEST(DecodeLoopTest, BothCompilationsGiveTheSameResults) {
    if (!SelectDecodeLoop(DecodeLoop::Bmi2)) GTEST_SKIP() << "this processor runs the portable loop only";
    const std::vector<Case> cases = Cases();
    const std::vector<std::vector<Outcome>> bmi2 = UnpackAll(cases);
    ASSERT_TRUE(SelectDecodeLoop(DecodeLoop::Portable));
    const std::vector<std::vector<Outcome>> portable = UnpackAll(cases);
    SelectDecodeLoop(DecodeLoop::Bmi2);

    int ended = 0;
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        for (size_t way = 0; way < portable[k].size(); ++way) {
            EXPECT_EQ(portable[k][way].result, bmi2[k][way].result) << "way " << way;
            EXPECT_TRUE(portable[k][way].plain == bmi2[k][way].plain) << "way " << way;
        }
        ended += portable[k][0].result == "ended";
    }
    // The cases reach both the good ends and the errors.
    EXPECT_GT(ended, int(AllShapes().size()));
    EXPECT_LT(ended, int(cases.size()) / 2);
}

}  // namespace
