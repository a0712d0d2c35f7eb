// The packed stream.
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
// value of the next 15 bits, see kDistanceClassOf).
//
// Code words are not stored as a block. A reader keeps a 16-bit look-ahead,
// PeekWin, and fetches the next word from the byte stream, wherever it stands,
// only when a take needs more bits than it holds staged. So word j (j >= 1)
// sits right after the flag byte and earlier token bytes at the match whose
// code carries the count of consumed code bits across 16 * (j - 1). The
// encoder therefore runs in two passes: the parse records the tokens, the
// code words and every match's two take widths; the assembly replays the
// reader's takes to put each word where the reader asks for it.
#include "ZENKCOMPRESS.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "match_search.h"
#include "memory_advice.h"
#include "optimal_parse.h"

namespace {

constexpr uint32_t kWorkBufSize = 0x100000;  // first size of the decoder's buffer
constexpr uint16_t kEndPattern = 0x01FF;

// Reader state: PeekWin holds the next 16 code bits not yet taken, most
// significant first; the StageBits low bits of StageWord, the word read last,
// are the code bits behind them.
struct ReaderState {
    uint16_t PeekWin = 0;
    uint16_t StageWord = 0;
    uint8_t StageBits = 0;
};

// Module state, one set per thread.
thread_local ReaderState Reader;
thread_local TDynArr WorkBuf;

// Encoder state. Tokens: low byte 1 for a literal (high byte its value),
// 0 for a match. Steps: a match's two reader takes, the length take and the
// distance take. BitAcc holds BitFill pending code bits from bit 31 down.
thread_local std::vector<uint16_t> Tokens;
thread_local uint32_t TokenCount = 0;
thread_local TDynArr CodeWords;
thread_local uint32_t CodeWordLen = 0;
thread_local TDynArr Steps;
thread_local uint32_t StepLen = 0;
thread_local uint32_t BitAcc = 0;
thread_local uint8_t BitFill = 0;
thread_local MatchFinder Finder;

constexpr uint16_t kLiteralEntry = 1;
constexpr uint16_t kMatchEntry = 0;

// Distance classes: the largest distance of each class, its code width, and
// the offset between the distance and its code value.
struct DistanceClass {
    uint16_t maxDistance;
    uint8_t width;
    int16_t offset;
};
constexpr DistanceClass kDistanceClasses[] = {
    {4, 6, -1},      {8, 7, 3},       {32, 8, 15},     {128, 9, 63},     {256, 10, 255},
    {512, 11, 767},  {1024, 12, 2047}, {2048, 13, 5119}, {4096, 14, 12287}};

// The reader tells the classes apart by the 15 bits that follow the length
// code; every class boundary in that number is a multiple of 0x400, so its
// top five bits select the class.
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

struct BitCode {
    uint32_t bits;
    uint32_t width;
};

BitCode LengthCode(uint32_t length) {
    if (length > 128) return {length - 129, 14};
    const uint32_t value = length - 1;
    return {value, 2 * uint32_t(std::bit_width(value)) - 1};
}

BitCode DistanceCode(uint32_t distance) {
    for (const DistanceClass& cls : kDistanceClasses)
        if (distance <= cls.maxDistance) return {uint32_t(int32_t(distance) + cls.offset), cls.width};
    return {};  // distances above 4096 are never passed in
}

// The length of the stream that the first pass has prepared: word 0, a flag
// byte per group, the literals, the trailing byte, and the ceil(C / 16) words
// that the matches bring for their C code bits (each match's two takes add
// up to its code width).
uint64_t PackedStreamSize() {
    const uint32_t matchCount = StepLen / 2;
    uint64_t codeBits = 0;
    for (uint32_t i = 0; i < StepLen; ++i) codeBits += Steps[i];
    return 3 + (uint64_t(TokenCount) + 7) / 8 + (TokenCount - matchCount) +
           2 * ((codeBits + 15) / 16);
}

// Appends one complete code word, low byte first.
void PutCodeWord(uint32_t word) {
    CodeWords.push_back(uint8_t(word));
    CodeWords.push_back(uint8_t(word >> 8));
    CodeWordLen += 2;
}

[[noreturn]] void ThrowTruncated() {
    throw MalformedStreamError("Packed data ends before its end marker");
}

}  // namespace

HS_LZSS::HS_LZSS() {
    Reader = {};
    BitAcc = 0;
    BitFill = 0;
}

// ---------------------------------------------------------------------------
// Decoder
//
// The loop keeps the reader in locals that the compiler can hold in registers
// (byte stores into the output could alias module or member state) and stores
// it back into Reader when the stream ends. CodeReader::window holds PeekWin
// in bits 63 to 48 and the StageBits untaken bits of StageWord right below,
// zeros beyond: a take shifts the window and refills a whole code word when
// the staged bits run short, exactly when the format's reader fetches one.
//
// A group of eight tokens reads at most 1 + 8 * 4 bytes (a flag byte, then a
// literal byte or a match's two code words per token) and writes at most
// 8 * 255 bytes. When the input and the buffer hold that much beyond the
// current positions, and the size limit leaves room for it, the group runs
// without checks of either: literals go in runs with one 8-byte copy, and
// matches copy in blocks that may run a few bytes past their end. Otherwise
// every byte is checked, in the order of a byte-at-a-time reader, so that the
// errors are the same on every path.

namespace {

struct CodeReader {
    const uint8_t* packed;
    size_t size;  // bytes of `packed` that may be read
    size_t pos;   // next byte of `packed`
    uint64_t window;
    uint32_t stageBits;  // below 16 between takes

    uint16_t PeekWin() const { return uint16_t(window >> 48); }
    uint16_t NextWord() const { return uint16_t(packed[pos] | packed[pos + 1] << 8); }
};

// Takes n bits (0 to 15), reading one new code word at the packed position
// when the staged bits run short.
inline void TakeBits(CodeReader& reader, unsigned n) {
    if (reader.stageBits < n) {
        if (reader.size - reader.pos < 2) ThrowTruncated();
        reader.window |= uint64_t(reader.NextWord()) << (32 - reader.stageBits);
        reader.pos += 2;
        reader.stageBits += 16;
    }
    reader.window <<= n;
    reader.stageBits -= n;
}

// A match's two takes, the length take and the distance take, follow each
// other with no byte read in between, so the words they may fetch are the
// next four bytes. With four bytes left, a match decodes from one window
// extended by those two words; ConsumeExtended then takes its n code bits,
// fetching the words the two takes would have fetched: as many as bring the
// staged bits to n or more.
inline uint64_t ExtendedWindow(const CodeReader& reader) {
    const uint8_t* next = reader.packed + reader.pos;
    const uint32_t words = uint32_t(next[0] | next[1] << 8) << 16 | uint32_t(next[2] | next[3] << 8);
    return reader.window | uint64_t(words) << (16 - reader.stageBits);
}

inline void ConsumeExtended(CodeReader& reader, uint64_t extended, unsigned n) {
    const uint32_t fetched = (n + 15 - reader.stageBits) / 16;  // 0 to 2
    reader.stageBits = reader.stageBits + 16 * fetched - n;
    reader.pos += 2 * fetched;
    reader.window = (extended << n) & (~uint64_t(0) << (48 - reader.stageBits));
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

[[noreturn]] void ThrowBeforeStart(uint32_t distance, uint64_t plainPos) {
    throw MalformedStreamError("Packed data refers to " + std::to_string(distance) +
                               " bytes back at plain offset " + std::to_string(plainPos) +
                               ", before the start of the data");
}

constexpr uint32_t kCopySlack = 16;  // bytes a block copy may write past a match

// Copies a match as the format's byte-by-byte forward copy would, writing up
// to kCopySlack bytes past its end.
inline void CopyMatchInBlocks(uint8_t* out, uint32_t distance, uint32_t length) {
    const uint8_t* from = out - distance;
    if (distance >= 16) {
        // Every block reads bytes written before it.
        for (uint32_t k = 0; k < length; k += 16) std::memcpy(out + k, from + k, 16);
    } else if (distance >= 8) {
        for (uint32_t k = 0; k < length; k += 8) std::memcpy(out + k, from + k, 8);
    } else if (distance == 1) {
        std::memset(out, *from, length);
    } else {
        for (uint32_t k = 0; k < length; ++k) out[k] = from[k];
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

// Makes room for `needed` plain bytes, doubling the buffer so that a long
// result costs linear time, and never past the plain-size limit.
//
// Each doubling would copy the buffer into fresh memory, so that a result
// touches twice its size. The capacity is therefore reserved ahead for the
// plain size that the stream read so far suggests, `expected`: the buffer
// then grows in place, and capacity it never reaches costs address space
// only (at most 32 times the size, against a wild guess from the first
// bytes). A guess too small just means one more move; one that cannot be had
// is dropped.
void ReserveWorkBuf(uint64_t needed, uint32_t limit, uint64_t expected) {
    if (needed > limit)
        throw SizeLimitError("Unpacked data would exceed the size limit of " +
                             std::to_string(limit) + " bytes");
    if (needed <= WorkBuf.size()) return;
    const uint64_t size = std::clamp<uint64_t>(uint64_t(WorkBuf.size()) * 2, needed, limit);
    const uint64_t ahead = std::min<uint64_t>({expected, 32 * size, limit});
    if (size > WorkBuf.capacity() && ahead > size) {
        try {
            WorkBuf.reserve(ahead);
            AdviseHugePages(WorkBuf.data(), WorkBuf.capacity());
        } catch (const std::bad_alloc&) {
        }
    }
    WorkBuf.resize(size);
}

// The plain size that the share of the stream read so far suggests, and half
// as much again.
uint64_t ExpectedPlainSize(uint64_t plainPos, const CodeReader& reader) {
    const double expected = 1.5 * double(plainPos) * double(reader.size) / double(reader.pos);
    return expected < double(kMaxDataSize) ? uint64_t(expected) : kMaxDataSize;
}

// A group's flags, inverted so that a literal is 0, with a 1 below them that
// marks the group's end: the next token's bit is bit 31.
constexpr uint32_t kGroupEnd = 0x80000000;
uint32_t GroupTokens(uint8_t flags) { return uint32_t(uint8_t(~flags)) << 24 | kGroupEnd >> 8; }

constexpr size_t kGroupInput = 1 + 8 * 4 + 8;  // and the reach of an 8-byte literal copy
constexpr uint64_t kGroupOutput = 8 * uint64_t(kMaxMatchLength);

// Where the output may go in WorkBuf as it stands.
struct OutputRoom {
    uint8_t* out;
    uint64_t bufSize;
    uint64_t outEnd;   // the result may reach this
    uint64_t fastEnd;  // a group without checks may start below this
};

OutputRoom RoomOf(TDynArr& buf, uint32_t limit) {
    const uint64_t outEnd = std::min<uint64_t>(buf.size(), limit);
    const uint64_t fastEnd = std::min<uint64_t>(buf.size() - kCopySlack, limit);
    return {buf.data(), buf.size(), outEnd, fastEnd > kGroupOutput ? fastEnd - kGroupOutput : 0};
}

// Decodes the tokens up to the end marker into WorkBuf, starting from
// `state` after word 0, and returns the plain size. The reader works on a
// local copy of the state, which it writes back at the end.
uint64_t DecodeTokens(CodeReader& state, uint32_t limit) {
    CodeReader reader = state;
    OutputRoom room = RoomOf(WorkBuf, limit);
    uint64_t plainPos = 0;
    for (;;) {
        if (reader.pos >= reader.size) ThrowTruncated();
        uint32_t tokens = GroupTokens(reader.packed[reader.pos++]);

        if (reader.size - reader.pos >= kGroupInput && plainPos < room.fastEnd) {
            for (;;) {
                const uint32_t literals = uint32_t(std::countl_zero(tokens));
                std::memcpy(room.out + plainPos, reader.packed + reader.pos, 8);
                reader.pos += literals;
                plainPos += literals;
                tokens <<= literals;
                if (tokens == kGroupEnd) break;
                tokens <<= 1;

                unsigned lengthTake;
                const uint32_t length = LengthOf(reader.PeekWin(), lengthTake);
                if (length == 0) {
                    state = reader;
                    return plainPos;
                }
                const uint64_t extended = ExtendedWindow(reader);
                unsigned distanceTake;
                const uint32_t distance =
                    DistanceOf(uint16_t(extended << lengthTake >> 48), distanceTake);
                ConsumeExtended(reader, extended, lengthTake + distanceTake);
                if (distance > plainPos) ThrowBeforeStart(distance, plainPos);
                CopyMatchInBlocks(room.out + plainPos, distance, length);
                plainPos += length;
            }
            continue;
        }

        for (;;) {
            for (uint32_t literals = uint32_t(std::countl_zero(tokens)); literals > 0; --literals) {
                if (reader.pos >= reader.size) ThrowTruncated();
                if (plainPos + 1 > room.outEnd) {
                    ReserveWorkBuf(plainPos + 1, limit, ExpectedPlainSize(plainPos, reader));
                    room = RoomOf(WorkBuf, limit);
                }
                room.out[plainPos++] = reader.packed[reader.pos++];
                tokens <<= 1;
            }
            if (tokens == kGroupEnd) break;
            tokens <<= 1;

            unsigned lengthTake;
            const uint32_t length = LengthOf(reader.PeekWin(), lengthTake);
            if (length == 0) {
                // Met inside a group, the end marker leaves the trailing byte
                // still to come; met at bit 7, its flag byte was that byte.
                // Either way a stream cut anywhere is refused.
                const bool groupStarted = std::countr_zero(tokens) > 24;
                if (groupStarted && reader.pos >= reader.size)
                    throw MalformedStreamError("Packed data ends before its trailing byte");
                state = reader;
                return plainPos;
            }
            TakeBits(reader, lengthTake);
            unsigned distanceTake;
            const uint32_t distance = DistanceOf(reader.PeekWin(), distanceTake);
            TakeBits(reader, distanceTake);
            if (distance > plainPos) ThrowBeforeStart(distance, plainPos);
            if (plainPos + length > room.outEnd) {
                ReserveWorkBuf(plainPos + length, limit, ExpectedPlainSize(plainPos, reader));
                room = RoomOf(WorkBuf, limit);
            }
            CopyMatch(room.out + plainPos, distance, length);
            plainPos += length;
        }
    }
}

}  // namespace

int HS_LZSS::Decompress(const TDynArr& packed, TDynArr& result, uint32_t& count) {
    FPlainPos = 0;
    FPackedPos = 0;
    FPackedData = &packed;
    FPlainData = &WorkBuf;
    FPlainSize = 0;
    Reader = {};
    if (WorkBuf.size() < kWorkBufSize) WorkBuf.resize(kWorkBufSize);

    CodeReader reader{packed.data(), std::min<size_t>(packed.size(), kMaxDataSize), 0, 0, 0};
    if (reader.size < 2) ThrowTruncated();
    reader.window = uint64_t(reader.NextWord()) << 48;
    reader.pos = 2;
    FPlainPos = uint32_t(DecodeTokens(reader, FPlainLimit));

    const uint32_t staged = uint32_t(reader.window >> (48 - reader.stageBits));
    Reader = {reader.PeekWin(), uint16_t(staged), uint8_t(reader.stageBits)};
    FPackedPos = uint32_t(reader.pos);
    count = FPlainPos;
    result.swap(WorkBuf);
    return 0;
}

// ---------------------------------------------------------------------------
// Encoder, first pass: greedy parse and code packing

void HS_LZSS::AddToken(uint16_t entry) {
    Tokens.push_back(entry);
    ++TokenCount;
}

// Appends the match code to the code-word bit string, writing every code
// word as soon as its 16 bits are complete, and records the reader's takes.
void HS_LZSS::PackMatch(uint32_t length, uint32_t distance) {
    const BitCode lengthCode = LengthCode(length);
    const BitCode distanceCode = DistanceCode(distance);
    Steps.push_back(uint8_t(lengthCode.width - 1));
    Steps.push_back(uint8_t(distanceCode.width + 1));
    StepLen += 2;

    const uint32_t width = lengthCode.width + distanceCode.width;  // 7 to 28
    const uint32_t code = ((lengthCode.bits << distanceCode.width) | distanceCode.bits)
                          << (32 - width);
    const uint32_t oldFill = BitFill;
    BitAcc |= code >> oldFill;
    if (oldFill + width < 32) {
        BitFill = uint8_t(oldFill + width);
        if (BitFill >= 16) {
            PutCodeWord(BitAcc >> 16);
            BitAcc <<= 16;
            BitFill = uint8_t(BitFill - 16);
        }
    } else {  // oldFill >= 4 here, so the shift below is below 32
        PutCodeWord(BitAcc >> 16);
        PutCodeWord(BitAcc & 0xFFFF);
        BitAcc = code << (32 - oldFill);
        BitFill = uint8_t(oldFill + width - 32);
    }
}

bool HS_LZSS::FindMatch() {
    const Match match = FSearch == MatchSearch::Exhaustive
                            ? ScanLongestMatch(FPlainData->data(), FPlainPos, FPlainSize)
                            : Finder.Find(FPlainPos);
    if (match.length < kMinMatchLength) return false;
    FPlainPos += match.length;
    PackMatch(match.length, match.distance);
    return true;
}

void HS_LZSS::ParsePlain() {
    const uint8_t* plain = FPlainData->data();
    if (FSearch == MatchSearch::Fast) Finder.Reset(plain, FPlainSize);
    while (FPlainPos < FPlainSize) {
        if (FindMatch()) {
            AddToken(kMatchEntry);
        } else {
            AddToken(uint16_t(kLiteralEntry | plain[FPlainPos] << 8));
            ++FPlainPos;
        }
    }
    PackEndPattern();
}

void HS_LZSS::PackEndPattern() {
    BitAcc |= uint32_t(kEndPattern) << 16 >> BitFill;
    PutCodeWord(BitAcc >> 16);
    PutCodeWord(BitAcc & 0xFFFF);
}

void HS_LZSS::ResetEncoder() {
    TokenCount = 0;
    CodeWordLen = 0;
    StepLen = 0;
    BitAcc = 0;
    BitFill = 0;
    Tokens.clear();
    CodeWords.clear();
    Steps.clear();
}

// The optimal parse goes through the same tokens and code packing as the
// greedy one. Its path cost leaves out the rounding to flag bytes and code
// words, so the greedy stream is packed too and kept when it comes out
// shorter after all.
void HS_LZSS::ParseBest() {
    const uint8_t* plain = FPlainData->data();
    const std::vector<ParseStep> steps = FindOptimalParse(plain, FPlainSize);
    ParsePlain();
    const uint64_t greedySize = PackedStreamSize();

    ResetEncoder();
    FPlainPos = 0;
    for (const ParseStep& step : steps) {
        if (step.length == 1) {
            AddToken(uint16_t(kLiteralEntry | plain[FPlainPos] << 8));
        } else {
            PackMatch(step.length, step.distance);
            AddToken(kMatchEntry);
        }
        FPlainPos += step.length;
    }
    PackEndPattern();
    if (PackedStreamSize() <= greedySize) return;

    ResetEncoder();
    FPlainPos = 0;
    ParsePlain();
}

// ---------------------------------------------------------------------------
// Encoder, second pass: stream assembly

void HS_LZSS::WritePackedByte(uint8_t value) { (*FPackedOut)[FPackedPos++] = value; }

void HS_LZSS::WriteCodeWord() {
    WritePackedByte(CodeWords[CodeWordLen]);
    WritePackedByte(CodeWords[CodeWordLen + 1]);
    CodeWordLen += 2;
}

// Replays the reader's takes with b, the count of bits it would hold staged:
// a take of s bits reads the next word exactly when s exceeds b.
void HS_LZSS::AssembleStream() {
    CodeWordLen = 0;
    StepLen = 0;
    uint32_t staged = 0;
    FTokenTotal = TokenCount;
    if (FTokenTotal == 0) WriteCodeWord();
    for (uint32_t start = 0; start < FTokenTotal; start += 8) {
        const uint32_t groupSize = std::min<uint32_t>(8, FTokenTotal - start);
        uint8_t flags = 0;
        for (uint32_t j = 0; j < groupSize; ++j)
            if (Tokens[start + j] & 0xFF) flags |= uint8_t(0x80 >> j);
        if (CodeWordLen == 0) WriteCodeWord();
        WritePackedByte(flags);
        for (uint32_t j = 0; j < groupSize; ++j) {
            const uint16_t entry = Tokens[start + j];
            if (entry & 0xFF) {
                WritePackedByte(uint8_t(entry >> 8));
                continue;
            }
            for (int take = 0; take < 2; ++take) {
                const uint32_t step = Steps[StepLen++];
                if (step > staged) {
                    WriteCodeWord();
                    staged = staged + 16 - step;
                } else {
                    staged -= step;
                }
            }
        }
    }
    WritePackedByte(0x00);
}

int HS_LZSS::Compress(const TDynArr& plain, TDynArr& packed, uint32_t size, uint32_t& count) {
    if (size > plain.size()) throw std::invalid_argument("Compress: size exceeds the plain array");
    FPlainData = &plain;
    FPackedData = &packed;
    FPackedOut = &packed;
    FPlainSize = size;
    FPlainPos = 0;
    FPackedPos = 0;
    ResetEncoder();
    Tokens.reserve(size);
    CodeWords.reserve(size + 8);

    if (FParse == Parse::Optimal) {
        ParseBest();
    } else {
        ParsePlain();
    }

    const uint64_t packedSize = PackedStreamSize();
    if (packedSize > kMaxDataSize)
        throw SizeLimitError("Packed data would exceed the size limit of " +
                             std::to_string(kMaxDataSize) + " bytes");
    if (packed.size() < packedSize) packed.resize(packedSize);

    AssembleStream();
    count = FPackedPos;
    return 0;
}
