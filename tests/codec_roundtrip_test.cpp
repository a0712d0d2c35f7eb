// Every input comes back byte for byte, across the sizes where buffers and
// groups change (the window, the old 1 MiB buffers), and the packed array is
// always given room for the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "stream_tools.h"
#include "test_data.h"
#include "unpack_whole.h"
#include "zenk_stream.h"

namespace {

TEST(RoundTripTest, EveryShapeAndSize) {
    const size_t sizes[] = {0, 1, 2, 3, 7, 8, 9, 255, 256, 4095, 4096, 4097, 65537};
    for (const Shape shape : AllShapes()) {
        for (const size_t size : sizes) {
            SCOPED_TRACE(std::string(ShapeName(shape)) + " " + std::to_string(size));
            const TDynArr plain = Generate(shape, size, uint32_t(size) + 3);
            const TDynArr packed = PackWhole(plain);
            EXPECT_LE(packed.size(), size + (size + 7) / 8 + 4);
            EXPECT_EQ(UnpackWhole(packed), plain);
        }
    }
}

// The whole-buffer decoder grows whatever buffer it is given, also one
// smaller than the bytes a block copy may write past a match.
TEST(RoundTripTest, TheWholeDecoderGrowsAnyBuffer) {
    const TDynArr plain = Generate(Shape::Text, 20000, 5);
    const TDynArr packed = PackWhole(plain);
    for (const size_t start : {0, 1, 15, 64}) {
        SCOPED_TRACE(start);
        std::vector<uint8_t> buffer(start);
        const WholeDecode decoded = DecodeWhole(packed.data(), packed.size(), buffer, kNoPlainLimit);
        ASSERT_EQ(decoded.plainSize, plain.size());
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin()));
    }
}

TEST(RoundTripTest, PastTheOneMebibyteBuffers) {
    const size_t mebibyte = size_t(1) << 20;
    for (const Shape shape : {Shape::Noise, Shape::Text, Shape::Zeros, Shape::Sparse}) {
        for (const size_t size : {mebibyte - 1, mebibyte, mebibyte + 1, 3 * mebibyte + 17}) {
            SCOPED_TRACE(std::string(ShapeName(shape)) + " " + std::to_string(size));
            const TDynArr plain = Generate(shape, size, 11);
            const TDynArr packed = PackWhole(plain);
            EXPECT_LE(packed.size(), size + (size + 7) / 8 + 4);
            EXPECT_EQ(UnpackWhole(packed), plain);
        }
    }
}

// The caller may size the packed array to the input, as a file action does,
// or not at all: Compress grows it, and count is what was written.
TEST(RoundTripTest, CompressGrowsThePackedArray) {
    const TDynArr plain = Unrepeating(10000);
    for (const size_t given : {size_t(0), plain.size(), 2 * plain.size()}) {
        TDynArr packed(given, 0xEE);
        uint32_t count = 0;
        EXPECT_EQ(HS_LZSS().Compress(plain, packed, uint32_t(plain.size()), count), 0);
        EXPECT_EQ(count, plain.size() + (plain.size() + 7) / 8 + 3);
        ASSERT_GE(packed.size(), count);
        EXPECT_EQ(UnpackWhole(TDynArr(packed.begin(), packed.begin() + count)), plain);
    }
}

// Only the first `size` bytes of the plain array are packed.
TEST(RoundTripTest, CompressPacksOnlySizeBytes) {
    const TDynArr plain = Bytes("abcabcabcXYZ");
    TDynArr packed;
    uint32_t count = 0;
    HS_LZSS().Compress(plain, packed, 9, count);
    packed.resize(count);
    EXPECT_EQ(ToHex(packed), "40 28 E0 61 62 63 E0 3F 00");
}

// The result array is the work buffer: at least 1 MiB, of which only the
// first count bytes are the plain data.
TEST(RoundTripTest, DecompressReportsTheCountWithinTheWorkBuffer) {
    TDynArr result;
    uint32_t count = 99;
    EXPECT_EQ(HS_LZSS().Decompress(Hex("00 40 80 61 80 FF 00"), result, count), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_GE(result.size(), size_t(1) << 20);
    EXPECT_EQ(TDynArr(result.begin(), result.begin() + 4), Bytes("aaaa"));
}

// One object, operations in a row: each starts from a clean bit state.
TEST(RoundTripTest, ObjectsCanBeReused) {
    HS_LZSS codec;
    const TDynArr first = Generate(Shape::Text, 5000, 1);
    const TDynArr second = Generate(Shape::Text, 7000, 2);
    for (const TDynArr* plain : {&first, &second}) {
        TDynArr packed, result;
        uint32_t packedCount = 0, plainCount = 0;
        codec.Compress(*plain, packed, uint32_t(plain->size()), packedCount);
        packed.resize(packedCount);
        EXPECT_EQ(packed, PackWhole(*plain));
        codec.Decompress(packed, result, plainCount);
        ASSERT_EQ(plainCount, plain->size());
        EXPECT_TRUE(std::equal(plain->begin(), plain->end(), result.begin()));
    }
}

// The module state is per thread: codecs on two threads do not disturb each other.
TEST(RoundTripTest, ThreadsDoNotShareCodecState) {
    auto work = [](Shape shape, bool* ok) {
        const TDynArr plain = Generate(shape, 300000, 5);
        *ok = true;
        for (int round = 0; round < 3; ++round) *ok = *ok && UnpackWhole(PackWhole(plain)) == plain;
    };
    bool firstOk = false, secondOk = false;
    std::thread first(work, Shape::Text, &firstOk);
    std::thread second(work, Shape::Binary, &secondOk);
    first.join();
    second.join();
    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(secondOk);
}

}  // namespace
