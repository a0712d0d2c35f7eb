// The writer's passes: tokens into groups and code words, pieces joined in
// order, and the held bytes handed on to the sink.
#include "stream_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <memory>
#include <utility>

namespace {

constexpr size_t kFlushSize = size_t(1) << 16;  // the writer hands on pieces of about this
constexpr size_t kTokenRoom = kMaxGroupBytes + 1;  // a group, and the trailing byte

}  // namespace

// Inline, as it was within the class: Emit calls it once a pass, and its
// loop is short.
inline void StreamEmitter::FillSlots() {
    uint8_t* const out = out_.get();
    const uint64_t base = outBase_;
    const uint64_t* const slots = slots_;
    const uint16_t* const words = words_;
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
    std::copy(slots_ + wordCount_, slots_ + slotCount_, slots_);
    slotCount_ -= wordCount_;
    wordCount_ = 0;
}

StreamEmitter::StreamEmitter(StreamSink& sink, size_t holdLimit)
    : sink_(&sink), holdLimit_(holdLimit), flushAt_(std::min(kFlushSize, holdLimit)) {
    Reserve(kFlushSize + 2 * kTokenRoom);
    slots_[0] = 0;  // word 0 opens the stream
    slotCount_ = 1;
    outLen_ = 2;
    out_[0] = out_[1] = 0;
}

StreamEmitter::StreamEmitter(EmitPhase phase) : sink_(nullptr), holdLimit_(SIZE_MAX), flushAt_(SIZE_MAX) {
    Reserve(kFlushSize + 2 * kTokenRoom);
    Restart(phase);
}

void StreamEmitter::Restart(EmitPhase phase) {
    assert(sink_ == nullptr);
    std::memset(out_.get(), 0, kPieceHeader);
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

void StreamEmitter::Append(const StreamEmitter& piece) {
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
    while (outLen_ + bytes + 2 * kTokenRoom > outRoom_) {
        if (flags_ == kNoTokens) Flush();
        if (outLen_ + bytes + 2 * kTokenRoom > outRoom_) Reserve(2 * outRoom_);
    }
    const size_t at = outLen_;
    std::memcpy(out_.get() + at, piece.out_.get() + kPieceHeader, bytes);
    outLen_ += bytes;
    for (size_t k = 0; k < piece.slotCount_; ++k)
        if (piece.slots_[k] >= kPieceHeader) slots_[slotCount_++] = outBase_ + at + (piece.slots_[k] - kPieceHeader);
    if (!foreignGroupOpen && piece.flags_ != kNoTokens) {
        flagAt_ = at + (piece.flagAt_ - kPieceHeader);
        flags_ = piece.flags_;
    }
    if (flags_ == kNoTokens && outLen_ >= flushAt_) Flush();
}

namespace {

// A code word, low byte first.
inline void StoreWord(uint8_t* at, uint16_t word) {
    if constexpr (std::endian::native == std::endian::big) word = uint16_t(word << 8 | word >> 8);
    std::memcpy(at, &word, sizeof word);
}

// The codes of the lengths: the bits in the low byte, the width above.
constexpr auto kLengthCodes = [] {
    std::array<uint16_t, kMaxMatchLength + 1> codes{};
    for (uint32_t length = kMinMatchLength; length <= kMaxMatchLength; ++length)
        codes[length] = uint16_t(LengthCode(length).bits | LengthCode(length).width << 8);
    return codes;
}();
static_assert(LengthCode(kMaxMatchLength).bits < 0x100);

// The codes of the distances by the bit width of distance - 1 (the class):
// the width above, in the low half what the distance's code value lies
// above the distance, modulo 2^16.
constexpr auto kDistanceCodes = [] {
    std::array<uint32_t, 13> codes{};
    for (uint32_t width = 0; width < codes.size(); ++width) {
        const uint32_t largest = 1u << width;  // the largest distance of the class
        const BitCode code = DistanceCode(largest);
        codes[width] = uint16_t(code.bits - largest) | code.width << 16;
    }
    return codes;
}();

// The class of a distance, 1 to kMaxDistance: 2 * (distance - 1) + 1 has
// one bit more than distance - 1 and is never 0.
inline uint32_t DistanceClassOf(uint32_t distance) {
    return uint32_t(std::countl_zero((distance - 1) * 2 + 1)) ^ 31;
}

}  // namespace

// The loop runs with the writer's state in locals, group after group,
// until the buffer is due to be handed on: stores of output bytes could
// alias members, which would otherwise be reloaded after every byte.
//
// The reader fetches a word each time its count of consumed code bits
// passes a multiple of 16 (the first take needs word 1 at once), so a match
// that takes the count from C to C + width brings
// ceil((C + width) / 16) - ceil(C / 16) words, all at its place in the
// stream whichever of its two takes fetches them. Between matches one slot
// waits, the oldest word's, and a second, the next word's, when the bits
// end inside a word. The accumulator holds the bits from the oldest waiting
// word on. After each match its top two words go into the two oldest slots
// (there are always two then: the match's bits reach into the word after
// the oldest, whose slot is fetched by then), complete or not, and the
// complete ones give up their place. A word is thus written into its slot
// as it grows and is final once complete, with no branch on how many words
// a match fetches or completes.
const uint8_t* StreamEmitter::Emit(const ParseStep* steps, size_t count, const uint8_t* plain) {
    const ParseStep* const stepsEnd = steps + count;
    uint32_t runDone = 0;  // literals written of the run at *steps
    while (steps != stepsEnd) {
        uint8_t* const out = out_.get();
        uint8_t* const stop = out + std::min(std::max(flushAt_, outLen_ + kTokenRoom), outRoom_ - kTokenRoom);
        uint8_t* at = out + outLen_;
        uint8_t* flagAt = out + flagAt_;
        uint32_t flags = flags_;
        uint64_t acc = bitAcc_;
        uint32_t fill = bitFill_;
        // The waiting slots; one whose bytes went to the sink gets a
        // stand-in past the buffer's room.
        uint8_t* const standIn = out + outRoom_;
        const size_t waitingBefore = slotCount_;
        uint8_t* waiting[2] = {standIn, standIn};
        for (size_t k = 0; k < waitingBefore; ++k)
            waiting[k] = slots_[k] >= outBase_ ? out + (slots_[k] - outBase_) : standIn + 2 * k;
        uint8_t* oldest = waiting[0];
        uint8_t* next = waitingBefore > 1 ? waiting[1] : standIn;  // meaningful while fill != 0
        while (steps != stepsEnd) {
            if (flags == kNoTokens) {
                if (at >= stop) break;
                flagAt = at++;
                flags = kGroupOpen;
            }
            const uint32_t length = steps->length;
            const uint32_t distance = steps->distance;
            ++steps;
            if (distance == 0) {
                uint32_t left = length - runDone;
                uint32_t room = uint32_t(std::countl_zero(flags)) - 23;
                if (left <= room) {
                    // The run fits the open group.
                    for (uint32_t k = 0; k < left; ++k) at[k] = plain[k];
                    at += left;
                    plain += left;
                    flags = ((flags + 1) << left) - 1;
                    runDone = 0;
                    if (flags >= kFullGroup) {
                        *flagAt = uint8_t(flags);
                        flags = kNoTokens;
                    }
                    continue;
                }
                // The run's literals, as many groups as it takes or the
                // buffer allows.
                for (;;) {
                    const uint32_t literals = std::min(left, room);
                    if (left >= 8) {
                        std::memcpy(at, plain, 8);  // the group has room for 8 bytes
                    } else {
                        for (uint32_t k = 0; k < literals; ++k) at[k] = plain[k];
                    }
                    at += literals;
                    plain += literals;
                    left -= literals;
                    flags = ((flags + 1) << literals) - 1;
                    if (flags >= kFullGroup) {
                        *flagAt = uint8_t(flags);
                        flags = kNoTokens;
                    }
                    if (left == 0 || at >= stop) break;
                    flagAt = at++;
                    flags = kGroupOpen;
                    room = 8;
                }
                runDone = length - left;
                if (left != 0) {
                    --steps;  // the rest of the run in the next pass
                    break;
                }
                runDone = 0;
                continue;
            }
            plain += length;
            flags <<= 1;
            const uint32_t lengthCode = kLengthCodes[length];
            const uint32_t distanceCode = kDistanceCodes[DistanceClassOf(distance)];
            const uint32_t distanceWidth = distanceCode >> 16;
            const uint32_t end = fill + (lengthCode >> 8) + distanceWidth;  // 7 to 43
            const uint64_t code = uint64_t(lengthCode & 0xFF) << distanceWidth | ((distance + distanceCode) & 0xFFFF);
            acc |= code << (64 - end);
            // The slots in order: the oldest, the next if it waits, then
            // the ones fetched here.
            uint8_t* inOrder[4];
            const uint32_t begun = fill != 0;
            inOrder[0] = oldest;
            inOrder[1] = next;
            inOrder[1 + begun] = at;
            inOrder[2 + begun] = at + 2;
            at += 2 * (((end + 15) >> 4) - begun);
            StoreWord(oldest, uint16_t(acc >> 48));
            StoreWord(inOrder[1], uint16_t(acc >> 32));
            const uint32_t completed = end >> 4;  // 0 to 2
            oldest = inOrder[completed];
            next = inOrder[completed + 1];
            acc <<= end & 48;
            fill = end & 15;
            if (flags >= kFullGroup) {
                *flagAt = uint8_t(flags);
                flags = kNoTokens;
            }
        }
        // The slots still waiting hold their bits so far (a slot fetched
        // with the last word of a match has none yet), so that no byte goes
        // to the sink unwritten.
        const size_t stillWaiting = 1 + (fill != 0);
        waiting[0] = oldest;
        waiting[1] = next;
        StoreWord(oldest, uint16_t(acc >> 48));
        if (stillWaiting > 1) StoreWord(next, uint16_t(acc >> 32));
        // The words completed for slots that went to the sink before: they
        // leave in order, so those before the oldest stand-in still waiting.
        const size_t completedSent = oldest == standIn ? 0 : oldest == standIn + 2 ? 1 : waitingBefore;
        for (size_t k = 0; k < completedSent; ++k) {
            if (slots_[k] >= outBase_) continue;
            const uint64_t stable = k + 1 < waitingBefore ? std::min(slots_[k + 1], outBase_) : outBase_;
            OverwriteSent(slots_[k], uint16_t(standIn[2 * k] | standIn[2 * k + 1] << 8), stable);
        }
        uint64_t offsets[2];
        for (size_t k = 0; k < stillWaiting; ++k)
            offsets[k] = waiting[k] >= standIn ? slots_[(waiting[k] - standIn) / 2] : outBase_ + uint64_t(waiting[k] - out);
        std::copy(offsets, offsets + stillWaiting, slots_);
        slotCount_ = stillWaiting;
        outLen_ = size_t(at - out);
        flagAt_ = size_t(flagAt - out);
        flags_ = flags;
        bitAcc_ = acc;
        bitFill_ = fill;
        if (flags == kNoTokens && at >= stop) {
            if (outLen_ >= flushAt_) Flush();
            MakeRoom();
        }
    }
    return plain;
}

void StreamEmitter::Finish() {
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
    sink_->Write(out_.get(), outLen_);
    outBase_ = end;
    outLen_ = 0;
}

void StreamEmitter::OverwriteSent(uint64_t slot, uint16_t word, uint64_t stable) {
    const uint8_t bytes[2] = {uint8_t(word), uint8_t(word >> 8)};
    sink_->Overwrite(slot, bytes, 2);
    sink_->Settle(stable);
}

void StreamEmitter::Flush() {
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
    sink_->Write(out_.get(), count);
    std::memmove(out_.get(), out_.get() + count, outLen_ - count);
    outLen_ -= count;
    outBase_ += count;
}

void StreamEmitter::MakeRoom() {
    if (outLen_ + 2 * kTokenRoom <= outRoom_) return;
    Flush();
    if (outLen_ + 2 * kTokenRoom > outRoom_) Reserve(2 * outRoom_);
}

void StreamEmitter::Reserve(size_t size) {
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(size + kStandInBytes);
    if (outLen_ > 0) std::memcpy(grown.get(), out_.get(), outLen_);
    out_ = std::move(grown);
    outRoom_ = size;
}
