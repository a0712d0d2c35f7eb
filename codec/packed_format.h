// The packed format: its description, and the constants and code tables that
// its writer, its reader and the optimal parse's cost model share.
//
// Plain data is a sequence of tokens: a literal (one byte) or a match (copy
// `length` bytes, 2 to 255, starting `distance` bytes back, 1 to 4096; the
// copy runs forward byte by byte, so it may overlap its own output).
//
// The byte stream is: code word 0 (two bytes), then groups of one flag byte
// and the bytes of up to eight tokens, then a trailing 0x00. Flag bits run
// from bit 7 down, 1 for a literal (its byte follows), 0 for a match or, at
// the first 0 after the last token, the end marker. A short last group has
// 0 bits after its tokens; when the last group is full (or there are no
// tokens) bit 7 of the trailing byte is that end flag.
//
// Matches are bit codes, a length code followed by a distance code, in one
// bit string carried by 16-bit code words (low byte first, read from bit 15
// down). After the last match comes the end pattern 0x01FF, then zero bits.
//
//   length 2         1                      distance 1..4      6 bits  d - 1
//   length 3..128    Elias gamma of L - 1   distance 5..8      7 bits  d + 3
//   length 129..255  0000000 + (L - 129)    distance 9..32     8 bits  d + 15
//                    in 7 bits              ...
//   end marker       0000000 1111111        distance 2049..4096 14 bits d + 12287
//
// (the distance widths carry no prefix; a reader tells them apart by the
// value of the next 15 bits).
//
// Code words are not stored as a block. A reader keeps a 16-bit look-ahead
// and fetches the next word from the byte stream, wherever it stands, only
// when a take needs more bits than it holds staged: a match takes its length
// code's width - 1 bits, then its distance code's width + 1. So word j
// (j >= 1) sits right after the flag byte and earlier token bytes at the
// match whose code carries the count of consumed code bits across
// 16 * (j - 1).
#pragma once

#include <array>
#include <bit>
#include <cstdint>

inline constexpr uint32_t kMinMatchLength = 2;
inline constexpr uint32_t kMaxMatchLength = 255;
inline constexpr uint32_t kMaxDistance = 4096;  // the greedy parse stops one short of it

// The bit string of code words ends with this 16-bit pattern, whose length
// part is the end marker: seven 0 bits, then seven 1 bits.
inline constexpr uint16_t kEndPattern = 0x01FF;

// One token of a parse: a literal when length is 1 (distance 0), otherwise
// a match of `length` bytes (2 to 255) starting `distance` bytes back. The
// stream writer also takes distance 0 with a greater length, as that many
// literals.
struct ParseStep {
    uint16_t length = 1;
    uint16_t distance = 0;
    friend bool operator==(const ParseStep&, const ParseStep&) = default;
};

// A flag byte and the bytes of its eight tokens: a literal's byte, or the up
// to two code words a match brings.
inline constexpr uint32_t kMaxGroupBytes = 1 + 8 * 4;

// Distance classes: the largest distance of each class, its code width, and
// the offset between the distance and its code value.
struct DistanceClass {
    uint16_t maxDistance;
    uint8_t width;
    int16_t offset;
};
inline constexpr DistanceClass kDistanceClasses[] = {
    {4, 6, -1},      {8, 7, 3},        {32, 8, 15},      {128, 9, 63},     {256, 10, 255},
    {512, 11, 767},  {1024, 12, 2047}, {2048, 13, 5119}, {4096, 14, 12287}};
static_assert(kDistanceClasses[8].maxDistance == kMaxDistance);

struct BitCode {
    uint32_t bits;
    uint32_t width;
};

// Lengths up to 128 are the Elias gamma code of length - 1; above, seven 0
// bits and length - 129 in seven bits (127 there is the end marker).
constexpr BitCode LengthCode(uint32_t length) {
    if (length > 128) return {length - 129, 14};
    const uint32_t value = length - 1;
    // value | 1 has the same width for values from 1 on, and is plainly not
    // 0, which spares the width its check for 0.
    return {value, 2 * uint32_t(std::bit_width(value | 1)) - 1};
}

// Every class ends at a power of two, so the bit width of distance - 1
// (0 to 12) tells the class without a comparison per class.
inline constexpr auto kDistanceClassByWidth = [] {
    std::array<DistanceClass, 13> table{};
    for (uint32_t width = 0; width < table.size(); ++width) {
        const uint32_t largest = 1u << width;  // the largest distance of this bit width
        for (const DistanceClass& cls : kDistanceClasses)
            if (largest <= cls.maxDistance) {
                table[width] = cls;
                break;
            }
    }
    return table;
}();
static_assert([] {
    for (const DistanceClass& cls : kDistanceClasses)
        if (!std::has_single_bit(uint32_t(cls.maxDistance))) return false;
    return true;
}());

// Distances 1 to kMaxDistance.
constexpr BitCode DistanceCode(uint32_t distance) {
    // The width of 2 * (distance - 1) + 1, one more than that of distance - 1,
    // needs no check for 0.
    const DistanceClass& cls = kDistanceClassByWidth[std::bit_width((distance - 1) * 2 + 1) - 1];
    return {uint32_t(int32_t(distance) + cls.offset), cls.width};
}

// The width of each length's code, by length: the one table of them, for the
// sums and costs that take many, in words as the sums and costs are.
inline constexpr auto kLengthCodeWidth = [] {
    std::array<uint32_t, kMaxMatchLength + 1> widths{};
    for (uint32_t length = kMinMatchLength; length <= kMaxMatchLength; ++length)
        widths[length] = LengthCode(length).width;
    return widths;
}();

// As DistanceCode(distance).width, without the code.
constexpr uint32_t DistanceCodeWidth(uint32_t distance) {
    return kDistanceClassByWidth[std::bit_width((distance - 1) * 2 + 1) - 1].width;
}

static_assert(LengthCode(2).width == 1 && LengthCode(3).width == 3 && LengthCode(128).width == 13 &&
              LengthCode(129).width == 14 && LengthCode(255).bits == 126);
static_assert(DistanceCode(1).width == 6 && DistanceCode(5).bits == 8 &&
              DistanceCode(4096).bits == 16383 && DistanceCode(4).width == 6 &&
              DistanceCode(2048).width == 13 && DistanceCode(2049).bits == 2049 + 12287);
static_assert(kLengthCodeWidth[2] == 1 && kLengthCodeWidth[129] == 14 && DistanceCodeWidth(1) == 6 &&
              DistanceCodeWidth(4) == 6 && DistanceCodeWidth(5) == 7 && DistanceCodeWidth(4096) == 14);
