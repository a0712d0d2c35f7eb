// Proves that the C API of zenk.h packs the codec's exact bytes, whole or in
// pieces of any size into outputs of any size and through contexts reset
// between streams, unpacks them back, and answers bad arguments, short
// outputs and malformed streams with their codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ZENKCOMPRESS.h"
#include "stream_tools.h"
#include "test_data.h"
#include "zenk.h"

namespace {

// Sizes the output to zenk_compress_bound, so a working one-shot call always has room. EXPECT_EQ
// rather than ASSERT_EQ because gtest's ASSERT macros can only be used in functions returning
// void. The buffer is then cut to the size the call reported.
TDynArr CompressWhole(const TDynArr& plain) {
    TDynArr packed(zenk_compress_bound(plain.size()));
    size_t size = 0;
    EXPECT_EQ(zenk_compress(plain.data(), plain.size(), packed.data(), packed.size(), &size),
              ZENK_OK);
    packed.resize(size);
    return packed;
}

// Streams `plain` through `compressor` in pieces of `piece` bytes into an
// output buffer of `capacity` bytes, to the stream's end.
TDynArr CompressThrough(zenk_compressor* compressor, const TDynArr& plain, size_t piece,
                        size_t capacity) {
    // out is one scratch buffer reused by every call; only its first `written` bytes are appended
    // to packed each time.
    TDynArr packed, out(capacity);
    size_t used = 0, written = 0;
    // done advances by `used`, not by the piece size: a call whose output is full may take fewer
    // plain bytes than offered, and the rest are offered again. With piece 4096 and capacity 1,
    // most calls take only part of their piece.
    for (size_t done = 0; done < plain.size();) {
        const size_t size = std::min(piece, plain.size() - done);
        const int result = zenk_compressor_update(compressor, plain.data() + done, size, &used,
                                                  out.data(), capacity, &written);
        EXPECT_EQ(result, ZENK_OK);
        // Stops at the first failure instead of offering the same bytes forever.
        if (result != ZENK_OK) break;
        EXPECT_LE(written, capacity);
        // A call that neither takes input nor writes output would make this loop spin, so it
        // counts as a failure.
        EXPECT_TRUE(used > 0 || written > 0) << "no progress";
        packed.insert(packed.end(), out.begin(), out.begin() + written);
        done += used;
    }
    // A do-while, so finish is called at least once even with no plain bytes (the empty stream
    // still has bytes to write). It is called again while bytes are pending, because `capacity`
    // may be as small as one byte.
    do {
        if (zenk_compressor_finish(compressor, out.data(), capacity, &written) != ZENK_OK) {
            ADD_FAILURE() << zenk_compressor_error_message(compressor);
            break;
        }
        packed.insert(packed.end(), out.begin(), out.begin() + written);
    } while (zenk_compressor_pending(compressor) > 0);
    return packed;
}

// Owns a fresh context for exactly one stream; greedy parse and threads 0 unless the caller asks
// otherwise.
TDynArr CompressInPieces(const TDynArr& plain, size_t piece, size_t capacity,
                         int parse = ZENK_PARSE_GREEDY, int threads = 0) {
    zenk_compressor* compressor = nullptr;
    EXPECT_EQ(zenk_compressor_create(&compressor, parse, threads), ZENK_OK);
    const TDynArr packed = CompressThrough(compressor, plain, piece, capacity);
    zenk_compressor_free(compressor);
    return packed;
}

// The result of one unpacking: the last result code, the plain bytes, the sum of every `used`, and
// the stream size the decompressor reports. packedUsed may run past streamSize because of
// read-ahead.
struct Unpacked {
    int result = ZENK_OK;
    TDynArr plain;
    size_t packedUsed = 0;
    zenk_u64 streamSize = 0;
};

// Stops offering input once the decompressor says it ended, so bytes after the stream are only
// taken as far as one piece reaches. It then drains with finish.
Unpacked DecompressInPieces(const TDynArr& packed, size_t piece, size_t capacity) {
    zenk_decompressor* decompressor = nullptr;
    EXPECT_EQ(zenk_decompressor_create(&decompressor), ZENK_OK);
    Unpacked unpacked;
    TDynArr out(capacity);
    size_t used = 0, written = 0;
    for (size_t done = 0; done < packed.size() && !zenk_decompressor_ended(decompressor);) {
        const size_t size = std::min(piece, packed.size() - done);
        unpacked.result = zenk_decompressor_update(decompressor, packed.data() + done, size, &used,
                                                   out.data(), capacity, &written);
        // A failed update keeps its code in `result`, which also skips the finish loop below.
        if (unpacked.result != ZENK_OK) break;
        unpacked.plain.insert(unpacked.plain.end(), out.begin(), out.begin() + written);
        done += used;
        unpacked.packedUsed += used;
    }
    // Finish runs at least once while no failure has occurred. With a cut-short stream it returns
    // ZENK_ERROR_MALFORMED and the loop ends with that code. It repeats while plain bytes are
    // pending, one `capacity` at a time.
    while (unpacked.result == ZENK_OK) {
        unpacked.result = zenk_decompressor_finish(decompressor, out.data(), capacity, &written);
        unpacked.plain.insert(unpacked.plain.end(), out.begin(), out.begin() + written);
        if (zenk_decompressor_pending(decompressor) == 0) break;
    }
    // Read before the context is freed; it counts the stream's bytes, not the bytes taken.
    unpacked.streamSize = zenk_decompressor_stream_size(decompressor);
    zenk_decompressor_free(decompressor);
    return unpacked;
}

// Each case fixes the exact packed bytes for a tiny input. Each packed stream must also unpack, in
// one call, into an output of exactly the plain size.
TEST(CApiWhole, PacksTheFormatsExamples) {
    const struct {
        std::string plain, packed;
    } cases[] = {
        {"", "FF 01 00"},
        {"a", "FF 01 80 61 00"},
        {"aaaa", "00 40 80 61 80 FF 00"},
        {"abcabcabc", "40 28 E0 61 62 63 E0 3F 00"},
        {"abcdefghijabcdefghijabcdefghij",
         "8C 09 FF 61 62 63 64 65 66 67 68 C0 69 6A FF 80 00 80 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        const TDynArr packed = CompressWhole(Bytes(c.plain));
        EXPECT_EQ(ToHex(packed), c.packed);
        TDynArr plain(c.plain.size());
        // The value 99 can never be a correct result here. If a call left `size` unset, the empty
        // case would not read back as 0 and the test would fail.
        size_t size = 99;
        ASSERT_EQ(zenk_decompress(packed.data(), packed.size(), plain.data(), plain.size(), &size),
                  ZENK_OK);
        EXPECT_EQ(size, c.plain.size());
        EXPECT_EQ(plain, Bytes(c.plain));
    }
}

// On every shape of 100000 bytes, the C API's one-shot stream equals PackWhole's and stays within
// the bound.
TEST(CApiWhole, MatchesTheCodecOnEveryShape) {
    for (const Shape shape : {Shape::Zeros, Shape::Noise, Shape::Text, Shape::Binary,
                              Shape::Period7, Shape::Sparse}) {
        SCOPED_TRACE(ShapeName(shape));
        const TDynArr plain = Generate(shape, 100000);
        const TDynArr packed = CompressWhole(plain);
        EXPECT_EQ(packed, PackWhole(plain));
        EXPECT_LE(packed.size(), zenk_compress_bound(plain.size()));
        TDynArr back(plain.size());
        size_t size = 0;
        ASSERT_EQ(zenk_decompress(packed.data(), packed.size(), back.data(), back.size(), &size),
                  ZENK_OK);
        EXPECT_EQ(back, plain);
    }
}

// The cases follow plain + ceil(plain / 8) + 4, or 0 when that overflows size_t. For example, 1000
// gives 1000 + 125 + 0 + 4 = 1129, 9 gives 9 + 1 + 1 + 4 = 15, 0 gives 4, and SIZE_MAX gives 0.
// SIZE_MAX / 9 * 8 is a multiple of 8, so its bound is SIZE_MAX / 9 * 9 + 4, which still fits.
TEST(CApiWhole, BoundFollowsTheWorstCase) {
    const struct {
        size_t plain, bound;
    } cases[] = {{0, 4}, {1, 6}, {8, 13}, {9, 15}, {1000, 1129}, {SIZE_MAX, 0},
                 {SIZE_MAX / 9 * 8, SIZE_MAX / 9 * 9 + 4}};
    for (const auto& c : cases) EXPECT_EQ(zenk_compress_bound(c.plain), c.bound) << c.plain;
    // Around the largest size with a bound, against the formula in wider numbers; the macro
    // is the same constant.
    static_assert(ZENK_COMPRESSBOUND(1000) == 1129);
    // Checks the 40 sizes just below SIZE_MAX, which must all overflow, and the 40 sizes around
    // SIZE_MAX / 9 * 8, where the bound goes from fitting to overflowing. The macro must agree
    // with the function on each of them.
    for (size_t top = 0; top < 40; ++top) {
        for (const size_t plain : {SIZE_MAX - top, SIZE_MAX / 9 * 8 - 20 + top}) {
            // The same formula in 128 bits, where the sum cannot wrap, so overflow shows as a
            // value above SIZE_MAX.
            const unsigned __int128 bound = (unsigned __int128)plain + plain / 8 + (plain % 8 != 0) + 4;
            EXPECT_EQ(zenk_compress_bound(plain), bound > SIZE_MAX ? 0 : size_t(bound)) << plain;
            EXPECT_EQ(ZENK_COMPRESSBOUND(plain), zenk_compress_bound(plain));
        }
    }

    // Data without repeats is the worst case: one byte less than the bound.
    TDynArr noise(250);
    // Bytes 0 to 249, each appearing once. The bound is 250 + 31 + 1 + 4 = 286, and the stream
    // must be 285 bytes.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i);
    EXPECT_EQ(CompressWhole(noise).size(), zenk_compress_bound(noise.size()) - 1);
}

// Every output smaller than the packed size is refused with ZENK_ERROR_OUTPUT_TOO_SMALL and a
// reported size of 0. The same buffer then succeeds at exactly the packed size, so no failed
// attempt leaves state behind.
TEST(CApiWhole, ShortOutputsAreTooSmallAndCanBeRetried) {
    const TDynArr plain = Generate(Shape::Text, 5000);
    const TDynArr packed = PackWhole(plain);
    TDynArr buffer(std::max(plain.size(), packed.size()));
    size_t size = 0;
    for (const size_t capacity : {size_t(0), size_t(2), packed.size() / 2, packed.size() - 1}) {
        EXPECT_EQ(zenk_compress(plain.data(), plain.size(), buffer.data(), capacity, &size),
                  ZENK_ERROR_OUTPUT_TOO_SMALL)
            << capacity;
        EXPECT_EQ(size, 0u);
    }
    EXPECT_EQ(zenk_compress(plain.data(), plain.size(), buffer.data(), packed.size(), &size),
              ZENK_OK);
    EXPECT_EQ(size, packed.size());

    // The same for unpacking: outputs of 0, 1 and one byte short of the plain size are refused,
    // and the exact plain size succeeds.
    for (const size_t capacity : {size_t(0), size_t(1), plain.size() - 1}) {
        EXPECT_EQ(zenk_decompress(packed.data(), packed.size(), buffer.data(), capacity, &size),
                  ZENK_ERROR_OUTPUT_TOO_SMALL)
            << capacity;
    }
    EXPECT_EQ(zenk_decompress(packed.data(), packed.size(), buffer.data(), plain.size(), &size),
              ZENK_OK);
    EXPECT_EQ(size, plain.size());
}

// Tries every prefix up to two bytes short of the stream, including zero bytes; all must be
// malformed. Dropping only the last byte still unpacks all 3000 bytes.
TEST(CApiWhole, MalformedStreamsAreErrors) {
    const TDynArr packed = PackWhole(Generate(Shape::Text, 3000));
    TDynArr plain(4000);
    size_t size = 0;
    // Every cut of a stream, the empty one included, ends before its end
    // marker; only the trailing byte, after a marker inside the last flag
    // byte (as here), is not needed.
    for (size_t cut = 0; cut + 1 < packed.size(); ++cut)
        ASSERT_EQ(zenk_decompress(packed.data(), cut, plain.data(), plain.size(), &size),
                  ZENK_ERROR_MALFORMED)
            << cut;
    EXPECT_EQ(zenk_decompress(packed.data(), packed.size() - 1, plain.data(), plain.size(), &size),
              ZENK_OK);
    EXPECT_EQ(size, 3000u);
    // A literal, then a match 2 bytes back: before the first byte.
    const TDynArr before = BuildStream({Token::Literal('a'), Token::Copy(2, 2)});
    EXPECT_EQ(zenk_decompress(before.data(), before.size(), plain.data(), plain.size(), &size),
              ZENK_ERROR_MALFORMED);
}

// Every stream is read, one after the other; zero bytes at the end are
// padding; any other tail that is no complete stream is an error.
TEST(CApiWhole, JoinedStreamsAreAllRead) {
    const struct {
        const char* packed;
        int result;
        const char* plain;
    } cases[] = {
        {"FF 01 80 61 00", ZENK_OK, "a"},
        {"FF 01 80 61 00 FF 01 80 62 00", ZENK_OK, "ab"},
        {"FF 01 80 61 00 FF 01 00 FF 01 80 62 00", ZENK_OK, "ab"},  // an empty stream between
        {"FF 01 80 61 00 00 00 00 00", ZENK_OK, "a"},
        {"FF 01 80 61 00 FF 01 80 62 00 00", ZENK_OK, "ab"},
        {"FF 01 80 61", ZENK_OK, "a"},  // no trailing byte at the end
        {"FF 01 80 61 00 FF 01 80 62", ZENK_OK, "ab"},
        {"FF 01 80 61 FF 01 80 62 00", ZENK_ERROR_MALFORMED, ""},  // the trailing byte between
        {"FF 01 80 61 00 FF 01 80", ZENK_ERROR_MALFORMED, ""},
        {"FF 01 80 61 00 13 37", ZENK_ERROR_MALFORMED, ""},
        {"FF 01 80 61 00 00 00 01", ZENK_ERROR_MALFORMED, ""},
        {"FF 01 80", ZENK_ERROR_MALFORMED, ""},
    };
    for (const auto& c : cases) {
        const TDynArr packed = Hex(c.packed);
        TDynArr plain(16);
        // 99 as in PacksTheFormatsExamples: every row, failing ones included, must set size.
        size_t size = 99;
        EXPECT_EQ(zenk_decompress(packed.data(), packed.size(), plain.data(), plain.size(), &size), c.result)
            << c.packed;
        // Compares only the first `size` bytes, the part the call reports as written.
        EXPECT_EQ(std::string(plain.begin(), plain.begin() + std::ptrdiff_t(size)), c.plain) << c.packed;
    }
}

// Each pointer is null in turn while its size is nonzero, and each such call is
// ZENK_ERROR_INVALID_ARGUMENT. The same calls then succeed with null and size 0.
TEST(CApiArguments, NullPointersWithSizesAreRefused) {
    uint8_t buffer[64] = {};
    size_t size = 0;
    const TDynArr empty = Hex("FF 01 00");
    EXPECT_EQ(zenk_compress(nullptr, 1, buffer, sizeof buffer, &size), ZENK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zenk_compress(buffer, 1, nullptr, 10, &size), ZENK_ERROR_INVALID_ARGUMENT);
    // The output pointer is valid here; only the null out-size pointer is refused.
    EXPECT_EQ(zenk_compress(buffer, 1, buffer + 8, 10, nullptr), ZENK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zenk_decompress(nullptr, 3, buffer, sizeof buffer, &size),
              ZENK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zenk_decompress(empty.data(), 3, nullptr, 1, &size), ZENK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zenk_decompress(empty.data(), 3, buffer, 1, nullptr), ZENK_ERROR_INVALID_ARGUMENT);
    // Null with a size of 0 is an empty buffer.
    EXPECT_EQ(zenk_compress(nullptr, 0, buffer, sizeof buffer, &size), ZENK_OK);
    // Packing nothing gives the 3-byte stream of the first case in PacksTheFormatsExamples.
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(zenk_decompress(empty.data(), 3, nullptr, 0, &size), ZENK_OK);
    EXPECT_EQ(size, 0u);

    zenk_compressor* compressor = nullptr;
    EXPECT_EQ(zenk_compressor_create(nullptr, ZENK_PARSE_GREEDY, 0), ZENK_ERROR_INVALID_ARGUMENT);
    // A parse code of 2 is refused.
    EXPECT_EQ(zenk_compressor_create(&compressor, 2, 0), ZENK_ERROR_INVALID_ARGUMENT);
    // The one range check of a thread request, for C and Python callers alike.
    for (const int threads : {-1, 65, 1000, INT_MAX, INT_MIN}) {
        EXPECT_EQ(zenk_compressor_create(&compressor, ZENK_PARSE_GREEDY, threads),
                  ZENK_ERROR_INVALID_ARGUMENT)
            << threads;
        EXPECT_STREQ(zenk_create_error_message(), "threads must be from 0 (every core) to 64");
        EXPECT_EQ(compressor, nullptr);
    }
    // 64 is the top of the accepted range.
    ASSERT_EQ(zenk_compressor_create(&compressor, ZENK_PARSE_GREEDY, 64), ZENK_OK);
    zenk_compressor_free(compressor);
    compressor = nullptr;
    size_t used = 0;
    EXPECT_EQ(zenk_compressor_update(nullptr, buffer, 1, &used, buffer, 1, &size),
              ZENK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zenk_compressor_finish(nullptr, buffer, 1, &size), ZENK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zenk_decompressor_create(nullptr), ZENK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zenk_decompressor_update(nullptr, buffer, 1, &used, buffer, 1, &size),
              ZENK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zenk_decompressor_finish(nullptr, buffer, 1, &size), ZENK_ERROR_INVALID_ARGUMENT);
    // Queries on a null context answer 0 rather than failing, and free accepts null.
    EXPECT_EQ(zenk_compressor_pending(nullptr), 0u);
    EXPECT_EQ(zenk_decompressor_ended(nullptr), 0);
    zenk_compressor_free(nullptr);
    zenk_decompressor_free(nullptr);
    EXPECT_EQ(zenk_compressor_reset(nullptr), ZENK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zenk_decompressor_reset(nullptr), ZENK_ERROR_INVALID_ARGUMENT);

    ASSERT_EQ(zenk_compressor_create(&compressor, ZENK_PARSE_GREEDY, 0), ZENK_OK);
    // A successful create clears the message left by the refused ones above.
    EXPECT_STREQ(zenk_create_error_message(), "");
    EXPECT_EQ(zenk_compressor_update(compressor, nullptr, 1, &used, buffer, 1, &size),
              ZENK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zenk_compressor_update(compressor, buffer, 1, nullptr, buffer, 1, &size),
              ZENK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zenk_compressor_update(compressor, buffer, 1, &used, nullptr, 1, &size),
              ZENK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zenk_compressor_finish(compressor, nullptr, 1, &size), ZENK_ERROR_INVALID_ARGUMENT);
    // A refused call leaves the stream as it was.
    ASSERT_EQ(zenk_compressor_finish(compressor, buffer, sizeof buffer, &size), ZENK_OK);
    EXPECT_EQ(ToHex(TDynArr(buffer, buffer + size)), "FF 01 00");
    zenk_compressor_free(compressor);
}

// Eight known codes plus an unknown one (-99). The set holds nine strings only if every message
// differs.
TEST(CApiArguments, EveryCodeHasItsOwnMessage) {
    std::set<std::string> messages;
    for (const int code : {ZENK_OK, ZENK_ERROR_MALFORMED, ZENK_ERROR_OUTPUT_TOO_SMALL,
                           ZENK_ERROR_SIZE_LIMIT, ZENK_ERROR_OUT_OF_MEMORY,
                           ZENK_ERROR_INVALID_ARGUMENT, ZENK_ERROR_STAGE, ZENK_ERROR_INTERNAL, -99})
        messages.insert(zenk_error_message(code));
    EXPECT_EQ(messages.size(), 9u);
    EXPECT_STREQ(zenk_version(), "1.0.0");
}

// Pieces and capacities from 1 byte up to beyond the whole 200000 bytes. Piece 1 runs over only
// the first 20000 bytes, so its stream is compared with PackWhole of that sample rather than with
// `greedy`.
TEST(CApiStream, CompressesTheSameBytesInAnyPieces) {
    const TDynArr plain = Generate(Shape::Text, 200000);
    const TDynArr greedy = PackWhole(plain);
    const struct {
        size_t piece, capacity;
    } cases[] = {{1, 1}, {7, 3}, {4096, 1}, {4096, 100000}, {300000, 5}, {300000, 300000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.piece) + " in, " + std::to_string(c.capacity) + " out");
        const TDynArr sample(plain.begin(), plain.begin() + (c.piece == 1 ? 20000 : plain.size()));
        EXPECT_EQ(CompressInPieces(sample, c.piece, c.capacity),
                  c.piece == 1 ? PackWhole(sample) : greedy);
    }
}

// Through the streaming API, the optimal parse gives the same stream as PackWhole with
// Parse::Optimal on each shape, fed in 1000-byte pieces into 333-byte outputs.
TEST(CApiStream, OptimalParseKeepsTheCodecsChoice) {
    for (const Shape shape : {Shape::Text, Shape::Noise, Shape::Period3}) {
        SCOPED_TRACE(ShapeName(shape));
        const TDynArr plain = Generate(shape, 30000);
        EXPECT_EQ(CompressInPieces(plain, 1000, 333, ZENK_PARSE_OPTIMAL), PackWhole(plain, Parse::Optimal));
    }
    // Rounding makes the greedy stream the shorter here: it replaces the optimal one.
    const std::string text = "aaaaabaaababbab";
    // Here the kept stream is the greedy one, fed 4 bytes at a time into a 1-byte output.
    EXPECT_EQ(CompressInPieces(TDynArr(text.begin(), text.end()), 4, 1, ZENK_PARSE_OPTIMAL),
              PackWhole(TDynArr(text.begin(), text.end())));
}

// 5 MiB of noise followed by a copy of its first 300 bytes, fed 1 MiB at a time into 64 KiB
// outputs. The streamed bytes must still equal the one-shot stream.
TEST(CApiStream, HoldsBytesPastTheCodecsHoldLimit) {
    // Noise longer than the packer's hold limit: its code word 1 waits for the
    // match at the end, so bytes leave with placeholders that are filled in
    // before the caller sees them.
    TDynArr plain = Generate(Shape::Noise, size_t(5) << 20);
    plain.insert(plain.end(), plain.begin(), plain.begin() + 300);
    EXPECT_EQ(CompressInPieces(plain, size_t(1) << 20, 65536), PackWhole(plain));
}

// 5000 bytes of 0xA5 follow the stream. The decompressor must report the stream's own size and may
// take fewer than 64 bytes past it. When one piece covers the whole input, it must take exactly
// the stream.
TEST(CApiStream, DecompressesInAnyPiecesAndStopsAtTheEnd) {
    const TDynArr plain = Generate(Shape::Binary, 100000);
    TDynArr packed = PackWhole(plain);
    const size_t streamSize = packed.size();
    packed.insert(packed.end(), 5000, 0xA5);  // not part of the stream
    const struct {
        size_t piece, capacity;
    } cases[] = {{1, 1}, {3, 7}, {4096, 1}, {200000, 100}, {200000, 200000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.piece) + " in, " + std::to_string(c.capacity) + " out");
        const Unpacked unpacked = DecompressInPieces(packed, c.piece, c.capacity);
        EXPECT_EQ(unpacked.result, ZENK_OK);
        EXPECT_EQ(unpacked.plain, plain);
        EXPECT_EQ(unpacked.streamSize, streamSize);
        // Taken bytes may run a little past the end, never short of it.
        EXPECT_GE(unpacked.packedUsed, streamSize);
        EXPECT_LT(unpacked.packedUsed, streamSize + 64);
        if (c.piece > packed.size()) {
            EXPECT_EQ(unpacked.packedUsed, streamSize);
        }
    }
}

// The call that takes a stream's last byte meets its end, with nothing after
// it and no finish: a caller that reads a stream from a socket or a file of
// several streams stops there.
TEST(CApiStream, EndIsMetWithTheLastByte) {
    // Sizes include 0, and `piece` includes the whole stream at once. The end must be met by
    // update alone; finish is never called.
    for (const Shape shape : {Shape::Zeros, Shape::Text, Shape::Noise}) {
        for (const size_t size : {size_t(0), size_t(1), size_t(40), size_t(5000)}) {
            const TDynArr plain = Generate(shape, size);
            const TDynArr packed = PackWhole(plain);
            for (const size_t piece : {size_t(1), size_t(7), packed.size()}) {
                SCOPED_TRACE(std::string(ShapeName(shape)) + ", " + std::to_string(size) + " bytes, pieces of " +
                             std::to_string(piece));
                zenk_decompressor* decompressor = nullptr;
                ASSERT_EQ(zenk_decompressor_create(&decompressor), ZENK_OK);
                TDynArr got, out(100000);
                size_t done = 0;
                while (done < packed.size()) {
                    size_t used = 0, written = 0;
                    const size_t given = std::min(piece, packed.size() - done);
                    // The 100000-byte output holds all of any case here, so nothing is left
                    // pending between calls.
                    ASSERT_EQ(zenk_decompressor_update(decompressor, packed.data() + done, given, &used,
                                                       out.data(), out.size(), &written),
                              ZENK_OK);
                    got.insert(got.end(), out.begin(), out.begin() + ptrdiff_t(written));
                    done += used;
                    // Short of the last byte, never ended.
                    EXPECT_EQ(zenk_decompressor_ended(decompressor) != 0, done == packed.size()) << done;
                    // Guards against a loop that takes nothing; the check after the loop then
                    // shows how far it got.
                    if (used == 0) break;
                }
                EXPECT_EQ(done, packed.size());
                EXPECT_EQ(zenk_decompressor_pending(decompressor), 0u);
                // The reported stream size is the whole input, because nothing follows the stream.
                EXPECT_EQ(zenk_decompressor_stream_size(decompressor), packed.size());
                EXPECT_EQ(got, plain);
                zenk_decompressor_free(decompressor);
            }
        }
    }
}

TEST(CApiStream, DecompressorReportsAndKeepsItsErrors) {
    const TDynArr packed = PackWhole(Generate(Shape::Text, 10000));
    uint8_t out[256];
    size_t used = 0, written = 0;

    // Cut short: only finish can tell, and says so again.
    for (const size_t piece : {size_t(1), size_t(64), packed.size()}) {
        // Two bytes short is malformed by MalformedStreamsAreErrors. Update accepts every prefix,
        // and only finish reports the error, whatever the piece size.
        const Unpacked unpacked =
            DecompressInPieces(TDynArr(packed.begin(), packed.end() - 2), piece, 100);
        EXPECT_EQ(unpacked.result, ZENK_ERROR_MALFORMED) << piece;
    }
    zenk_decompressor* decompressor = nullptr;
    ASSERT_EQ(zenk_decompressor_create(&decompressor), ZENK_OK);
    // Finish with no bytes at all is the empty cut: malformed, with the truncation message.
    EXPECT_EQ(zenk_decompressor_finish(decompressor, out, sizeof out, &written),
              ZENK_ERROR_MALFORMED);
    EXPECT_STREQ(zenk_decompressor_error_message(decompressor),
                 "Packed data ends before its end marker");
    // After a failure, even a whole valid stream is refused and nothing is taken: the failure
    // sticks.
    EXPECT_EQ(zenk_decompressor_update(decompressor, packed.data(), packed.size(), &used, out,
                                       sizeof out, &written),
              ZENK_ERROR_MALFORMED);
    EXPECT_EQ(used, 0u);
    zenk_decompressor_free(decompressor);

    // A match before the first byte fails in update once the decoder has its
    // read-ahead of a few dozen bytes.
    TDynArr before = BuildStream({Token::Literal('a'), Token::Copy(3, 9)});
    before.resize(before.size() + 64);
    ASSERT_EQ(zenk_decompressor_create(&decompressor), ZENK_OK);
    EXPECT_EQ(zenk_decompressor_update(decompressor, before.data(), before.size(), &used, out,
                                       sizeof out, &written),
              ZENK_ERROR_MALFORMED);
    EXPECT_STRNE(zenk_decompressor_error_message(decompressor), "");
    zenk_decompressor_free(decompressor);

    // Packed bytes after finish are a call out of order.
    ASSERT_EQ(zenk_decompressor_create(&decompressor), ZENK_OK);
    // The 3-byte empty stream followed by 61 more bytes: update takes only the 3 stream bytes,
    // reports the end, and leaves the rest to the caller.
    TDynArr empty = Hex("FF 01 00");
    empty.resize(64);
    ASSERT_EQ(zenk_decompressor_update(decompressor, empty.data(), 64, &used, out, sizeof out,
                                       &written),
              ZENK_OK);
    EXPECT_EQ(zenk_decompressor_ended(decompressor), 1);
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(zenk_decompressor_stream_size(decompressor), 3u);
    ASSERT_EQ(zenk_decompressor_finish(decompressor, out, sizeof out, &written), ZENK_OK);
    // Update after finish is a stage error with its own message, not malformed data.
    EXPECT_EQ(zenk_decompressor_update(decompressor, empty.data(), 3, &used, out, sizeof out,
                                       &written),
              ZENK_ERROR_STAGE);
    EXPECT_STREQ(zenk_decompressor_error_message(decompressor),
                 "Packed bytes given to zenk_decompressor_update after zenk_decompressor_finish");
    zenk_decompressor_free(decompressor);
}

// On 4 threads, "aaaa" packs to the same bytes as the one-shot example. Finish writes after the
// bytes update produced, with `used` reused for the count finish wrote.
TEST(CApiStream, CompressorRefusesPlainBytesAfterFinish) {
    zenk_compressor* compressor = nullptr;
    ASSERT_EQ(zenk_compressor_create(&compressor, ZENK_PARSE_GREEDY, 4), ZENK_OK);
    uint8_t out[16];
    size_t used = 0, written = 0;
    ASSERT_EQ(zenk_compressor_update(compressor, "aaaa", 4, &used, out, sizeof out, &written),
              ZENK_OK);
    EXPECT_EQ(used, 4u);
    ASSERT_EQ(zenk_compressor_finish(compressor, out + written, sizeof out - written, &used),
              ZENK_OK);
    EXPECT_EQ(ToHex(TDynArr(out, out + written + used)), "00 40 80 61 80 FF 00");
    // Once finished, new plain bytes are ZENK_ERROR_STAGE.
    EXPECT_EQ(zenk_compressor_update(compressor, "a", 1, &used, out, sizeof out, &written),
              ZENK_ERROR_STAGE);
    const char* const misuse = "Plain bytes given to zenk_compressor_update after zenk_compressor_finish";
    EXPECT_STREQ(zenk_compressor_error_message(compressor), misuse);
    // The failure stays, and so does its message.
    EXPECT_EQ(zenk_compressor_finish(compressor, out, sizeof out, &written), ZENK_ERROR_STAGE);
    EXPECT_STREQ(zenk_compressor_error_message(compressor), misuse);
    zenk_compressor_free(compressor);
}

// What a context went through before a reset.
enum class Before { Finished, HalfWritten, BytesPending, Failed };

// Names each Before for SCOPED_TRACE.
const char* BeforeName(Before before) {
    switch (before) {
    case Before::Finished: return "after a finished stream";
    case Before::HalfWritten: return "mid-stream";
    case Before::BytesPending: return "with packed bytes not handed out";
    case Before::Failed: return "after a failure";
    }
    return "";
}

// Leaves `compressor` as `before` says, with a stream of its own after the
// record before.
void Prepare(zenk_compressor* compressor, Before before) {
    ASSERT_EQ(zenk_compressor_reset(compressor), ZENK_OK);
    // Past PackSettings::helpersAfter and a chunk, so a context on threads has
    // its helpers at work when it is reset.
    const TDynArr other = Generate(Shape::Binary, 300000, 9);
    TDynArr out(zenk_compress_bound(other.size()));
    size_t used = 0, written = 0;
    switch (before) {
    case Before::Finished:
        // A full stream through 1000-byte outputs, finished and drained.
        CompressThrough(compressor, other, 4096, 1000);
        break;
    case Before::HalfWritten:
        // Half the input is given and the stream is never finished.
        ASSERT_EQ(zenk_compressor_update(compressor, other.data(), other.size() / 2, &used, out.data(),
                                         out.size(), &written),
                  ZENK_OK);
        break;
    case Before::BytesPending:
        // A 1-byte output for both update and finish leaves almost the whole stream pending.
        ASSERT_EQ(zenk_compressor_update(compressor, other.data(), other.size(), &used, out.data(), 1,
                                         &written),
                  ZENK_OK);
        ASSERT_EQ(zenk_compressor_finish(compressor, out.data(), 1, &written), ZENK_OK);
        ASSERT_GT(zenk_compressor_pending(compressor), 0u);
        break;
    case Before::Failed:
        // A finished 3-byte stream, then plain bytes after finish, which fails with the stage
        // error.
        CompressThrough(compressor, Bytes("abc"), 3, 16);
        ASSERT_EQ(zenk_compressor_update(compressor, "a", 1, &used, out.data(), out.size(), &written),
                  ZENK_ERROR_STAGE);
        ASSERT_STRNE(zenk_compressor_error_message(compressor), "");
        break;
    }
}

// A context reset at any stage packs the next records exactly as fresh
// contexts of its parse and threads do.
TEST(CApiReset, CompressorPacksEachRecordAsAFreshContext) {
    const struct {
        TDynArr plain;
        Before before;
    } records[] = {
        {Bytes("abcabcabc"), Before::Finished},
        {TDynArr(), Before::HalfWritten},
        {Generate(Shape::Text, 5000), Before::BytesPending},
        {Bytes("a"), Before::Failed},
        {Generate(Shape::Text, 200000, 3), Before::HalfWritten},  // helpers start again
        {Generate(Shape::Noise, 3000), Before::Finished},
        {Generate(Shape::Period7, 70000), Before::Failed},
    };
    // Each parse on one thread and on four, so reset is tested with helpers running.
    for (const int parse : {ZENK_PARSE_GREEDY, ZENK_PARSE_OPTIMAL}) {
        for (const int threads : {1, 4}) {
            zenk_compressor* compressor = nullptr;
            ASSERT_EQ(zenk_compressor_create(&compressor, parse, threads), ZENK_OK);
            for (const auto& record : records) {
                SCOPED_TRACE(std::string(parse == ZENK_PARSE_GREEDY ? "greedy" : "optimal") + ", " +
                             std::to_string(threads) + " threads, " + std::to_string(record.plain.size()) +
                             " bytes " + BeforeName(record.before));
                Prepare(compressor, record.before);
                ASSERT_EQ(zenk_compressor_reset(compressor), ZENK_OK);
                EXPECT_STREQ(zenk_compressor_error_message(compressor), "");
                EXPECT_EQ(zenk_compressor_pending(compressor), 0u);
                EXPECT_EQ(CompressThrough(compressor, record.plain, 4096, 777),
                          CompressInPieces(record.plain, 4096, 777, parse, threads));
            }
            zenk_compressor_free(compressor);
        }
    }
}

// Unpacks the stream at the front of `packed` through `decompressor` in
// pieces of `piece` bytes, and says where it ended.
Unpacked UnpackFront(zenk_decompressor* decompressor, const uint8_t* packed, size_t size, size_t piece) {
    Unpacked unpacked;
    TDynArr out(1000);
    size_t used = 0, written = 0;
    while (unpacked.result == ZENK_OK && !zenk_decompressor_ended(decompressor)) {
        // Once packedUsed reaches size, `given` is 0; with nothing written, the check at the
        // loop's end then stops it.
        const size_t given = std::min(piece, size - unpacked.packedUsed);
        unpacked.result = zenk_decompressor_update(decompressor, packed + unpacked.packedUsed, given, &used,
                                                   out.data(), out.size(), &written);
        unpacked.plain.insert(unpacked.plain.end(), out.begin(), out.begin() + ptrdiff_t(written));
        unpacked.packedUsed += used;
        if (used == 0 && written == 0) break;
    }
    while (unpacked.result == ZENK_OK && zenk_decompressor_pending(decompressor) > 0) {
        unpacked.result = zenk_decompressor_update(decompressor, nullptr, 0, &used, out.data(), out.size(),
                                                   &written);
        unpacked.plain.insert(unpacked.plain.end(), out.begin(), out.begin() + ptrdiff_t(written));
    }
    unpacked.streamSize = zenk_decompressor_stream_size(decompressor);
    return unpacked;
}

// Streams one after the other go through one decompressor, reset at each
// end, after a stream cut off mid-way and after a malformed one.
TEST(CApiReset, DecompressorUnpacksStreamsOneAfterAnother) {
    // The packed records joined back to back, including an empty record and a 1-byte one.
    const TDynArr records[] = {Bytes("abcabcabc"), TDynArr(), Generate(Shape::Text, 20000),
                               Generate(Shape::Noise, 3000), Bytes("a")};
    TDynArr joined;
    for (const TDynArr& record : records) {
        const TDynArr packed = PackWhole(record);
        joined.insert(joined.end(), packed.begin(), packed.end());
    }
    const TDynArr text = PackWhole(Generate(Shape::Text, 20000, 4));
    TDynArr before = BuildStream({Token::Literal('a'), Token::Copy(3, 9)});  // before the first byte
    before.resize(before.size() + 64);
    for (const size_t piece : {size_t(1), size_t(7), size_t(4096), joined.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        zenk_decompressor* decompressor = nullptr;
        ASSERT_EQ(zenk_decompressor_create(&decompressor), ZENK_OK);
        size_t at = 0;
        for (const TDynArr& record : records) {
            const Unpacked unpacked = UnpackFront(decompressor, joined.data() + at, joined.size() - at, piece);
            ASSERT_EQ(unpacked.result, ZENK_OK);
            EXPECT_EQ(unpacked.plain, record);
            // Counted from the stream's own start: never short of its end.
            EXPECT_GE(unpacked.packedUsed, unpacked.streamSize);
            // Advances by the stream size, not by packedUsed: bytes read ahead belong to the next
            // stream, which is offered from its own first byte.
            at += size_t(unpacked.streamSize);
            // Reset clears the end, so the same context reads the next stream.
            ASSERT_EQ(zenk_decompressor_reset(decompressor), ZENK_OK);
            EXPECT_EQ(zenk_decompressor_ended(decompressor), 0);
        }
        EXPECT_EQ(at, joined.size());

        // Half a stream, with plain bytes not handed out, is dropped.
        size_t used = 0, written = 0;
        uint8_t out[16];
        // Half a stream into a 16-byte output leaves plain bytes pending; reset must drop them.
        ASSERT_EQ(zenk_decompressor_update(decompressor, text.data(), text.size() / 2, &used, out, sizeof out,
                                           &written),
                  ZENK_OK);
        ASSERT_GT(zenk_decompressor_pending(decompressor), 0u);
        ASSERT_EQ(zenk_decompressor_reset(decompressor), ZENK_OK);
        EXPECT_EQ(zenk_decompressor_pending(decompressor), 0u);
        // After that reset, the context reads the first record again from the start of `joined`.
        EXPECT_EQ(UnpackFront(decompressor, joined.data(), joined.size(), piece).plain, records[0]);

        // A failure and its message are cleared.
        ASSERT_EQ(zenk_decompressor_reset(decompressor), ZENK_OK);
        // The copy before the first byte fails. Reset must clear the failure and its message, and
        // the context must then unpack a whole stream and report its exact size.
        EXPECT_EQ(UnpackFront(decompressor, before.data(), before.size(), piece).result, ZENK_ERROR_MALFORMED);
        ASSERT_STRNE(zenk_decompressor_error_message(decompressor), "");
        ASSERT_EQ(zenk_decompressor_reset(decompressor), ZENK_OK);
        EXPECT_STREQ(zenk_decompressor_error_message(decompressor), "");
        const Unpacked unpacked = UnpackFront(decompressor, text.data(), text.size(), piece);
        EXPECT_EQ(unpacked.result, ZENK_OK);
        EXPECT_EQ(unpacked.plain, Generate(Shape::Text, 20000, 4));
        EXPECT_EQ(unpacked.streamSize, text.size());
        zenk_decompressor_free(decompressor);
    }
}

}  // namespace

namespace {

// With no further thread to be had (a user at its process limit), an optimal context on
// eight threads packs on the threads it gets: the same bytes as on one. In a child that
// becomes that user, as only root can.
TEST(CApiStream, OptimalParseRunsOnTheThreadsItGets) {
    // Only root can switch the child to another user, so the test is skipped without it.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user at its process limit";
    // 1.5 MiB of text, checked against the one-thread optimal stream made in the parent.
    const TDynArr plain = Generate(Shape::Text, (3 << 20) / 2, 5);
    const TDynArr expected = PackWhole(plain, Parse::Optimal);
    // The limits are set in a child, so the test process keeps its own user and limits.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const struct rlimit one = {1, 1};
        // setgid comes before setuid because, once root is given up, the group can no longer be
        // changed. RLIMIT_NPROC of 1 then leaves the new user unable to start another thread.
        if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &one) != 0) _exit(3);
        zenk_compressor* compressor = nullptr;
        // Asking for 8 threads must still create a context.
        if (zenk_compressor_create(&compressor, ZENK_PARSE_OPTIMAL, 8) != ZENK_OK) _exit(4);
        TDynArr packed(zenk_compress_bound(plain.size()));
        size_t used = 0, written = 0, total = 0;
        // All input in one update, into an output of the full bound.
        if (zenk_compressor_update(compressor, plain.data(), plain.size(), &used, packed.data(), packed.size(),
                                   &written) != ZENK_OK || used != plain.size())
            _exit(5);
        total = written;
        if (zenk_compressor_finish(compressor, packed.data() + total, packed.size() - total, &written) != ZENK_OK)
            _exit(6);
        packed.resize(total + written);
        // Each step has its own exit code (3 to 7, or 0 for identical bytes), so the parent's
        // status shows where the child stopped. _exit skips the atexit handlers and stdio
        // flushing, which belong to the parent.
        _exit(packed == expected ? 0 : 7);
    }
    int status = 0;
    // The parent needs a normal exit with status 0.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
