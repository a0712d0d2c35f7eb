// The streams give exactly the bytes of the whole input however it is cut into pieces, with
// any window, hold limit or buffer size: the packer the reference greedy (and optimal) stream,
// built by the independent stream builder, the unpacker the plain bytes and the whole-array
// decoder's errors. The packer keeps its word to the sink: it overwrites only placeholder
// bytes that were not yet settled, and settles everything by the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "match_search.h"
#include "optimal_parse.h"
#include "stream_tools.h"
#include "test_data.h"

namespace {

// The greedy parse of the whole input by the full scan, written by the stream builder.
TDynArr ReferenceGreedy(const TDynArr& plain) {
    std::vector<Token> tokens;
    for (uint32_t pos = 0; pos < plain.size();) {
        const Match match = ScanLongestMatch(plain.data(), pos, uint32_t(plain.size()));
        if (match.length >= kMinMatchLength) {
            tokens.push_back(Token::Copy(match.length, match.distance));
            pos += match.length;
        } else {
            tokens.push_back(Token::Literal(plain[pos++]));
        }
    }
    return BuildStream(tokens);
}

TDynArr ReferenceOptimal(const TDynArr& plain) {
    std::vector<Token> tokens;
    uint32_t pos = 0;
    for (const ParseStep& step : FindOptimalParse(plain.data(), uint32_t(plain.size()))) {
        tokens.push_back(step.length == 1 ? Token::Literal(plain[pos])
                                          : Token::Copy(step.length, step.distance));
        pos += step.length;
    }
    return BuildStream(tokens);
}

// Packs `plain` in the pieces that end at `cuts`, an empty piece at each cut, and the rest.
TDynArr PackInPieces(const TDynArr& plain, const std::vector<size_t>& cuts,
                     const PackSettings& settings, int* overwrites = nullptr) {
    CollectingSink sink;
    PackStream stream(sink, settings);
    size_t from = 0;
    for (const size_t cut : cuts) {
        stream.Write(plain.data() + from, cut - from);
        stream.Write(plain.data() + cut, 0);
        from = cut;
    }
    stream.Write(plain.data() + from, plain.size() - from);
    stream.Finish();
    EXPECT_EQ(sink.settled, sink.bytes.size());
    EXPECT_EQ(stream.PackedSize(), sink.bytes.size());
    EXPECT_EQ(stream.PlainSize(), plain.size());
    if (overwrites != nullptr) *overwrites = sink.overwrites;
    return sink.bytes;
}

std::vector<size_t> EveryStep(size_t size, size_t step) {
    std::vector<size_t> cuts;
    for (size_t cut = step; cut < size; cut += step) cuts.push_back(cut);
    return cuts;
}

TEST(PackStreamTest, EveryCutGivesTheBytesOfTheWholeInput) {
    const TDynArr inputs[] = {Bytes("xyzAxyzBxyz"), Generate(Shape::Text, 700, 2),
                              Generate(Shape::Zeros, 600), Generate(Shape::Binary, 500, 3)};
    for (const TDynArr& plain : inputs) {
        const TDynArr expected = ReferenceGreedy(plain);
        for (size_t cut = 0; cut <= plain.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(plain.size()));
            ASSERT_EQ(ToHex(PackInPieces(plain, {cut}, {})), ToHex(expected));
        }
        EXPECT_EQ(ToHex(PackInPieces(plain, EveryStep(plain.size(), 1), {})), ToHex(expected));
    }
}

// Small windows slide many times, and small hold limits send held bytes to the sink with
// placeholders that are filled later: word 0 of the unrepeating inputs waits for the first
// match at their end.
TEST(PackStreamTest, SlidingWindowsAndHeldBytesGiveTheSameBytes) {
    TDynArr lateMatch = Unrepeating(70000);
    lateMatch.insert(lateMatch.end(), lateMatch.end() - 300, lateMatch.end());
    struct Case {
        const char* name;
        TDynArr plain;
        size_t window;
        size_t holdLimit;
        size_t piece;
        bool mustOverwrite;  // the held bytes surely pass the hold limit
    };
    const Case cases[] = {
        {"text, small window", Generate(Shape::Text, 200000, 5), 16384, size_t(4) << 20, 4099,
         false},
        {"zeros, small window", Generate(Shape::Zeros, 300000), 16384, size_t(4) << 20, 65536,
         false},
        {"binary, hold 1", Generate(Shape::Binary, 100000, 6), 20000, 1, 1000, false},
        {"late first match, hold 100", lateMatch, 16384, 100, 777, true},
        {"unrepeating only, hold 64", Unrepeating(40000), 16384, 64, 40000, true},
        {"noise, hold 10", Generate(Shape::Noise, 60000, 7), 1 << 20, 10, 333, true},
        // The buffer starts at 256 KiB and moves as it grows, inside a piece.
        {"text, buffer growing", Generate(Shape::Text, 600000, 11), 1 << 20, size_t(4) << 20, 50001, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackSettings settings;
        settings.windowBufferSize = c.window;
        settings.holdLimit = c.holdLimit;
        int overwrites = 0;
        const TDynArr packed = PackInPieces(c.plain, EveryStep(c.plain.size(), c.piece), settings,
                                            &overwrites);
        EXPECT_EQ(ToHex(packed), ToHex(ReferenceGreedy(c.plain)));
        if (c.mustOverwrite) {
            EXPECT_GT(overwrites, 0);
        }
    }
}

// Threads parse blocks at once, each from its own copy of the window before it: the bytes of
// the whole parse for every thread count and piece size, with more blocks than threads and
// fewer, and a last block that lies inside the look-ahead of the one before.
TEST(PackStreamTest, OptimalParseAcrossBlocksGivesTheWholeParse) {
    TDynArr threeBlocks = Generate(Shape::Text, kOptimalBlockSize + 300000, 8);
    const TDynArr tail = Generate(Shape::Binary, kOptimalBlockSize, 9);
    threeBlocks.insert(threeBlocks.end(), tail.begin(), tail.end());
    struct Case {
        const char* name;
        TDynArr plain;
        size_t piece;
    };
    const Case cases[] = {
        {"three blocks", threeBlocks, 100003},
        {"last block in the look-ahead", Generate(Shape::Zeros, kOptimalBlockSize + 100), 1 << 30},
        {"one byte pieces", Generate(Shape::Text, 3000, 10), 1},
        {"empty input", TDynArr{}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDynArr expected = ReferenceOptimal(c.plain);
        ASSERT_EQ(UnpackWhole(expected), c.plain);
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            PackSettings settings;
            settings.parse = Parse::Optimal;
            settings.threads = threads;
            settings.holdLimit = 1000;
            ASSERT_EQ(ToHex(PackInPieces(c.plain, EveryStep(c.plain.size(), c.piece), settings)),
                      ToHex(expected));
        }
    }
}

// Several threads parse chunks at once and merge them into the one true parse: the same
// bytes for every thread count, chunk size, piece size and window, whether the chunks
// resynchronise within a few bytes (text), late, or never (a long run of one value).
// Two and three threads write the stream beside the parse, eight in pieces joined after;
// the small hold limit sends bytes before their code words are known.
TEST(PackStreamTest, ParallelParseGivesTheSingleThreadBytes) {
    TDynArr mixed;
    for (const Shape shape : AllShapes()) {
        const TDynArr part = Generate(shape, 9000 + 1237 * (mixed.size() % 5), 21);
        mixed.insert(mixed.end(), part.begin(), part.end());
    }
    TDynArr longRun = Generate(Shape::Text, 30000, 22);
    longRun.resize(longRun.size() + 400000, 'z');
    const TDynArr tail = Generate(Shape::Binary, 30000, 23);
    longRun.insert(longRun.end(), tail.begin(), tail.end());
    // Every match of a long period is 255 bytes at its farthest repeat, found on the chain.
    TDynArr longPeriod = Generate(Shape::Noise, 4050, 26);
    while (longPeriod.size() < 300000)
        longPeriod.insert(longPeriod.end(), longPeriod.begin(), longPeriod.begin() + 4050);
    struct Case {
        const char* name;
        TDynArr plain;
        size_t chunk;
        size_t piece;
        size_t window;
    };
    std::vector<Case> cases = {
        {"mixed, tiny chunks", mixed, 100, 1000, 1},
        {"mixed, chunks around the resync span", mixed, 4500, 65536, 1 << 20},
        {"long run, never meets", longRun, 20000, 4099, 1},
        {"long run, one chunk", longRun, 1 << 20, 1 << 20, 1 << 20},
        {"long period, never meets", longPeriod, 20000, 65536, 1},
        {"one byte pieces", Generate(Shape::Text, 30000, 24), 3000, 1, 1},
        {"short input", Bytes("xyzAxyzBxyz"), 2, 3, 1},
        {"empty input", TDynArr{}, 5, 1, 1},
    };
    for (const Shape shape : AllShapes())
        cases.push_back({ShapeName(shape), Generate(shape, 150000, 25), 7000, 30011, 1 << 20});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<size_t> cuts = EveryStep(c.plain.size(), c.piece);
        const TDynArr expected = PackInPieces(c.plain, {}, {});
        for (const unsigned threads : {2u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            PackSettings settings;
            settings.threads = threads;
            settings.chunkSize = c.chunk;
            settings.windowBufferSize = c.window;
            settings.holdLimit = 5000;
            ASSERT_EQ(ToHex(PackInPieces(c.plain, cuts, settings)), ToHex(expected));
        }
    }
    // The full scan is slow: once, on the mixed shapes, cut into many chunks.
    PackSettings settings;
    settings.threads = 3;
    settings.chunkSize = 1500;
    EXPECT_EQ(ToHex(PackInPieces(mixed, EveryStep(mixed.size(), 5000), settings)),
              ToHex(ReferenceGreedy(mixed)));
}

// The helpers may start with the packer, at any chunk or block, or never: the calling thread
// parses alone until then through the same merge, so the bytes are the same.
TEST(PackStreamTest, HelpersStartingAnywhereGiveTheSameBytes) {
    const TDynArr text = Generate(Shape::Text, 200000, 28);
    const TDynArr expected = PackInPieces(text, {}, {});
    for (const size_t after : {size_t(0), size_t(1), size_t(30000), size_t(150000), SIZE_MAX}) {
        for (const unsigned threads : {3u, 8u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, helpers after " + std::to_string(after));
            PackSettings settings;
            settings.threads = threads;
            settings.chunkSize = 4500;
            settings.helpersAfter = after;
            ASSERT_EQ(ToHex(PackInPieces(text, EveryStep(text.size(), 7001), settings)), ToHex(expected));
        }
    }
    // The optimal parse's helpers start at its first full block, or with the packer.
    const TDynArr blocks = Generate(Shape::Binary, (size_t(1) << 20) + 70000, 29);
    PackSettings optimal;
    optimal.parse = Parse::Optimal;
    const TDynArr optimalExpected = PackInPieces(blocks, {}, optimal);
    optimal.threads = 2;
    for (const size_t after : {size_t(0), PackSettings().helpersAfter}) {
        optimal.helpersAfter = after;
        EXPECT_EQ(PackInPieces(blocks, EveryStep(blocks.size(), 65536), optimal), optimalExpected) << after;
    }
}

// Two literals around every group boundary, six matches of 255 bytes between them: for 500
// groups none opens at the start of a token, and each reserves about ten slots for code
// words. The writer must end its passes by the slots reserved as well, wherever a group
// opens. Every count of leading literals gives another group phase.
TEST(PackStreamTest, GroupsOpenedInsideRunsOfLiterals) {
    for (uint8_t lead = 0; lead < 8; ++lead) {
        SCOPED_TRACE(std::to_string(lead) + " leading literals");
        TDynArr plain;
        for (uint8_t k = 0; k < lead; ++k) plain.push_back(uint8_t(200 + k));
        for (uint32_t cycle = 0; cycle < 500; ++cycle) {
            plain.push_back(uint8_t(1 + cycle % 100));  // no pair of literals repeats in a window
            plain.push_back(uint8_t(101 + cycle % 99));
            plain.resize(plain.size() + 6 * kMaxMatchLength, 0);
        }
        const TDynArr expected = ReferenceGreedy(plain);
        ASSERT_EQ(ToHex(PackInPieces(plain, {}, {})), ToHex(expected));
        for (const unsigned threads : {2u, 8u}) {
            PackSettings settings;
            settings.threads = threads;
            ASSERT_EQ(ToHex(PackInPieces(plain, {}, settings)), ToHex(expected)) << threads << " threads";
        }
    }
}

// A sink that fails once it has taken more than `limit` bytes, as a full disk does.
class FailingSink final : public StreamSink {
public:
    explicit FailingSink(size_t limit) : limit_(limit) {}
    void Write(const uint8_t*, size_t size) override {
        taken_ += size;
        if (taken_ > limit_) throw std::runtime_error("the disk is full");
    }
    void Overwrite(uint64_t, const uint8_t*, size_t) override {}

private:
    size_t limit_;
    size_t taken_ = 0;
};

// The sink's failure reaches the caller of a parse on threads, whether the calling thread
// writes the greedy stream (two threads) or its pieces are joined (eight), or the optimal
// parse's blocks are parsed on the calling thread and a helper (two) or two helpers (three),
// and the threads stop: the stream's end neither hangs nor ends the process.
TEST(PackStreamTest, SinkFailureReachesTheCallerAndStopsTheThreads) {
    const TDynArr plain = Generate(Shape::Text, 3 << 20, 27);
    const struct {
        Parse parse;
        unsigned threads;
    } cases[] = {{Parse::Greedy, 2}, {Parse::Greedy, 8}, {Parse::Optimal, 2}, {Parse::Optimal, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.parse == Parse::Greedy ? "greedy, " : "optimal, ") +
                     std::to_string(c.threads) + " threads");
        FailingSink sink(100000);
        PackSettings settings;
        settings.parse = c.parse;
        settings.threads = c.threads;
        settings.chunkSize = 16384;
        auto pack = [&] {
            PackStream stream(sink, settings);
            for (size_t at = 0; at < plain.size(); at += 65536)
                stream.Write(plain.data() + at, std::min<size_t>(65536, plain.size() - at));
            stream.Finish();
        };
        EXPECT_THROW(pack(), std::runtime_error);
    }
}

// ---------------------------------------------------------------------------

class PlainSink final : public StreamSink {
public:
    void Write(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    TDynArr bytes;
};

// Unpacks `packed` in pieces ending at `cuts`; returns the plain bytes, or the error.
std::string UnpackInPieces(const TDynArr& packed, const std::vector<size_t>& cuts,
                           TDynArr& plain, uint64_t limit = kNoPlainLimit,
                           size_t bufferSize = size_t(1) << 20) {
    PlainSink sink;
    try {
        UnpackStream stream(sink, limit, bufferSize);
        size_t from = 0;
        for (const size_t cut : cuts) {
            stream.Write(packed.data() + from, cut - from);
            stream.Write(packed.data() + cut, 0);
            from = cut;
        }
        stream.Write(packed.data() + from, packed.size() - from);
        stream.Finish();
        EXPECT_EQ(stream.PlainSize(), sink.bytes.size());
        plain = sink.bytes;
        return "ended after " + std::to_string(stream.PackedSize());
    } catch (const CodecError& error) {
        return error.what();
    }
}

std::string WholeUnpack(const TDynArr& packed, TDynArr& plain, uint32_t limit = kMaxDataSize) {
    try {
        plain = UnpackWhole(packed, limit);
        return "ended after " + std::to_string(packed.size());
    } catch (const CodecError& error) {
        return error.what();
    }
}

TEST(UnpackStreamTest, EveryCutGivesThePlainBytes) {
    const TDynArr inputs[] = {TDynArr{}, Bytes("a"), Generate(Shape::Text, 900, 3),
                              Generate(Shape::Period7, 3000), Unrepeating(700)};
    for (const TDynArr& plain : inputs) {
        const TDynArr packed = PackWhole(plain);
        for (size_t cut = 0; cut <= packed.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            TDynArr unpacked;
            ASSERT_EQ(UnpackInPieces(packed, {cut}, unpacked),
                      "ended after " + std::to_string(packed.size()));
            ASSERT_EQ(unpacked, plain);
        }
        TDynArr unpacked;
        UnpackInPieces(packed, EveryStep(packed.size(), 1), unpacked);
        EXPECT_EQ(unpacked, plain);
    }
}

// The smallest buffer slides every few groups; matches reach back across each slide.
TEST(UnpackStreamTest, SmallBuffersSlideUnderLongResults) {
    for (const Shape shape : {Shape::Text, Shape::Zeros, Shape::Binary, Shape::Noise}) {
        SCOPED_TRACE(ShapeName(shape));
        const TDynArr plain = Generate(shape, 300000, 12);
        TDynArr unpacked;
        UnpackInPieces(PackWhole(plain), EveryStep(plain.size(), 1000), unpacked, kNoPlainLimit, 1);
        EXPECT_EQ(unpacked, plain);
    }
}

// Truncation at every length, a reference before the start, the limit, and bytes after the
// end: the same outcome and message as the whole-array decoder, with one-byte pieces.
TEST(UnpackStreamTest, BadStreamsFailAsInTheWholeDecoder) {
    const TDynArr streams[] = {PackWhole({}), PackWhole(Bytes("abcdefgh")), PackWhole(Generate(Shape::Text, 500, 4)),
                               Hex("8C 09 FF 61 62 63 64 65 66 67 68 C0 69 6A FF 80 00 80 00")};
    for (const TDynArr& stream : streams) {
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            const TDynArr prefix(stream.begin(), stream.begin() + cut);
            TDynArr whole, pieces;
            ASSERT_EQ(UnpackInPieces(prefix, EveryStep(prefix.size(), 1), pieces),
                      WholeUnpack(prefix, whole))
                << "cut at " << cut;
        }
    }
    TDynArr plain;
    const TDynArr beforeStart = BuildStream({Token::Literal('a'), Token::Copy(3, 2)});
    EXPECT_EQ(UnpackInPieces(beforeStart, {1}, plain),
              "Packed data refers to 2 bytes back at plain offset 1, before the start of the data");
    EXPECT_EQ(UnpackInPieces(BuildStream({Token::Copy(2, 1)}), {}, plain),
              "Packed data refers to 1 byte back at plain offset 0, before the start of the data");
    EXPECT_EQ(UnpackInPieces(BuildStream({Token::Literal('a'), Token::Literal('b')}), {}, plain, 1),
              "Unpacked data would exceed the size limit of 1 byte");

    std::vector<Token> runs = {Token::Literal('z')};
    runs.insert(runs.end(), 4000, Token::Copy(255, 1));
    const TDynArr bomb = BuildStream(runs);
    const uint64_t plainSize = 1 + 4000 * 255;
    EXPECT_EQ(UnpackInPieces(bomb, EveryStep(bomb.size(), 100), plain, plainSize - 1, 1),
              "Unpacked data would exceed the size limit of " + std::to_string(plainSize - 1) +
                  " bytes");
    EXPECT_EQ(UnpackInPieces(bomb, {}, plain, plainSize), "ended after " + std::to_string(bomb.size()));
    EXPECT_EQ(plain.size(), plainSize);

    TDynArr joined = PackWhole(Bytes("first"));
    const TDynArr second = PackWhole(Bytes("second"));
    const size_t firstSize = joined.size();
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(UnpackInPieces(joined, {2}, plain), "ended after " + std::to_string(firstSize));
    EXPECT_EQ(plain, Bytes("first"));
}

}  // namespace
