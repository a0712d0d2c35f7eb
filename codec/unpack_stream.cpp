// The decoder (the format itself is described in packed_format.h).
//
// The loop keeps the reader in locals that the compiler can hold in registers
// (byte stores into the output could alias other state) and stores it back
// when it returns. CodeReader::window holds PeekWin, the reader's 16-bit
// look-ahead, in bits 63 to 48 and the untaken bits of the word read last
// (its staged bits, 15 - CodeReader::unstaged of them) right below, zeros
// beyond: a take shifts the window and refills a whole code word when the
// staged bits run short, exactly when the format's reader fetches one.
// Counting the bits the stage lacks, rather than those it holds, makes a
// take's new count and its fetches one sum: a word for each 16 of
// unstaged + n, and the rest unstaged.
//
// A group of eight tokens reads at most 1 + 8 * 4 bytes (a flag byte, then a
// literal byte or a match's two code words per token) and writes at most
// 8 * 255 bytes. When the input and the buffer hold that much beyond the
// current positions, and the size limit leaves room for it, the group runs
// without checks of either, and so do the groups after it while that holds
// (DecodeUncheckedGroups): the literals before each match go in one 8-byte
// copy, a match decodes from one table entry and one 4-byte load of the
// words it may fetch, its takes come from a table by the bit count they
// reach, and it copies in blocks that may run a few bytes past its end.
// Otherwise every byte is checked, in the order of a byte-at-a-time reader,
// so that the errors are the same on every path; the only error the groups
// without checks can meet, a distance before the start, they test as that
// reader does.
//
// The bytes handed to a stream are decoded where they are; only the last
// few, short of a group's reach, wait in a buffer of the stream's own for
// the next bytes.
//
// A stream decodes whole groups only: short of its final input it stops
// before a group whose bytes might not all be there yet, and goes on when
// they are. Its plain bytes go into a buffer that slides: when a group might
// not fit, the buffer hands its bytes to the sink and keeps the last 4096 as
// the history that matches refer to. A whole-buffer decode instead grows its
// buffer, which becomes the result.
#include "unpack_whole.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "memory_advice.h"
#include "packed_format.h"
#include "zenk_stream.h"

namespace {

// "1 byte", "2 bytes": a count as the messages say it.
std::string ByteCount(uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// The reader tells the distance classes apart by the 15 bits that follow the
// length code; every class boundary in that number is a multiple of 0x400,
// so its top five bits select the class.
constexpr auto kDistanceClassOf = [] {
    std::array<DistanceClass, 32> table{};
    uint32_t minDistance = 1;
    for (const DistanceClass& cls : kDistanceClasses) {
        const uint32_t shift = 15 - cls.width;
        const uint32_t lowP = uint32_t(int32_t(minDistance) + cls.offset) << shift;
        const uint32_t endP = uint32_t(int32_t(cls.maxDistance) + cls.offset + 1) << shift;
        for (uint32_t top = lowP >> 10; top < endP >> 10; ++top) table[top] = cls;
        minDistance = cls.maxDistance + 1u;
    }
    return table;
}();
static_assert(kDistanceClassOf[0].width == 6 && kDistanceClassOf[2].width == 7 &&
              kDistanceClassOf[3].width == 8 && kDistanceClassOf[31].width == 14);

// The width of kDistanceClassOf[top] without a memory load, for the decoder,
// whose next take waits for it: from 12 up, four values of `top` per width;
// below, two bits each of width - 6.
constexpr uint32_t DistanceWidthOf(uint32_t top) {
    constexpr uint32_t kLowWidths = 0b11'11'11'11'11'11'10'10'10'01'00'00;
    const uint32_t low = (kLowWidths >> (2 * (top & 15))) & 3;
    const uint32_t high = (top >> 2) + 1;
    return 6 + (top < 12 ? low : high);
}
static_assert([] {
    for (uint32_t top = 0; top < kDistanceClassOf.size(); ++top)
        if (DistanceWidthOf(top) != kDistanceClassOf[top].width) return false;
    return true;
}());

[[noreturn]] void ThrowTruncated() {
    throw MalformedStreamError("Packed data ends before its end marker");
}

struct CodeReader {
    const uint8_t* packed;
    size_t size;  // bytes of `packed` that may be read
    size_t pos;   // next byte of `packed`
    uint64_t window;
    uint32_t unstaged;  // 15 - the staged bits, below 16 between takes

    uint16_t PeekWin() const { return uint16_t(window >> 48); }
    uint16_t NextWord() const { return uint16_t(packed[pos] | packed[pos + 1] << 8); }
};

// Takes n bits (0 to 15), reading one new code word at the packed position
// when the staged bits run short.
inline void TakeBits(CodeReader& reader, unsigned n) {
    if (reader.unstaged + n > 15) {
        if (reader.size - reader.pos < 2) ThrowTruncated();
        reader.window |= uint64_t(reader.NextWord()) << (17 + reader.unstaged);
        reader.pos += 2;
        reader.unstaged -= 16;
    }
    reader.window <<= n;
    reader.unstaged += n;
}

// A match's two takes, the length take and the distance take, follow each
// other with no byte read in between, so the words they may fetch are the
// next four bytes: with four bytes left, a match decodes from one window
// extended by those two words, and its takes then fetch as many of them as
// bring the staged bits to its code bits or more. The two words, the first
// high:
inline uint32_t TwoWordsAt(const uint8_t* next) {
    uint32_t bytes;  // next[0] to next[3], next[3] highest
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(&bytes, next, 4);
    else
        bytes = uint32_t(next[0] | next[1] << 8 | next[2] << 16) | uint32_t(next[3]) << 24;
    return std::rotl(bytes, 16);
}

// The length of the match whose code PeekWin starts with, and the bits its
// length take consumes; length 0 for the end marker.
inline uint32_t LengthOf(uint16_t peekWin, unsigned& take) {
    if (peekWin >= 0x0200) {
        const unsigned leadingZeros = unsigned(std::countl_zero(peekWin));  // 0 to 6
        take = 2 * leadingZeros;
        return (peekWin >> (15 - 2 * leadingZeros)) + 1u;
    }
    const uint32_t value = (peekWin >> 2) & 0x7F;
    take = 13;
    return value == 0x7F ? 0 : value + 129;
}

// The distance whose code PeekWin holds after the length take, and the bits
// the distance take consumes. Bit 15 is the length code's last bit; the 15
// bits below it select the distance class.
inline uint32_t DistanceOf(uint16_t peekWin, unsigned& take) {
    const uint32_t bits = peekWin & 0x7FFFu;
    const uint32_t top = bits >> 10;
    const uint32_t width = DistanceWidthOf(top);
    take = width + 1;
    return (bits >> (15 - width)) - uint32_t(kDistanceClassOf[top].offset);
}

// A match whose length code is 7 bits or shorter (lengths 2 to 16) has its
// length and its distance class in the top 12 bits of PeekWin, so one entry
// of this table gives all that its decoding waits for: the code bits the two
// takes consume together, the length, and the bias that turns the match's
// code bits, read as one number, into its distance (the length code's value
// shifted past the distance code, plus the class's offset). Each field has
// bytes of its own, so that the decoder loads it as it is, with no shifts
// and masks to take it out of a packed word; `shift` is 64 - codeBits, the
// right shift that brings those bits down from the top of a 64-bit window.
// codeBits 0 stands for every other code (the longer lengths and the end
// marker), which LengthOf and DistanceOf decode.
struct ShortMatchCode {
    uint32_t bias;
    uint8_t codeBits;
    uint8_t shift;
    uint8_t length;
};
constexpr uint32_t kShortCodeBits = 12;
constexpr auto kShortMatchCodes = [] {
    std::array<ShortMatchCode, size_t(1) << kShortCodeBits> table{};
    for (uint32_t top = 0; top < table.size(); ++top) {
        const uint16_t peekWin = uint16_t(top << (16 - kShortCodeBits));
        if (peekWin < 0x0200) continue;
        const uint32_t lengthWidth = 2 * uint32_t(std::countl_zero(peekWin)) + 1;
        if (lengthWidth + 5 > kShortCodeBits) continue;
        const uint32_t lengthValue = top >> (kShortCodeBits - lengthWidth);
        const DistanceClass cls =
            kDistanceClassOf[(top >> (kShortCodeBits - lengthWidth - 5)) & 31];
        const uint32_t codeBits = lengthWidth + cls.width;
        table[top] = {(lengthValue << cls.width) + uint32_t(cls.offset), uint8_t(codeBits),
                      uint8_t(64 - codeBits), uint8_t(lengthValue + 1)};
    }
    return table;
}();
static_assert([] {
    // Every short length, with the first and the last distance of each class
    // (whose distances differ only in their code's value), decodes back from
    // the codes that LengthCode and DistanceCode give.
    std::array<uint32_t, 2 * std::size(kDistanceClasses)> distances{};
    uint32_t minDistance = 1;
    for (size_t k = 0; k < std::size(kDistanceClasses); ++k) {
        distances[2 * k] = minDistance;
        distances[2 * k + 1] = kDistanceClasses[k].maxDistance;
        minDistance = kDistanceClasses[k].maxDistance + 1u;
    }
    for (uint32_t length = kMinMatchLength; length <= 16; ++length) {
        for (const uint32_t distance : distances) {
            const BitCode lengthCode = LengthCode(length);
            const BitCode distanceCode = DistanceCode(distance);
            const uint32_t n = lengthCode.width + distanceCode.width;
            const uint32_t bits = lengthCode.bits << distanceCode.width | distanceCode.bits;
            for (const uint32_t after : {0u, ~0u}) {  // the bits that follow
                const uint32_t top = (bits << (32 - n) | after >> n) >> (32 - kShortCodeBits);
                const ShortMatchCode& code = kShortMatchCodes[top];
                if (code.codeBits != n || code.shift != 64 - n || code.length != length ||
                    bits - code.bias != distance)
                    return false;
            }
        }
    }
    return kShortMatchCodes[0].codeBits == 0 &&
           kShortMatchCodes[uint32_t(kEndPattern) >> 4].codeBits == 0 &&
           kShortMatchCodes[0x080].codeBits == 0;  // 000010000...: length 17
}());

[[noreturn]] void ThrowBeforeStart(uint32_t distance, uint64_t plainPos) {
    throw MalformedStreamError("Packed data refers to " + ByteCount(distance) + " back at plain offset " +
                               std::to_string(plainPos) + ", before the start of the data");
}

constexpr uint32_t kCopySlack = 16;  // bytes a block copy may write past a match

// For distances 2 to 7, the smallest multiple of the distance that is 8 or
// more.
constexpr std::array<uint8_t, 8> kBlockPeriod = {0, 0, 8, 9, 8, 10, 12, 14};

// Copies a match as the format's byte-by-byte forward copy would, writing up
// to kCopySlack bytes past its end.
inline void CopyMatchInBlocks(uint8_t* out, uint32_t distance, uint32_t length) {
    const uint8_t* from = out - distance;
    if (distance >= 16) {
        // Every block reads bytes written before it. One block covers most
        // matches.
        std::memcpy(out, from, 16);
        if (length > 16) [[unlikely]]
            for (uint32_t k = 16; k < length; k += 16) std::memcpy(out + k, from + k, 16);
    } else if (distance >= 8) {
        for (uint32_t k = 0; k < length; k += 8) std::memcpy(out + k, from + k, 8);
    } else if (distance == 1) {
        const uint64_t repeated = *from * uint64_t(0x0101010101010101);
        for (uint32_t k = 0; k < length; k += 8) std::memcpy(out + k, &repeated, 8);
    } else {
        // The first 8 bytes one at a time, then blocks from as far back as
        // the smallest multiple of the distance that is 8 or more: the
        // bytes repeat with that period too, and it reaches back no further
        // than the distance itself (at most 6 bytes before `out`).
        for (uint32_t k = 0; k < 8; ++k) out[k] = from[k];
        const uint32_t period = kBlockPeriod[distance];
        for (uint32_t k = 8; k < length; k += 8) std::memcpy(out + k, out + k - period, 8);
    }
}

// Copies a match exactly, writing nothing past its end.
inline void CopyMatch(uint8_t* out, uint32_t distance, uint32_t length) {
    const uint8_t* from = out - distance;
    if (distance >= length) {
        std::memcpy(out, from, length);
    } else {
        for (uint32_t k = 0; k < length; ++k) out[k] = from[k];
    }
}

// A group's flags, inverted so that a literal is 0 and in reverse order so
// that the next token's bit is bit 0 (counting trailing zeros, with BMI1 one
// instruction, gives a run of literals), with a 1 above them that marks the
// group's end.
constexpr uint32_t kGroupEnd = 1;
constexpr auto kGroupTokens = [] {
    std::array<uint16_t, 256> table{};
    for (uint32_t flags = 0; flags < table.size(); ++flags) {
        uint32_t tokens = kGroupEnd;
        for (uint32_t bit = 0; bit < 8; ++bit) tokens = tokens << 1 | ((flags >> bit & 1) ^ 1);
        table[flags] = uint16_t(tokens);
    }
    return table;
}();
static_assert(kGroupTokens[0x80] == 0x1FE && kGroupTokens[0x01] == 0x17F);

// Met inside a group, the end marker leaves the trailing byte still to come;
// met at bit 7, its flag byte was that byte. The reader never looks at the
// trailing byte: where the input ends right before it, the stream is
// complete without it; where bytes follow, it is the first of them, as every
// writer puts it there. `tokens` is the group after the end flag's shift.
inline bool EndsInsideGroup(uint32_t tokens) { return tokens < 0x80; }

constexpr size_t kGroupInput = kMaxGroupBytes + 8;  // and the reach of an 8-byte literal copy
constexpr uint64_t kGroupOutput = 8 * uint64_t(kMaxMatchLength);
constexpr uint32_t kHistory = kMaxDistance;

// Where the output may go in the buffer as it stands.
struct OutputRoom {
    uint8_t* out;
    uint64_t outEnd;   // the result may reach this
    uint64_t fastEnd;  // a group without checks may start below this
};

// The buffer the plain bytes are decoded into, and what happens when it is
// full: with a sink it doubles up to `slideSize` (so that a short stream
// takes little memory) and then hands its bytes on and slides, keeping
// kHistory; without one it grows, up to the limit.
class PlainOutput {
public:
    PlainOutput(std::vector<uint8_t>& buffer, StreamSink* sink, uint64_t limit, size_t slideSize = 0)
        : buffer_(buffer), sink_(sink), limit_(limit), slideSize_(slideSize) {}

    uint64_t pos = 0;  // next plain byte, in the buffer

    uint64_t Base() const { return base_; }
    uint64_t PlainSize() const { return base_ + pos; }

    OutputRoom Room() const {
        const uint64_t size = buffer_.size();
        const uint64_t limitEnd = limit_ - base_;
        const uint64_t fastEnd = std::min(size > kCopySlack ? size - kCopySlack : 0, limitEnd);
        return {buffer_.data(), std::min(size, limitEnd),
                fastEnd > kGroupOutput ? fastEnd - kGroupOutput : 0};
    }

    // Between groups: a sliding buffer makes room for a group without checks.
    uint64_t BeforeGroup(uint64_t plainPos) {
        if (sink_ == nullptr || plainPos + kGroupOutput + kCopySlack <= buffer_.size())
            return plainPos;
        return SlideOrGrow(plainPos, kGroupOutput + kCopySlack);
    }

    // Makes room for `needed` bytes at `plainPos`; returns the new position.
    // The reader's place in the packed bytes guides a growing buffer. (The
    // reader goes by value: a reader whose address escaped would live in
    // memory, where every byte stored into the output might change it.)
    uint64_t MakeRoom(uint64_t plainPos, uint64_t needed, size_t packedPos, size_t packedSize) {
        if (base_ + plainPos + needed > limit_)
            throw SizeLimitError("Unpacked data would exceed the size limit of " + ByteCount(limit_));
        if (plainPos + needed <= buffer_.size()) return plainPos;
        if (sink_ != nullptr) return SlideOrGrow(plainPos, needed);
        Grow(plainPos + needed, packedPos, packedSize, plainPos);
        return plainPos;
    }

    // Hands the bytes decoded so far to the sink.
    void Flush() {
        if (sink_ == nullptr || pos == flushed_) return;
        sink_->Write(buffer_.data() + flushed_, size_t(pos - flushed_));
        flushed_ = pos;
    }

private:
    // The buffer's capacity is slideSize from the start, so that it grows
    // in place, touched only as far as the stream reaches.
    uint64_t SlideOrGrow(uint64_t plainPos, uint64_t needed) {
        if (buffer_.size() >= slideSize_) return Slide(plainPos);
        buffer_.resize(std::min<size_t>(slideSize_, std::max<size_t>(2 * buffer_.size(), size_t(plainPos + needed))));
        return plainPos;
    }

    uint64_t Slide(uint64_t plainPos) {
        pos = plainPos;
        Flush();
        const uint64_t keep = std::min<uint64_t>(plainPos, kHistory);
        std::memmove(buffer_.data(), buffer_.data() + plainPos - keep, size_t(keep));
        base_ += plainPos - keep;
        flushed_ = keep;
        pos = keep;
        return keep;
    }

    // Doubles the buffer so that a long result costs linear time, never past
    // the limit.
    //
    // Each doubling would copy the buffer into fresh memory, so that a result
    // touches twice its size. The capacity is therefore reserved ahead for
    // the plain size that the stream read so far suggests: the buffer then
    // grows in place, and capacity it never reaches costs address space only
    // (at most 32 times the size, against a wild guess from the first bytes).
    // A guess too small just means one more move; one that cannot be had is
    // dropped.
    void Grow(uint64_t needed, size_t packedPos, size_t packedSize, uint64_t plainPos) {
        const double guess =
            1.5 * double(plainPos) * double(packedSize) / double(std::max<size_t>(packedPos, 1));
        const uint64_t expected = guess < double(limit_) ? uint64_t(guess) : limit_;
        const uint64_t size = std::clamp<uint64_t>(uint64_t(buffer_.size()) * 2, needed, limit_);
        const uint64_t ahead = std::min<uint64_t>({expected, 32 * size, limit_});
        if (size > buffer_.capacity() && ahead > size) {
            try {
                buffer_.reserve(size_t(ahead));
                AdviseHugePages(buffer_.data(), buffer_.capacity());
            } catch (const std::bad_alloc&) {
            }
        }
        buffer_.resize(size_t(size));
    }

    std::vector<uint8_t>& buffer_;
    StreamSink* const sink_;
    const uint64_t limit_;
    const size_t slideSize_;
    uint64_t base_ = 0;     // plain offset of buffer_[0]
    uint64_t flushed_ = 0;  // bytes below this went to the sink
};

// A step of the groups without checks, from the tokens of a group still to
// come (as kGroupTokens gives them): the literals before its next match,
// and the tokens after that match, 0 where no match follows them (the
// group's end). Two loads in place of a count of trailing zeros and two
// shifts.
struct TokenSteps {
    std::array<uint8_t, 2 * 256> literals;
    std::array<uint8_t, 2 * 256> after;
};
constexpr auto kTokenSteps = [] {
    TokenSteps steps{};
    for (uint32_t tokens = 1; tokens < steps.literals.size(); ++tokens) {
        const uint32_t literals = uint32_t(std::countr_zero(tokens));
        const uint32_t rest = tokens >> literals;
        steps.literals[tokens] = uint8_t(literals);
        steps.after[tokens] = uint8_t(rest == kGroupEnd ? 0 : rest >> 1);
    }
    return steps;
}();
static_assert(kTokenSteps.literals[kGroupTokens[0xFF]] == 8 && kTokenSteps.after[kGroupTokens[0xFF]] == 0 &&
              kTokenSteps.literals[kGroupTokens[0x7F]] == 0 && kTokenSteps.after[kGroupTokens[0x7F]] == 0x80);

// What a match's takes do to the reader, by `taken`, the unstaged count
// before them plus the code bits they consume (at most 15 + 28): the bytes
// of the words they fetch, the unstaged count after them, and the mask of
// the window's bits that are staged after them (the look-ahead and the
// staged bits; below them are bits of words not fetched).
struct Takes {
    std::array<uint64_t, 48> kept;
    std::array<uint8_t, 48> fetchedBytes;
    std::array<uint8_t, 48> unstaged;
};
constexpr auto kTakes = [] {
    Takes takes{};
    for (uint32_t taken = 0; taken < takes.kept.size(); ++taken) {
        takes.fetchedBytes[taken] = uint8_t(2 * (taken / 16));
        takes.unstaged[taken] = uint8_t(taken % 16);
        takes.kept[taken] = ~uint64_t(0) << 33 << (taken % 16);
    }
    return takes;
}();
static_assert(15 + 13 + 15 < kTakes.kept.size(), "the unstaged bits and the longest code's takes");

// The tables of the groups without checks in one object, whose address one
// register holds for all.
struct UncheckedTables {
    std::array<ShortMatchCode, size_t(1) << kShortCodeBits> shortMatchCodes;
    TokenSteps tokenSteps;
    Takes takes;
};
constexpr UncheckedTables kUncheckedTables = {kShortMatchCodes, kTokenSteps, kTakes};

// Where DecodeUncheckedGroups stopped: the output position, and whether at
// the end marker (returned in two registers).
struct UncheckedEnd {
    uint64_t plainPos;
    bool ended;
};

// Decodes groups without checks of the input or the output, from the group
// whose flag byte gave `tokens`, while the next group too has all its bytes
// (kGroupInput after its flag byte) and its room (plainPos below
// room.fastEnd); stops at the end marker or before a group that needs
// checks. Its reader lives in locals of its own, which it stores back when
// it returns. Kept out of line and handed nothing it must write through but
// the reader: inlined, or with more to write back, the loop shares the
// registers with its caller's state, and the window and the lengths go to
// memory (7 and 3 % more instructions).
[[gnu::noinline]] UncheckedEnd DecodeUncheckedGroups(CodeReader& reader, const OutputRoom& room,
                                                     uint64_t plainPos, uint32_t tokens, uint64_t base) {
    const uint8_t* in = reader.packed + reader.pos;
    const uint8_t* const inFastEnd = reader.packed + (reader.size - kGroupInput);
    uint64_t window = reader.window;
    uint32_t unstaged = reader.unstaged;
    uint8_t* const out = room.out;
    uint64_t pos = plainPos;
    bool ended = false;
    const UncheckedTables& tables = kUncheckedTables;
    for (;;) {
        const uint32_t literals = tables.tokenSteps.literals[tokens];
        std::memcpy(out + pos, in, 8);
        in += literals;
        pos += literals;
        tokens = tables.tokenSteps.after[tokens];
        if (tokens == 0) {
            if (in >= inFastEnd || pos >= room.fastEnd) break;
            tokens = kGroupTokens[*in++];
            continue;
        }

        const ShortMatchCode& code = tables.shortMatchCodes[window >> (64 - kShortCodeBits)];
        const uint64_t extended = window | uint64_t(TwoWordsAt(in)) << (1 + unstaged);
        uint32_t codeBits;
        uint32_t length;
        uint32_t distance;
        // The longer codes are told apart by the entry alone, before any
        // take. Sending them on with the near distances instead (an entry
        // whose distance comes out below 16) spares a short match one test,
        // but a longer match then waits for a distance and a take it does
        // not use: in 64 KiB of binaries, rich in long matches, that was 4 %
        // more instructions and a tenth more time.
        if (code.codeBits != 0) {
            codeBits = code.codeBits;
            length = code.length;
            distance = uint32_t(extended >> code.shift) - code.bias;
        } else {
            unsigned lengthTake;
            length = LengthOf(uint16_t(window >> 48), lengthTake);
            if (length == 0) {
                in += EndsInsideGroup(tokens);  // the trailing byte
                ended = true;
                break;
            }
            unsigned distanceTake;
            distance = DistanceOf(uint16_t(extended << lengthTake >> 48), distanceTake);
            codeBits = lengthTake + distanceTake;
        }
        // The takes fetch as many words as bring the staged bits to
        // codeBits or more.
        const uint32_t taken = unstaged + codeBits;
        in += tables.takes.fetchedBytes[taken];
        unstaged = tables.takes.unstaged[taken];
        window = (extended << codeBits) & tables.takes.kept[taken];
        if (distance > pos) ThrowBeforeStart(distance, base + pos);
        CopyMatchInBlocks(out + pos, distance, length);
        pos += length;
    }
    reader.pos = size_t(in - reader.packed);
    reader.window = window;
    reader.unstaged = unstaged;
    return {pos, ended};
}

// Decodes the tokens from `state`, after word 0, up to the end marker, and
// returns true; or, short of the final input, returns false before a group
// whose bytes might not all be there. The reader works on a local copy of
// the state, which it writes back when it returns.
bool DecodeTokens(CodeReader& state, PlainOutput& output, bool final) {
    CodeReader reader = state;
    uint64_t plainPos = output.pos;
    OutputRoom room = output.Room();
    for (;;) {
        if (!final && reader.size - reader.pos < kGroupInput) {
            state = reader;
            output.pos = plainPos;
            return false;
        }
        if (plainPos >= room.fastEnd) {
            plainPos = output.BeforeGroup(plainPos);
            room = output.Room();
        }
        if (reader.pos >= reader.size) ThrowTruncated();
        uint32_t tokens = kGroupTokens[reader.packed[reader.pos++]];

        if (reader.size - reader.pos >= kGroupInput && plainPos < room.fastEnd) {
            const UncheckedEnd end = DecodeUncheckedGroups(reader, room, plainPos, tokens, output.Base());
            plainPos = end.plainPos;
            if (end.ended) {
                state = reader;
                output.pos = plainPos;
                return true;
            }
            continue;
        }

        for (;;) {
            for (uint32_t literals = uint32_t(std::countr_zero(tokens)); literals > 0; --literals) {
                if (reader.pos >= reader.size) ThrowTruncated();
                if (plainPos + 1 > room.outEnd) {
                    plainPos = output.MakeRoom(plainPos, 1, reader.pos, reader.size);
                    room = output.Room();
                }
                room.out[plainPos++] = reader.packed[reader.pos++];
                tokens >>= 1;
            }
            if (tokens == kGroupEnd) break;
            tokens >>= 1;

            unsigned lengthTake;
            const uint32_t length = LengthOf(reader.PeekWin(), lengthTake);
            if (length == 0) {
                // Short of the final input a group starts only with all its
                // bytes there, so a missing trailing byte is the input's end.
                if (EndsInsideGroup(tokens) && reader.pos < reader.size) ++reader.pos;
                state = reader;
                output.pos = plainPos;
                return true;
            }
            TakeBits(reader, lengthTake);
            unsigned distanceTake;
            const uint32_t distance = DistanceOf(reader.PeekWin(), distanceTake);
            TakeBits(reader, distanceTake);
            if (distance > plainPos) ThrowBeforeStart(distance, output.Base() + plainPos);
            if (plainPos + length > room.outEnd) {
                plainPos = output.MakeRoom(plainPos, length, reader.pos, reader.size);
                room = output.Room();
            }
            CopyMatch(room.out + plainPos, distance, length);
            plainPos += length;
        }
    }
}

// Whether the tokens from `reader` reach the end marker, and its trailing
// byte where it has one, within the bytes there: the steps of the careful
// path above, without output, stopping where a byte is missing. A cheap
// look before a decode that would have to throw at the missing byte.
bool ReachesEndMarker(CodeReader reader) {
    for (;;) {
        if (reader.pos >= reader.size) return false;
        uint32_t tokens = kGroupTokens[reader.packed[reader.pos++]];
        for (;;) {
            const uint32_t literals = uint32_t(std::countr_zero(tokens));
            if (reader.size - reader.pos < literals) return false;
            reader.pos += literals;
            tokens >>= literals;
            if (tokens == kGroupEnd) break;
            tokens >>= 1;
            unsigned lengthTake;
            if (LengthOf(reader.PeekWin(), lengthTake) == 0)
                return !EndsInsideGroup(tokens) || reader.pos < reader.size;
            if (reader.unstaged + lengthTake > 15 && reader.size - reader.pos < 2) return false;
            TakeBits(reader, lengthTake);
            unsigned distanceTake;
            DistanceOf(reader.PeekWin(), distanceTake);
            if (reader.unstaged + distanceTake > 15 && reader.size - reader.pos < 2) return false;
            TakeBits(reader, distanceTake);
        }
    }
}

// Word 0 is in the look-ahead before the first flag byte.
CodeReader StartReader(const uint8_t* packed, size_t size) {
    if (size < 2) ThrowTruncated();
    CodeReader reader{packed, size, 0, 0, 15};
    reader.window = uint64_t(reader.NextWord()) << 48;
    reader.pos = 2;
    return reader;
}

}  // namespace

WholeDecode DecodeWhole(const uint8_t* packed, size_t size, std::vector<uint8_t>& buffer,
                        uint64_t limit) {
    CodeReader reader = StartReader(packed, size);
    PlainOutput output(buffer, nullptr, limit);
    DecodeTokens(reader, output, true);
    const uint32_t staged = uint32_t(reader.window >> (33 + reader.unstaged));
    return {output.PlainSize(), reader.pos, reader.PeekWin(), uint16_t(staged),
            uint8_t(15 - reader.unstaged)};
}

// ---------------------------------------------------------------------------

class UnpackStream::Unpacker {
public:
    Unpacker(StreamSink& sink, uint64_t limit, size_t bufferSize)
        : output_(plain_, &sink, limit, std::max<size_t>(bufferSize, kMinBuffer)),
          in_(std::make_unique_for_overwrite<uint8_t[]>(kInputSize)), limit_(limit) {
        // Reserved whole (address space only): reserving it once the stream
        // outgrew the first size made a decompress of 16 MiB about a tenth
        // slower.
        plain_.reserve(std::max<size_t>(bufferSize, kMinBuffer));
        plain_.resize(kMinBuffer);
    }

    // Returns how many of the bytes it took in: all of them, unless the
    // stream ended before the last.
    size_t Write(const uint8_t* data, size_t size) {
        given_ += size;
        const size_t given = size;
        while (size > 0 && !ended_) {
            if (inLen_ == 0 && started_ && size > kGroupInput) {
                // Decoded where they are; only the last bytes, short of a
                // group's reach, wait in in_ for more.
                const size_t used = DecodeFrom(data, size, false);
                data += used;
                size -= used;
                continue;
            }
            // Bytes that wait get no more than a group's reach added, which
            // takes the decoder past them; what it leaves of those added
            // goes back to the caller's bytes.
            const size_t count = std::min(size, kGroupInput);
            std::memcpy(in_.get() + inLen_, data, count);
            inLen_ += count;
            data += count;
            size -= count;
            Decode(false);
            if (!ended_ && inLen_ < count) {
                data -= inLen_;
                size += inLen_;
                inLen_ = 0;
            }
        }
        output_.Flush();
        return given - size;
    }

    void Finish() {
        if (!ended_) Decode(true);
        output_.Flush();
    }

    // The bytes waiting for more are decoded as the last ones, first into a
    // copy of the history, so that nothing reaches the sink unless the end
    // marker is there: decoding reads the same bits, in the same order,
    // however many bytes follow, so the copy runs as the stream will.
    bool TryEnd() {
        if (ended_ || !started_ || inLen_ == 0 || given_ == triedAt_) return ended_;
        triedAt_ = given_;
        if (!ReachesEndMarker(CodeReader{in_.get(), inLen_, 0, window_, unstaged_})) return false;
        const uint64_t keep = std::min<uint64_t>(output_.pos, kHistory);
        trial_.resize(size_t(keep) + kMinBuffer);
        std::memcpy(trial_.data(), plain_.data() + (output_.pos - keep), size_t(keep));
        PlainOutput trialOutput(trial_, nullptr, keep + (limit_ - output_.PlainSize()));
        trialOutput.pos = keep;
        CodeReader reader{in_.get(), inLen_, 0, window_, unstaged_};
        try {
            if (!DecodeTokens(reader, trialOutput, true)) return false;
        } catch (const CodecError&) {
            return false;  // the bytes to come decide
        }
        Decode(true);
        output_.Flush();
        return ended_;
    }

    bool Ended() const { return ended_; }
    uint64_t PlainSize() const { return output_.PlainSize(); }
    uint64_t PackedSize() const { return consumed_; }
    uint64_t BytesGiven() const { return given_; }

    // Once Ended, the bytes taken in after the stream's end that it kept.
    const uint8_t* Kept() const { return in_.get(); }
    size_t KeptSize() const { return inLen_; }

private:
    static constexpr size_t kMinBuffer = kHistory + 2 * kGroupOutput + kCopySlack;
    // Bytes short of a group's reach, and as many added.
    static constexpr size_t kInputSize = 2 * kGroupInput;

    // Decodes what the bytes waiting in in_ allow and keeps the rest.
    void Decode(bool final) {
        if (!started_) {
            if (inLen_ < 2 && !final) return;
            const CodeReader reader = StartReader(in_.get(), inLen_);
            window_ = reader.window;
            unstaged_ = reader.unstaged;
            consumed_ += reader.pos;
            started_ = true;
            std::memmove(in_.get(), in_.get() + reader.pos, inLen_ - reader.pos);
            inLen_ -= reader.pos;
        }
        const size_t used = DecodeFrom(in_.get(), inLen_, final);
        std::memmove(in_.get(), in_.get() + used, inLen_ - used);
        inLen_ -= used;
    }

    // Decodes what the `size` bytes at `packed` allow, after word 0; returns
    // how many it used.
    size_t DecodeFrom(const uint8_t* packed, size_t size, bool final) {
        CodeReader reader{packed, size, 0, window_, unstaged_};
        ended_ = DecodeTokens(reader, output_, final);
        window_ = reader.window;
        unstaged_ = reader.unstaged;
        consumed_ += reader.pos;
        return reader.pos;
    }

    std::vector<uint8_t> plain_;
    PlainOutput output_;
    // Packed bytes not yet decoded, from in_[0]; left uninitialised, as only
    // the inLen_ bytes given are read.
    std::unique_ptr<uint8_t[]> in_;
    size_t inLen_ = 0;
    uint64_t consumed_ = 0;
    uint64_t given_ = 0;
    bool started_ = false;
    bool ended_ = false;
    uint64_t window_ = 0;
    uint32_t unstaged_ = 15;
    const uint64_t limit_;
    uint64_t triedAt_ = 0;  // BytesGiven at the last TryEnd
    std::vector<uint8_t> trial_;  // TryEnd's copy of the history
};

UnpackStream::UnpackStream(StreamSink& sink, uint64_t plainLimit, size_t bufferSize)
    : unpacker_(std::make_unique<Unpacker>(sink, plainLimit, bufferSize)) {}

UnpackStream::~UnpackStream() = default;

void UnpackStream::Write(const uint8_t* data, size_t size) { unpacker_->Write(data, size); }
void UnpackStream::Finish() { unpacker_->Finish(); }
bool UnpackStream::TryEnd() { return unpacker_->TryEnd(); }
bool UnpackStream::Ended() const { return unpacker_->Ended(); }
uint64_t UnpackStream::PlainSize() const { return unpacker_->PlainSize(); }
uint64_t UnpackStream::PackedSize() const { return unpacker_->PackedSize(); }
uint64_t UnpackStream::BytesGiven() const { return unpacker_->BytesGiven(); }

// ---------------------------------------------------------------------------

// The reader of joined streams feeds one Unpacker per stream. The bytes after
// the last complete stream ("after" below) go to the next stream's Unpacker
// as they come; they stay the tail until it ends. Zero bytes can start a
// stream (word 0 may have a zero low byte) but never make one, so only their
// whole run to the input's end is padding.
class UnpackStreams::Reader {
public:
    Reader(StreamSink& sink, HeldStreamSink* held, size_t bufferSize)
        : sink_(sink), held_(held), bufferSize_(bufferSize) {}

    void Write(const uint8_t* data, size_t size) {
        given_ += size;
        TakeAfter(data, size);
    }

    void Finish() {
        if (streams_ == 0 && !stream_) Start();  // an empty input is a cut first stream
        while (stream_) {
            try {
                stream_->Finish();
            } catch (const MalformedStreamError& error) {
                if (streams_ == 0) throw;
                Fail(error);
                break;
            }
            std::vector<uint8_t> rest = Complete({});
            TakeAfter(rest.data(), rest.size());
        }
        if (after_ == 0) return;
        if (held_ != nullptr) held_->Discard();
        if (afterAllZero_)
            padding_ = after_;
        else
            tail_ = after_;
    }

    uint64_t streams_ = 0;
    uint64_t plain_ = 0;
    uint64_t packed_ = 0;
    uint64_t padding_ = 0;
    uint64_t tail_ = 0;
    uint64_t given_ = 0;
    std::string failure_;  // why the tail is no stream, once one broke

private:
    // The next bytes after the last complete stream.
    void TakeAfter(const uint8_t* data, size_t size) {
        while (size > 0) {
            after_ += size;
            if (afterAllZero_) afterAllZero_ = std::all_of(data, data + size, [](uint8_t b) { return b == 0; });
            if (broken_) return;
            if (!stream_) Start();
            size_t taken;
            try {
                taken = stream_->Write(data, size);
            } catch (const MalformedStreamError& error) {
                if (streams_ == 0) throw;
                Fail(error);
                return;
            }
            if (!stream_->Ended()) return;
            // The bytes after the stream that ended were counted as after
            // the one before it; the loop counts them again, after this one.
            std::vector<uint8_t> rest = Complete({data + taken, size - taken});
            held_rest_.swap(rest);
            data = held_rest_.data();
            size = held_rest_.size();
        }
    }

    void Start() {
        StreamSink& to = streams_ == 0 || held_ == nullptr ? sink_ : *held_;
        stream_ = std::make_unique<UnpackStream::Unpacker>(to, kNoPlainLimit, bufferSize_);
    }

    // The current stream ended: its bytes join the output. Returns the bytes
    // after it, those it kept and then `notTaken`.
    std::vector<uint8_t> Complete(std::pair<const uint8_t*, size_t> notTaken) {
        std::vector<uint8_t> rest(stream_->Kept(), stream_->Kept() + stream_->KeptSize());
        rest.insert(rest.end(), notTaken.first, notTaken.first + notTaken.second);
        if (streams_ > 0 && held_ != nullptr) {
            held_->ReplayInto(sink_);
            held_->Discard();
        }
        ++streams_;
        plain_ += stream_->PlainSize();
        packed_ += stream_->PackedSize();
        stream_.reset();
        after_ = 0;
        afterAllZero_ = true;
        return rest;
    }

    void Fail(const MalformedStreamError& error) {
        std::string reason = error.what();
        const std::string prefix = "Packed data ";
        failure_ = reason.starts_with(prefix) ? "it " + reason.substr(prefix.size()) : reason;
        broken_ = true;
        stream_.reset();
    }

    StreamSink& sink_;
    HeldStreamSink* const held_;
    const size_t bufferSize_;
    std::unique_ptr<UnpackStream::Unpacker> stream_;  // the stream being read
    uint64_t after_ = 0;        // bytes given after the last complete stream
    bool afterAllZero_ = true;  // and all of them are zero
    bool broken_ = false;       // those bytes are no stream
    std::vector<uint8_t> held_rest_;
};

UnpackStreams::UnpackStreams(StreamSink& sink, HeldStreamSink* held, size_t bufferSize)
    : reader_(std::make_unique<Reader>(sink, held, bufferSize)) {}

UnpackStreams::~UnpackStreams() = default;

void UnpackStreams::Write(const uint8_t* data, size_t size) { reader_->Write(data, size); }
void UnpackStreams::Finish() { reader_->Finish(); }
uint64_t UnpackStreams::Streams() const { return reader_->streams_; }
uint64_t UnpackStreams::PlainSize() const { return reader_->plain_; }
uint64_t UnpackStreams::PackedSize() const { return reader_->packed_; }
uint64_t UnpackStreams::PaddingSize() const { return reader_->padding_; }
uint64_t UnpackStreams::TailSize() const { return reader_->tail_; }
uint64_t UnpackStreams::BytesGiven() const { return reader_->given_; }

std::string UnpackStreams::TailMessage() const {
    if (reader_->tail_ == 0) return {};
    return "Packed data ends in a tail of " + ByteCount(reader_->tail_) + " at offset " +
           std::to_string(reader_->packed_) + " that is no complete stream: " + reader_->failure_;
}
