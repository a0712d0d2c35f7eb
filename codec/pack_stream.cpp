// The packed stream, and how one pass writes it.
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
//
// The emitter writes all of this in one pass. At each match it replays the
// reader's two takes against the count of bits the reader would hold staged,
// and where a take would fetch a word it reserves the word's two bytes in the
// output. The match's code bits go into an accumulator; each word, once its
// 16 bits are complete, fills the oldest reserved slot. A slot is always
// reserved before its word is complete: word j is fetched when the consumed
// count passes 16 * (j - 1) and complete when the code bits reach 16 * (j + 1).
// So at most two slots wait at a time, and at the end the end pattern fills
// the one or two that are left. A group's flag byte is reserved the same
// way and written once its eight tokens are known.
//
// Bytes after a waiting slot cannot leave: the emitter holds them. Usually
// that is a few hundred bytes, but word 0 waits for the first 16 code bits
// and a stretch without matches holds everything after the last slot; past
// the hold limit the held bytes go to the sink with placeholders in the
// slots, which Overwrite fills later.
#include "zenk_stream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "match_search.h"
#include "optimal_parse.h"
#include "thread_placement.h"

void StreamSink::Overwrite(uint64_t, const uint8_t*, size_t) {
    throw std::logic_error("This sink cannot overwrite what it was given");
}

namespace {

constexpr size_t kFlushSize = size_t(1) << 16;  // the emitter writes in pieces of about this
constexpr size_t kTokenRoom = kMaxGroupBytes + 1;  // a group, and the trailing byte

// Where a stream stands between two tokens, as far as the bytes of the
// tokens after it depend on it: the tokens of the open group and the code
// bits that do not make a complete word yet. Both follow from sums over the
// tokens before. One or two slots wait for words then: the reader's
// look-ahead word, and the next one if the bits so far end inside a word.
struct EmitPhase {
    uint32_t groupTokens = 0;  // 0 to 7
    uint32_t fill = 0;  // 0 to 15
    uint32_t WaitingSlots() const { return 1 + (fill != 0); }
};

class StreamEmitter {
public:
    StreamEmitter(StreamSink& sink, size_t holdLimit)
        : sink_(&sink), holdLimit_(holdLimit), flushAt_(std::min(kFlushSize, holdLimit)) {
        Reserve(kFlushSize + 2 * kTokenRoom);
        slots_[0] = 0;  // word 0 opens the stream
        slotCount_ = 1;
        outLen_ = 2;
        out_[0] = out_[1] = 0;
    }

    // A piece of a stream, written on its own from `phase` and joined to the
    // stream by Append. Its bytes stay in the buffer, behind a header that
    // stands for what lies before the piece: the open group's flag byte,
    // which gets the piece's flags, and the waiting slots, which get the
    // words the piece completes first (without the bits before the piece,
    // taken as 0).
    explicit StreamEmitter(EmitPhase phase) : sink_(nullptr), holdLimit_(SIZE_MAX), flushAt_(SIZE_MAX) {
        Reserve(kFlushSize + 2 * kTokenRoom);
        Restart(phase);
    }

    // Starts a piece over, from `phase`, with the buffers it has.
    void Restart(EmitPhase phase) {
        assert(sink_ == nullptr);
        std::memset(out_.data(), 0, kPieceHeader);
        outLen_ = kPieceHeader;
        slots_[0] = 1;
        slots_[1] = 3;
        slotCount_ = phase.WaitingSlots();
        wordCount_ = 0;
        flagAt_ = 0;
        flags_ = phase.groupTokens > 0 ? kGroupOpen << phase.groupTokens : kNoTokens;
        bitAcc_ = 0;
        bitFill_ = phase.fill;
    }

    // Joins a piece written from the phase this stream is in.
    void Append(const StreamEmitter& piece) {
        // The words for the slots that wait here, the first with the bits
        // of the stream before the piece.
        const size_t waiting = slotCount_;
        size_t completed = waiting;
        for (size_t k = 0; k < piece.slotCount_; ++k)
            if (piece.slots_[k] < kPieceHeader) --completed;
        for (size_t k = 0; k < completed; ++k)
            words_[k] = uint16_t(piece.out_[1 + 2 * k] | piece.out_[2 + 2 * k] << 8);
        if (completed > 0) words_[0] |= uint16_t(bitAcc_ >> 48);
        wordCount_ = completed;
        FillSlots();
        bitAcc_ = completed > 0 ? piece.bitAcc_ : bitAcc_ | piece.bitAcc_;
        bitFill_ = piece.bitFill_;

        // The group open here, closed in the piece or still open after it.
        const bool foreignGroupOpen = piece.flags_ != kNoTokens && piece.flagAt_ == 0;
        if (flags_ != kNoTokens) {
            const uint32_t before = uint32_t(std::bit_width(flags_)) - 1;  // tokens of the group here
            const uint32_t bits = flags_ & ((1u << before) - 1);
            if (foreignGroupOpen) {
                const uint32_t added = uint32_t(std::bit_width(piece.flags_)) - 1 - before;
                flags_ = (flags_ << added) | (piece.flags_ & ((1u << added) - 1));
            } else {
                out_[flagAt_] = uint8_t(bits << (8 - before) | piece.out_[0]);
                flags_ = kNoTokens;
            }
        }

        // The piece's bytes, and its own waiting slots and open group.
        const size_t bytes = piece.outLen_ - kPieceHeader;
        while (outLen_ + bytes + 2 * kTokenRoom > out_.size()) {
            if (flags_ == kNoTokens) Flush();
            if (outLen_ + bytes + 2 * kTokenRoom > out_.size()) Reserve(2 * out_.size());
        }
        const size_t at = outLen_;
        std::memcpy(out_.data() + at, piece.out_.data() + kPieceHeader, bytes);
        outLen_ += bytes;
        for (size_t k = 0; k < piece.slotCount_; ++k)
            if (piece.slots_[k] >= kPieceHeader) slots_[slotCount_++] = outBase_ + at + (piece.slots_[k] - kPieceHeader);
        if (!foreignGroupOpen && piece.flags_ != kNoTokens) {
            flagAt_ = at + (piece.flagAt_ - kPieceHeader);
            flags_ = piece.flags_;
        }
        if (flags_ == kNoTokens && outLen_ >= flushAt_) Flush();
    }

    // Writes the tokens of `count` steps; `plain` holds the bytes they cover,
    // from the first step's position. Returns the end of those bytes. A step
    // of distance 0 is a run of `length` literals.
    //
    // The loop runs with the writer's state in locals, group after group,
    // until the buffer is due to be handed on: stores of output bytes could
    // alias members, which would otherwise be reloaded after every byte.
    // Reserved slots and complete words go to arrays of their own, in order,
    // and the words into their slots once the loop is left.
    const uint8_t* Emit(const ParseStep* steps, size_t count, const uint8_t* plain) {
        const ParseStep* const stepsEnd = steps + count;
        uint32_t runDone = 0;  // literals written of the run at *steps
        while (steps != stepsEnd) {
            uint8_t* const out = out_.data();
            const size_t stop = std::min(std::max(flushAt_, outLen_ + kTokenRoom), out_.size() - kTokenRoom);
            size_t len = outLen_;
            size_t flagAt = flagAt_;
            uint32_t flags = flags_;
            uint64_t acc = bitAcc_;
            uint32_t fill = bitFill_;
            uint64_t* const firstSlot = slots_.get() + slotCount_;
            uint64_t* slot = firstSlot;  // out_ indices until the loop is left
            // A pass opens no group past these, since a group reserves at
            // most two slots per token.
            const uint64_t* const slotStop = slots_.get() + kSlotRoom - 2 * 8;
            uint16_t* word = words_.get() + wordCount_;
            while (steps != stepsEnd) {
                if (flags == kNoTokens) {
                    if (len >= stop || slot >= slotStop) break;
                    flagAt = len++;
                    flags = kGroupOpen;
                }
                const uint32_t length = steps->length;
                if (steps->distance == 0) {
                    // The run's literals, as many groups as it takes or the
                    // buffer allows.
                    uint32_t left = length - runDone;
                    for (;;) {
                        const uint32_t room = uint32_t(std::countl_zero(flags)) - 23;
                        const uint32_t literals = std::min(left, room);
                        for (uint32_t k = 0; k < literals; ++k) out[len + k] = plain[k];
                        len += literals;
                        plain += literals;
                        left -= literals;
                        flags = (flags << literals) | ((1u << literals) - 1);
                        if (flags >= kFullGroup) {
                            out[flagAt] = uint8_t(flags);
                            flags = kNoTokens;
                        }
                        if (left == 0 || len >= stop || slot >= slotStop) break;
                        flagAt = len++;
                        flags = kGroupOpen;
                    }
                    runDone = length - left;
                    if (left != 0) break;
                    runDone = 0;
                    ++steps;
                    continue;
                }
                flags <<= 1;
                const BitCode lengthCode = LengthCode(length);
                const BitCode distanceCode = DistanceCode(steps->distance);
                ++steps;
                plain += length;
                // The reader's two takes. It holds staged the bits of its
                // last word that are not consumed yet, as many as the
                // accumulator lacks of a word. Where a take runs short it
                // fetches a word, whose slot is reserved here; the slot's
                // bytes and entry are written either way (the group's room
                // covers them) and kept only on a fetch.
                const uint32_t staged = (16 - fill) % 16;
                const uint32_t lengthTake = lengthCode.width - 1;
                const uint32_t lengthFetch = lengthTake > staged;
                *slot = len;
                std::memset(out + len, 0, 2);
                slot += lengthFetch;
                len += 2 * lengthFetch;
                const uint32_t stagedAfter = staged + 16 * lengthFetch - lengthTake;
                const uint32_t distanceFetch = distanceCode.width + 1 > stagedAfter;
                *slot = len;
                std::memset(out + len, 0, 2);
                slot += distanceFetch;
                len += 2 * distanceFetch;
                // The code bits, and the one or two words they complete.
                const uint32_t width = lengthCode.width + distanceCode.width;  // 7 to 28
                const uint64_t code = (lengthCode.bits << distanceCode.width) | distanceCode.bits;
                acc |= code << (64 - width) >> fill;
                fill += width;
                word[0] = uint16_t(acc >> 48);
                word[1] = uint16_t(acc >> 32);
                const uint32_t words = fill / 16;
                word += words;
                acc <<= 16 * words;
                fill %= 16;
                if (flags >= kFullGroup) {
                    out[flagAt] = uint8_t(flags);
                    flags = kNoTokens;
                }
            }
            for (uint64_t* reserved = firstSlot; reserved != slot; ++reserved) *reserved += outBase_;
            outLen_ = len;
            flagAt_ = flagAt;
            flags_ = flags;
            bitAcc_ = acc;
            bitFill_ = fill;
            slotCount_ = size_t(slot - slots_.get());
            wordCount_ = size_t(word - words_.get());
            FillSlots();
            if (flags == kNoTokens && len >= stop) {
                if (len >= flushAt_) Flush();
                MakeRoom();
            }
        }
        return plain;
    }

    // Writes the trailing byte and the end pattern, and hands everything on.
    void Finish() {
        // The flags of a short last group, then 0 bits.
        if (flags_ != kNoTokens) out_[flagAt_] = uint8_t(flags_ << (std::countl_zero(flags_) - 23));
        flags_ = kNoTokens;
        MakeRoom();
        out_[outLen_++] = 0x00;
        // One or two slots wait; a third word of the accumulator would be
        // all zeros, and is not part of the stream.
        const uint64_t acc = bitAcc_ | uint64_t(kEndPattern) << 48 >> bitFill_;
        assert(wordCount_ == 0 && slotCount_ <= 2);
        words_[0] = uint16_t(acc >> 48);
        words_[1] = uint16_t(acc >> 32);
        wordCount_ = slotCount_;
        FillSlots();
        const uint64_t end = outBase_ + outLen_;
        sink_->Settle(end);
        sink_->Write(out_.data(), outLen_);
        outBase_ = end;
        outLen_ = 0;
    }

    uint64_t Size() const { return outBase_ + outLen_; }

private:
    // Puts each complete word into its slot, the oldest first; the slots
    // still waiting for their words move to the front.
    void FillSlots() {
        uint8_t* const out = out_.data();
        const uint64_t base = outBase_;
        const uint64_t* const slots = slots_.get();
        const uint16_t* const words = words_.get();
        const size_t complete = wordCount_;
        for (size_t k = 0; k < complete; ++k) {
            if (slots[k] >= base) {
                out[slots[k] - base] = uint8_t(words[k]);
                out[slots[k] - base + 1] = uint8_t(words[k] >> 8);
            } else {
                const uint64_t stable = k + 1 < slotCount_ ? std::min(slots[k + 1], base) : base;
                OverwriteSent(slots[k], words[k], stable);
            }
        }
        std::copy(slots_.get() + wordCount_, slots_.get() + slotCount_, slots_.get());
        slotCount_ -= wordCount_;
        wordCount_ = 0;
    }

    // Fills a slot whose placeholder already went to the sink; `stable` is
    // where the bytes stop being final once it is filled.
    [[gnu::noinline]] void OverwriteSent(uint64_t slot, uint16_t word, uint64_t stable) {
        const uint8_t bytes[2] = {uint8_t(word), uint8_t(word >> 8)};
        sink_->Overwrite(slot, bytes, 2);
        sink_->Settle(stable);
    }

    // The stream offset below which every byte is final; with every complete
    // word in its slot.
    uint64_t StableEnd() const { return slotCount_ > 0 ? slots_[0] : outBase_ + outLen_; }

    // Called between groups, with every complete word in its slot: hands on
    // the final bytes, and the held ones once they pass the hold limit or
    // their slot already went to the sink.
    void Flush() {
        if (sink_ == nullptr) return;  // a piece keeps its bytes
        const uint64_t stable = StableEnd();
        size_t count = 0;
        if (stable > outBase_) {
            count = size_t(stable - outBase_);
            sink_->Settle(stable);
        } else if (outLen_ >= holdLimit_ || stable < outBase_) {
            count = outLen_;
        }
        if (count == 0) return;
        sink_->Write(out_.data(), count);
        std::memmove(out_.data(), out_.data() + count, outLen_ - count);
        outLen_ -= count;
        outBase_ += count;
    }

    // Room for a whole group and the trailing byte; between groups.
    void MakeRoom() {
        if (outLen_ + 2 * kTokenRoom <= out_.size()) return;
        Flush();
        if (outLen_ + 2 * kTokenRoom > out_.size()) Reserve(2 * out_.size());
    }

    void Reserve(size_t size) { out_.resize(size); }

    static constexpr size_t kPieceHeader = 5;  // a piece's flag byte and two slots before it
    StreamSink* const sink_;  // none for a piece
    const size_t holdLimit_;
    const size_t flushAt_;
    std::vector<uint8_t> out_;
    size_t outLen_ = 0;
    uint64_t outBase_ = 0;  // stream offset of out_[0]

    // The open group's flag bits, 1 for a literal, first token highest,
    // after a 1 bit that marks where they start: kGroupOpen for none yet,
    // kFullGroup and above once there are eight. kNoTokens while no group
    // is open.
    static constexpr uint32_t kNoTokens = 0;
    static constexpr uint32_t kGroupOpen = 1;
    static constexpr uint32_t kFullGroup = 0x100;
    size_t flagAt_ = 0;  // out_ index of the open group's flag byte
    uint32_t flags_ = kNoTokens;

    uint64_t bitAcc_ = 0;  // bitFill_ (below 16) pending code bits from bit 63 down
    uint32_t bitFill_ = 0;

    // Stream offsets of the reserved slots whose words are not in them yet,
    // the oldest first, and the complete words for the first wordCount_.
    // Between two calls at most two slots wait (the reader's look-ahead, a
    // word begun), and a pass of Emit ends before it reserves kSlotRoom:
    // then the words go into their slots and it goes on. Two more words
    // take the writes of a match that completes none.
    static constexpr size_t kSlotRoom = 4096;
    std::unique_ptr<uint64_t[]> slots_ = std::make_unique_for_overwrite<uint64_t[]>(kSlotRoom);
    std::unique_ptr<uint16_t[]> words_ = std::make_unique_for_overwrite<uint16_t[]>(kSlotRoom + 4);
    size_t slotCount_ = 0;
    size_t wordCount_ = 0;
};

// The plain bytes a packer works on: the window behind the parse position
// and the bytes ahead of it, in one buffer that slides forward. Left
// uninitialised: a short input touches only the pages it fills.
class PlainWindow {
public:
    explicit PlainWindow(size_t capacity)
        : bytes_(std::make_unique_for_overwrite<uint8_t[]>(capacity)), capacity_(capacity) {}

    uint8_t* data() { return bytes_.get(); }
    uint32_t filled() const { return filled_; }
    uint64_t base() const { return base_; }
    bool full() const { return filled_ == capacity_; }

    // Appends as much of `data` as fits; returns how much that was.
    size_t Append(const uint8_t* data, size_t size) {
        const size_t count = std::min(size, capacity_ - filled_);
        std::memcpy(bytes_.get() + filled_, data, count);
        filled_ += uint32_t(count);
        return count;
    }

    // Appends `data` as far as it fits at a time: `slide` makes room when the
    // buffer is full, and `parseReady` takes what the bytes now there allow.
    template <typename Slide, typename ParseReady>
    void Feed(const uint8_t* data, size_t size, Slide slide, ParseReady parseReady) {
        while (size > 0) {
            if (full()) slide();
            const size_t count = Append(data, size);
            data += count;
            size -= count;
            parseReady();
        }
    }

    void Drop(uint32_t shift) {
        std::memmove(bytes_.get(), bytes_.get() + shift, filled_ - shift);
        filled_ -= shift;
        base_ += shift;
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_;
    uint32_t filled_ = 0;
    uint64_t base_ = 0;  // stream offset of bytes_[0]
};

}  // namespace

// ---------------------------------------------------------------------------

class PackStream::Packer {
public:
    virtual ~Packer() = default;
    virtual void Write(const uint8_t* data, size_t size) = 0;
    virtual void Finish() = 0;
    virtual uint64_t PlainSize() const = 0;
    uint64_t PackedSize() const { return emitter_.Size(); }

protected:
    Packer(StreamSink& sink, size_t holdLimit) : emitter_(sink, holdLimit) {}
    StreamEmitter emitter_;
};

namespace {

// The greedy parse: at every position the longest match of the window, or a
// literal. It parses up to kMaxMatchLength bytes short of what it has, so
// that every match is the one of the whole input, and all of it at the end.
class GreedyPacker final : public PackStream::Packer {
public:
    GreedyPacker(StreamSink& sink, const PackSettings& settings)
        : Packer(sink, settings.holdLimit), search_(settings.search),
          window_(std::max<size_t>(settings.windowBufferSize, kMinWindowBuffer)) {
        finder_.Reset(window_.data(), 0);
    }

    void Write(const uint8_t* data, size_t size) override {
        window_.Feed(data, size, [this] { Slide(); }, [this] {
            finder_.SetEnd(window_.filled());
            if (window_.filled() >= kMaxMatchLength) Parse(window_.filled() - kMaxMatchLength + 1);
        });
    }

    void Finish() override {
        Parse(window_.filled());
        emitter_.Finish();
    }

    uint64_t PlainSize() const override { return window_.base() + window_.filled(); }

private:
    // Enough for the window, a slide unit and the look-ahead.
    static constexpr size_t kMinWindowBuffer = 4 * MatchFinder::kSlideUnit;

    // Parses the positions below `end`, a batch of steps at a time.
    void Parse(uint32_t end) {
        const uint8_t* plain = window_.data();
        while (pos_ < end) {
            const uint32_t first = pos_;
            size_t count = 0;
            if (search_ == MatchSearch::Fast) {
                pos_ = finder_.Parse(pos_, end, steps_.data(), steps_.size(), count);
            } else {
                for (; pos_ < end && count < kStepBatch; ++count) {
                    const Match match = ScanLongestMatch(plain, pos_, window_.filled());
                    steps_[count] = match.length >= kMinMatchLength
                                        ? ParseStep{uint16_t(match.length), uint16_t(match.distance)}
                                        : ParseStep{};
                    pos_ += steps_[count].length;
                }
            }
            emitter_.Emit(steps_.data(), count, plain + first);
        }
    }

    // Drops what lies more than the window behind the parse position, in
    // whole slide units.
    void Slide() {
        const uint32_t behind = pos_ > kWindowSize ? pos_ - kWindowSize : 0;
        const uint32_t shift = behind - behind % MatchFinder::kSlideUnit;
        if (shift == 0) return;
        window_.Drop(shift);
        finder_.Slide(shift);
        finder_.SetEnd(window_.filled());
        pos_ -= shift;
    }

    static constexpr size_t kStepBatch = 4096;

    const MatchSearch search_;
    PlainWindow window_;
    MatchFinder finder_;
    std::array<ParseStep, kStepBatch> steps_;
    uint32_t pos_ = 0;  // next position to parse, in the window
};

// The greedy parse of GreedyPacker, several chunks at once, with the same
// tokens.
//
// The match at a position depends only on the bytes: the kWindowSize before
// it and the look-ahead. So a chunk can be parsed by a finder of its own,
// warmed on the kWindowSize bytes before the chunk, as if a token began at
// its first position. That parse agrees with the true one from the first
// position both visit: from there on both take the same match at the same
// position. The merge, in order, follows the true parse from where the
// previous chunk left it (at most kMaxMatchLength - 1 bytes into this chunk)
// with a finder of its own, warmed there, until it lands on a position the
// chunk's parse visited, and takes the chunk's tokens from there. Text and
// code meet the chunk's parse within a few dozen bytes; a long run of one
// value or a long period may never meet it (both step by 255 from different
// starts), and then the merge parses the whole chunk again, in order.
//
// Each chunk lives in a buffer of its own: the kWindowSize bytes before it,
// the chunk and the kMaxMatchLength - 1 after it, all that its matches
// depend on. The merge needs no more either, since the true parse leaves a
// chunk at most kMaxMatchLength - 1 bytes past its end. The calling thread
// cuts the input into chunks as it arrives and hands them to the other
// threads through a queue of kChunksPerThread per thread; it merges them in
// order as they are parsed, and where the queue is full and the oldest chunk
// is not done yet, it works on queued chunks itself. So nothing waits while
// input is read or copied, and there is no buffer that the threads share.
//
// With kPieceThreads or more, the threads also write the stream, a piece
// per chunk. What a chunk's bytes depend on of the stream before it is its
// phase: the tokens of the open group and the code bits short of a word,
// sums over the tokens before, which the merge keeps. So once merged, a
// chunk can be written from its phase at once with the others, and the
// pieces are joined in order: the first words of a piece go into the slots
// that wait before it, its first flags into the open group's flag byte.
//
// Memory: kChunksPerThread * threads chunk buffers, their steps and pieces,
// and a finder per thread (the calling thread's also serves the merge).
class ParallelGreedyPacker final : public PackStream::Packer {
public:
    ParallelGreedyPacker(StreamSink& sink, const PackSettings& settings)
        : Packer(sink, settings.holdLimit),
          chunkSize_(uint32_t(std::clamp<size_t>(settings.chunkSize, 1, kMaxChunkSize))),
          chunks_(std::min(settings.threads, kMaxPackThreads) * kChunksPerThread + 1),
          finders_(std::min(settings.threads, kMaxPackThreads)),
          inPieces_(finders_.size() >= kPieceThreads) {
        for (Chunk& chunk : chunks_) {
            chunk.plain = std::make_unique_for_overwrite<uint8_t[]>(kWindowSize + chunkSize_ + kLookAhead);
            chunk.steps.reset(static_cast<ParseStep*>(::operator new((chunkSize_ + kLookAhead) * sizeof(ParseStep))));
        }
        // The calling thread is one of the threads. One that cannot be
        // started leaves its share to the others. The lock keeps each
        // helper from releasing its placement before it is placed.
        helpers_.reserve(finders_.size() - 1);
        const std::lock_guard<std::mutex> lock(mutex_);
        try {
            for (size_t thread = 1; thread < finders_.size(); ++thread) {
                helpers_.emplace_back(&ParallelGreedyPacker::Help, this, std::ref(finders_[thread].finder));
                placement_.StartAway(helpers_.back());
            }
        } catch (const std::system_error&) {
        }
    }

    ~ParallelGreedyPacker() override {
        Stop();
        for (std::thread& helper : helpers_) helper.join();
    }

    void Write(const uint8_t* data, size_t size) override {
        plainSize_ += size;
        while (size > 0) {
            Chunk& chunk = Filling();
            const size_t count = std::min<size_t>(size, chunk.start + chunkSize_ + kLookAhead - chunk.filled);
            std::memcpy(chunk.plain.get() + chunk.filled, data, count);
            chunk.filled += uint32_t(count);
            data += count;
            size -= count;
            if (chunk.filled == chunk.start + chunkSize_ + kLookAhead) Submit(chunk.start + chunkSize_);
        }
        while (Advance(false)) {
        }
    }

    void Finish() override {
        Chunk& chunk = Filling();
        if (chunk.filled > chunk.start) Submit(chunk.filled);  // the rest, look-ahead and all
        while (joined_ < submitted_) Advance(true);
        // Nothing is left for the other threads: they end while the
        // stream's end is written and handed on.
        Stop();
        emitter_.Finish();
    }

    uint64_t PlainSize() const override { return plainSize_; }

private:
    // Tells the other threads to end.
    void Stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            Changed();
        }
        workReady_.notify_all();
    }

    static constexpr uint32_t kLookAhead = kMaxMatchLength - 1;
    static constexpr size_t kMaxChunkSize = size_t(4) << 20;  // bounds a chunk's buffer and steps
    // Chunks on their way per thread, taken in turn by whichever thread is
    // free, so that a slow chunk does not hold the others up. Four were no
    // faster than two, and take more memory.
    static constexpr uint32_t kChunksPerThread = 2;

    // Chunks and finders are written by different threads at once, so each
    // has cache lines of its own.
    static constexpr size_t kCacheLine = 64;

    // From this many threads on, the threads also write the stream, a piece
    // per chunk. The writing is about a sixth to a quarter of the work: with
    // fewer threads the calling thread writes it beside the parse and never
    // holds the others up, and pieces would only add the work of joining
    // them.
    static constexpr size_t kPieceThreads = 4;

    // How long a thread with nothing to do spins before it sleeps.
    static constexpr auto kSpinTime = std::chrono::microseconds(250);

    // Code widths by match length, for the sums over a chunk's steps.
    static constexpr auto kLengthCodeWidths = [] {
        std::array<uint8_t, kMaxMatchLength + 1> widths{};
        for (uint32_t length = kMinMatchLength; length <= kMaxMatchLength; ++length)
            widths[length] = uint8_t(LengthCode(length).width);
        return widths;
    }();

    // Code bits and tokens of a step, for the phase of the stream after it.
    static uint32_t StepBits(const ParseStep& step) {
        return step.distance == 0 ? 0 : kLengthCodeWidths[step.length] + DistanceCode(step.distance).width;
    }
    static uint32_t StepTokens(const ParseStep& step) { return step.distance == 0 ? step.length : 1; }

    // Steps are stored by the parse without being constructed first: their
    // defaults would touch every page.
    struct StepsDelete {
        void operator()(ParseStep* steps) const { ::operator delete(steps); }
    };

    struct alignas(kCacheLine) Chunk {
        // The kWindowSize bytes before the chunk (fewer at the input's
        // start), the chunk from `start` to `end`, and the look-ahead up to
        // `filled`. Left uninitialised: a short input touches only the pages
        // it fills.
        std::unique_ptr<uint8_t[]> plain;
        uint64_t origin = 0;  // the input offset of plain[0]
        uint32_t start = 0;
        uint32_t end = 0;
        uint32_t filled = 0;
        // The parse from start, up to parsedEnd (end or a little past it),
        // with each run of literals in one step, and its tokens and code
        // bits. Room for a step per position of the longest chunk (the last
        // one takes the look-ahead too), since each starts at a position of
        // its own below end; left uninitialised, so that only the pages of
        // the steps made are touched.
        std::unique_ptr<ParseStep[], StepsDelete> steps;
        size_t stepCount = 0;
        uint32_t parsedEnd = 0;
        uint64_t tokens = 0;
        uint64_t bits = 0;
        // The true parse through the chunk, from the merge: the steps of
        // `entry` from entryPos, then those of `steps` from `from` on; and
        // the stream's phase before it.
        uint32_t entryPos = 0;
        std::vector<ParseStep> entry;
        size_t from = 0;
        EmitPhase phase;
        std::optional<StreamEmitter> piece;  // its part of the stream, written from phase
        std::exception_ptr failure;  // of the parse or the writing
        bool parsed = false;  // under the packer's mutex
        bool written = false;  // under the packer's mutex

        // With `sums`, also the tokens and code bits of the steps.
        void Parse(MatchFinder& finder, bool sums) {
            finder.Reset(plain.get(), filled);
            parsedEnd = finder.Parse(start, end, steps.get(), end - start, stepCount);
            tokens = 0;
            bits = 0;
            if (!sums) return;
            uint64_t stepTokens = 0;
            uint64_t stepBits = 0;
            for (size_t index = 0; index < stepCount; ++index) {
                stepTokens += StepTokens(steps[index]);
                stepBits += StepBits(steps[index]);
            }
            tokens = stepTokens;
            bits = stepBits;
        }

        // Writes the true parse through the chunk, as the merge found it.
        void WriteTo(StreamEmitter& emitter) const {
            const uint8_t* next = emitter.Emit(entry.data(), entry.size(), plain.get() + entryPos);
            emitter.Emit(steps.get() + from, stepCount - from, next);
        }

        void Write() {
            if (piece)
                piece->Restart(phase);
            else
                piece.emplace(phase);
            WriteTo(*piece);
        }

        // Starts as the chunk after `before`, with what `before` holds of it.
        void Follow(const Chunk& before) {
            const uint32_t kept = std::min(before.end, kWindowSize);
            filled = before.filled - (before.end - kept);
            std::memcpy(plain.get(), before.plain.get() + before.end - kept, filled);
            origin = before.origin + (before.end - kept);
            start = kept;
            end = 0;
            failure = nullptr;
            parsed = false;
            written = false;
        }
    };

    struct alignas(kCacheLine) Finder {
        MatchFinder finder;
    };

    Chunk& Filling() { return chunks_[submitted_ % chunks_.size()]; }

    // Queues the filling chunk up to `end`, and starts the next one in the
    // slot of the oldest, once that is joined to the stream.
    void Submit(uint32_t end) {
        Chunk& chunk = Filling();
        chunk.end = end;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++submitted_;
            Changed();
        }
        workReady_.notify_one();
        while (submitted_ - joined_ == chunks_.size()) Advance(true);
        Filling().Follow(chunk);
    }

    // Takes the oldest chunks a step on, in order: merges the parsed ones
    // into the true parse (which queues their writing), then joins the
    // oldest written one to the stream. With `wait`, works on queued chunks
    // or waits until it can join one. Returns whether it joined one.
    bool Advance(bool wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (merged_ < submitted_ && chunks_[merged_ % chunks_.size()].parsed) {
                Chunk& chunk = chunks_[merged_ % chunks_.size()];
                lock.unlock();
                if (chunk.failure) std::rethrow_exception(chunk.failure);
                Merge(chunk);
                if (!inPieces_) {
                    chunk.WriteTo(emitter_);
                    lock.lock();
                    writeClaimed_ = ++merged_;
                    ++joined_;
                    return true;
                }
                lock.lock();
                ++merged_;
                Changed();
                workReady_.notify_one();
                continue;
            }
            if (joined_ < merged_ && chunks_[joined_ % chunks_.size()].written) {
                Chunk& chunk = chunks_[joined_ % chunks_.size()];
                lock.unlock();
                if (chunk.failure) std::rethrow_exception(chunk.failure);
                emitter_.Append(*chunk.piece);
                ++joined_;
                return true;
            }
            if (!wait) return false;
            if (!RunNext(lock, finders_[0].finder)) {
                const uint64_t seen = changes_.load(std::memory_order_relaxed);
                Wait(lock, chunkDone_, [&] { return changes_.load(std::memory_order_relaxed) != seen; });
            }
        }
    }

    // A thread other than the calling one: parses and writes chunks until
    // the packer stops.
    void Help(MatchFinder& finder) {
        std::unique_lock<std::mutex> lock(mutex_);
        placement_.Release();
        for (;;) {
            Wait(lock, workReady_, [this] { return stopping_ || writeClaimed_ < merged_ || claimed_ < submitted_; });
            if (stopping_) return;
            RunNext(lock, finder);
        }
    }

    // Waits under `lock` until `ready()`, woken through `signal`. It spins
    // for a moment first: work mostly comes that soon, and a thread put to
    // sleep can take a millisecond to run again where an idle core halts,
    // as a virtual machine's does. A change that leaves it not ready yet
    // (another chunk done) does not end the spinning.
    template <typename Ready>
    void Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& signal, const Ready& ready) {
        if (ready()) return;
        const auto until = std::chrono::steady_clock::now() + kSpinTime;
        do {
            const uint64_t seen = changes_.load(std::memory_order_relaxed);
            lock.unlock();
            while (changes_.load(std::memory_order_relaxed) == seen && std::chrono::steady_clock::now() < until)
                PauseCpu();
            lock.lock();
            if (ready()) return;
        } while (std::chrono::steady_clock::now() < until);
        signal.wait(lock, ready);
    }

    // Under the mutex, after every change that a thread may wait for.
    void Changed() { changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

    static void PauseCpu() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    // Takes the next queued work, writing before parsing (the stream waits
    // for the writing), and does it without the lock. Returns whether there
    // was any.
    bool RunNext(std::unique_lock<std::mutex>& lock, MatchFinder& finder) {
        const bool write = writeClaimed_ < merged_;
        if (!write && claimed_ == submitted_) return false;
        Chunk& chunk = write ? chunks_[writeClaimed_++ % chunks_.size()] : chunks_[claimed_++ % chunks_.size()];
        lock.unlock();
        try {
            if (write)
                chunk.Write();
            else
                chunk.Parse(finder, inPieces_);
        } catch (...) {
            chunk.failure = std::current_exception();
        }
        lock.lock();
        (write ? chunk.written : chunk.parsed) = true;
        Changed();
        chunkDone_.notify_one();
        return true;
    }

    // Finds the true parse through the chunk: from pos_ to the chunk's end
    // or a little past it. The chunk's parse visited the first position of
    // each step and every position of a run of literals; from the first of
    // them that the true parse reaches, the two agree. Sets the chunk's
    // phase and moves the stream's on.
    void Merge(Chunk& chunk) {
        const uint8_t* plain = chunk.plain.get();
        const ParseStep* const steps = chunk.steps.get();
        const size_t stepCount = chunk.stepCount;
        uint32_t pos = uint32_t(pos_ - chunk.origin);
        chunk.entryPos = pos;
        chunk.entry.clear();
        chunk.from = stepCount;
        chunk.phase = phase_;
        uint64_t tokens = 0;  // of the true parse through the chunk
        uint64_t bits = 0;
        uint64_t skippedTokens = 0;  // of the chunk's steps before the meeting
        uint64_t skippedBits = 0;
        auto enter = [&](const ParseStep& step) {
            chunk.entry.push_back(step);
            tokens += StepTokens(step);
            bits += StepBits(step);
            pos += step.length;
        };
        auto skip = [&](const ParseStep& step) {
            skippedTokens += StepTokens(step);
            skippedBits += StepBits(step);
        };
        size_t index = 0;
        uint32_t visited = chunk.start;  // the position of steps[index]
        // The calling thread's finder follows the merge where it does not
        // meet the chunk's parse; nothing else uses it until the merge ends.
        MatchFinder& inOrder = finders_[0].finder;
        bool warm = false;  // whether inOrder works on this chunk
        while (pos < chunk.end) {
            for (; visited < pos && index < stepCount; ++index) {
                skip(steps[index]);
                if (steps[index].distance == 0 && visited + steps[index].length > pos) {
                    // pos lies inside this run: the rest of it comes first
                    visited += steps[index].length;
                    ++index;
                    enter(ParseStep{uint16_t(visited - pos), 0});
                    break;
                }
                visited += steps[index].length;
            }
            if (visited == pos && index < stepCount) {  // from here on the chunk's parse is the true one
                chunk.from = index;
                tokens += chunk.tokens - skippedTokens;
                bits += chunk.bits - skippedBits;
                pos = chunk.parsedEnd;
                break;
            }
            if (pos >= chunk.end) break;
            // The match at pos by a finder that follows the merge, warmed
            // on the window before it.
            if (!warm) inOrder.Reset(plain, chunk.filled, pos > kWindowSize ? pos - kWindowSize : 0);
            warm = true;
            const Match match = inOrder.Find(pos);
            enter(match.length >= kMinMatchLength ? ParseStep{uint16_t(match.length), uint16_t(match.distance)}
                                                  : ParseStep{});
        }
        pos_ = chunk.origin + pos;
        if (!inPieces_) return;
        phase_.groupTokens = uint32_t((phase_.groupTokens + tokens) % 8);
        phase_.fill = uint32_t((phase_.fill + bits) % 16);
    }

    const uint32_t chunkSize_;
    std::vector<Chunk> chunks_;  // a ring: the chunks on their way, then the one filling
    std::vector<Finder> finders_;  // one per thread, the calling thread's first
    const bool inPieces_;  // whether the threads write the stream too
    uint64_t plainSize_ = 0;
    uint64_t pos_ = 0;  // the input offset of the true parse, merged up to here
    EmitPhase phase_;  // of the stream after the merged chunks
    uint64_t joined_ = 0;  // chunks joined to the stream, by the calling thread only

    std::mutex mutex_;
    std::condition_variable workReady_;  // a chunk was queued, or the packer stops
    std::condition_variable chunkDone_;
    // Chunks queued, taken to parse, merged (which queues their writing) and
    // taken to write; written under the mutex.
    uint64_t submitted_ = 0;
    uint64_t claimed_ = 0;
    uint64_t merged_ = 0;
    uint64_t writeClaimed_ = 0;
    bool stopping_ = false;
    // Counts the changes above, for the spinning of Wait, which reads it
    // without the mutex.
    std::atomic<uint64_t> changes_ = 0;
    const ThreadPlacement placement_;  // of the helpers, away from the calling thread at first
    std::vector<std::thread> helpers_;
};

// The optimal parse, one block of kOptimalBlockSize at a time, each once it
// and the kMaxMatchLength bytes after it are there.
//
// Every block is parsed by ParseBlockAlone from a buffer of its own: the
// kMaxDistance bytes before it, the block and the look-ahead, the same steps
// as a parser that ran through all blocks before. So with several threads
// up to one block per thread is parsed at once, each by the parser of its
// thread, while the calling thread takes in the next block and writes the
// parsed ones in order. A block waits for its parse only when all threads
// are busy. Memory: per thread a parser (8 bytes per position of a block)
// and a block, and the block being filled.
class OptimalPacker final : public PackStream::Packer {
public:
    OptimalPacker(StreamSink& sink, const PackSettings& settings)
        : Packer(sink, settings.holdLimit),
          parsers_(std::clamp(settings.threads, 1u, kMaxThreads)),
          filling_(std::make_unique<Block>()) {}

    void Write(const uint8_t* data, size_t size) override {
        plainSize_ += size;
        while (size > 0) {
            const size_t count = filling_->Append(data, size);
            data += count;
            size -= count;
            if (filling_->filled == Block::kCapacity) Submit(kOptimalBlockSize);
        }
        while (!parsing_.empty() && parsing_.front()->Parsed()) WriteOldest();
    }

    void Finish() override {
        while (filling_->filled > filling_->start)
            Submit(std::min(kOptimalBlockSize, filling_->filled - filling_->start));
        while (!parsing_.empty()) WriteOldest();
        emitter_.Finish();
    }

    uint64_t PlainSize() const override { return plainSize_; }

private:
    // Each takes a parser, which keeps its block's steps, and a block: 9 MiB.
    static constexpr unsigned kMaxThreads = 8;

    struct Block {
        static constexpr uint32_t kCapacity = kMaxDistance + kOptimalBlockSize + kMaxMatchLength;
        // kMaxDistance bytes before the block (fewer at the input's start),
        // the block from `start` and the look-ahead after it. Left
        // uninitialised: a short input touches only the pages it fills.
        std::unique_ptr<uint8_t[]> plain = std::make_unique_for_overwrite<uint8_t[]>(kCapacity);
        uint32_t start = 0;
        uint32_t filled = 0;
        uint32_t size = 0;  // of the block, once submitted
        OptimalParser* parser = nullptr;  // holds the steps once parsed
        std::future<void> parse;  // last, so that a running parse ends before the rest goes

        size_t Append(const uint8_t* data, size_t count) {
            count = std::min<size_t>(count, kCapacity - filled);
            std::memcpy(plain.get() + filled, data, count);
            filled += uint32_t(count);
            return count;
        }

        // Starts as the block after `before`, with what `before` holds of it.
        void Follow(const Block& before) {
            const uint32_t end = before.start + before.size;
            const uint32_t kept = std::min(end, kMaxDistance);
            filled = before.filled - (end - kept);
            std::memcpy(plain.get(), before.plain.get() + end - kept, filled);
            start = kept;
        }

        void Parse() { parser->ParseBlockAlone(plain.get(), start, size, filled); }

        bool Parsed() const {
            return !parse.valid() || parse.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }
    };

    // Hands the filling block's first `size` bytes to a parser; what lies
    // after them starts the next block.
    void Submit(uint32_t size) {
        std::unique_ptr<Block> block = std::move(filling_);
        block->size = size;
        filling_ = spare_ ? std::move(spare_) : std::make_unique<Block>();
        filling_->Follow(*block);
        while (parsing_.size() == parsers_.size()) WriteOldest();
        // The parser of block k parsed block k - threads, written by now.
        block->parser = &parsers_[submitted_++ % parsers_.size()];
        if (parsers_.size() == 1)
            block->Parse();
        else
            block->parse = std::async(std::launch::async, &Block::Parse, block.get());
        parsing_.push_back(std::move(block));
    }

    // Waits for the oldest block's parse and writes its steps.
    void WriteOldest() {
        Block& block = *parsing_.front();
        if (block.parse.valid()) block.parse.get();
        const OptimalParser& parser = *block.parser;
        const uint8_t* plain = block.plain.get() + block.start;
        std::array<ParseStep, 1024> steps;
        for (uint32_t index = 0; index < parser.StepCount();) {
            const uint32_t count = std::min(uint32_t(steps.size()), parser.StepCount() - index);
            for (uint32_t k = 0; k < count; ++k) steps[k] = parser.Step(index + k);
            plain = emitter_.Emit(steps.data(), count, plain);
            index += count;
        }
        spare_ = std::move(parsing_.front());
        parsing_.erase(parsing_.begin());
    }

    std::vector<OptimalParser> parsers_;  // first, so that it outlives the parses
    std::vector<std::unique_ptr<Block>> parsing_;  // submitted, not yet written, in order
    std::unique_ptr<Block> filling_;
    std::unique_ptr<Block> spare_;
    uint64_t submitted_ = 0;
    uint64_t plainSize_ = 0;
};

}  // namespace

PackStream::PackStream(StreamSink& sink, const PackSettings& settings) {
    if (settings.parse == Parse::Optimal)
        packer_ = std::make_unique<OptimalPacker>(sink, settings);
    else if (settings.threads > 1 && settings.search == MatchSearch::Fast)
        packer_ = std::make_unique<ParallelGreedyPacker>(sink, settings);
    else
        packer_ = std::make_unique<GreedyPacker>(sink, settings);
}

PackStream::~PackStream() = default;

void PackStream::Write(const uint8_t* data, size_t size) { packer_->Write(data, size); }
void PackStream::Finish() { packer_->Finish(); }
uint64_t PackStream::PlainSize() const { return packer_->PlainSize(); }
uint64_t PackStream::PackedSize() const { return packer_->PackedSize(); }
