// The writer's passes: tokens into groups and code words, pieces joined in
// order, and the held bytes handed on to the sink.
#include "stream_writer.h"

#include <algorithm>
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

// The loop runs with the writer's state in locals, group after group,
// until the buffer is due to be handed on: stores of output bytes could
// alias members, which would otherwise be reloaded after every byte.
// Reserved slots and complete words go to arrays of their own, in order,
// and the words into their slots once the loop is left.
const uint8_t* StreamEmitter::Emit(const ParseStep* steps, size_t count, const uint8_t* plain) {
    const ParseStep* const stepsEnd = steps + count;
    uint32_t runDone = 0;  // literals written of the run at *steps
    while (steps != stepsEnd) {
        uint8_t* const out = out_.get();
        const size_t stop = std::min(std::max(flushAt_, outLen_ + kTokenRoom), outRoom_ - kTokenRoom);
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
    auto grown = std::make_unique_for_overwrite<uint8_t[]>(size);
    if (outLen_ > 0) std::memcpy(grown.get(), out_.get(), outLen_);
    out_ = std::move(grown);
    outRoom_ = size;
}
