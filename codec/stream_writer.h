// The writer of the packed stream: tokens in, the format's bytes out, in one pass.
//
// The writer places every code word in one pass. At each match it replays the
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
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "packed_format.h"
#include "zenk_stream.h"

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
    StreamEmitter(StreamSink& sink, size_t holdLimit);

    // A piece of a stream, written on its own from `phase` and joined to the
    // stream by Append. Its bytes stay in the buffer, behind a header that
    // stands for what lies before the piece: the open group's flag byte,
    // which gets the piece's flags, and the waiting slots, which get the
    // words the piece completes first (without the bits before the piece,
    // taken as 0).
    explicit StreamEmitter(EmitPhase phase);

    // Starts a piece over, from `phase`, with the buffers it has.
    void Restart(EmitPhase phase);

    // Joins a piece written from the phase this stream is in.
    void Append(const StreamEmitter& piece);

    // Writes the tokens of `count` steps; `plain` holds the bytes they cover,
    // from the first step's position. Returns the end of those bytes. A step
    // of distance 0 is a run of `length` literals.
    const uint8_t* Emit(const ParseStep* steps, size_t count, const uint8_t* plain);

    // Writes the trailing byte and the end pattern, and hands everything on.
    void Finish();

    uint64_t Size() const { return outBase_ + outLen_; }

private:
    // Puts each complete word into its slot, the oldest first; the slots
    // still waiting for their words move to the front.
    void FillSlots();

    // Fills a slot whose placeholder already went to the sink; `stable` is
    // where the bytes stop being final once it is filled.
    [[gnu::noinline]] void OverwriteSent(uint64_t slot, uint16_t word, uint64_t stable);

    // The stream offset below which every byte is final; with every complete
    // word in its slot.
    uint64_t StableEnd() const { return slotCount_ > 0 ? slots_[0] : outBase_ + outLen_; }

    // Called between groups, with every complete word in its slot: hands on
    // the final bytes, and the held ones once they pass the hold limit or
    // their slot already went to the sink.
    void Flush();

    // Room for a whole group and the trailing byte; between groups.
    void MakeRoom();

    // Grows the buffer to `size` bytes (and the stand-ins), keeping the
    // outLen_ in it. Left
    // uninitialised: every byte is written before it is read or handed on
    // (a slot's placeholder too), and a short stream touches only the
    // bytes it makes.
    void Reserve(size_t size);

    static constexpr size_t kPieceHeader = 5;  // a piece's flag byte and two slots before it
    // Past outRoom_, the buffer holds two stand-ins: where Emit assembles the
    // words of waiting slots that already went to the sink.
    static constexpr size_t kStandInBytes = 2 * 2;
    StreamSink* const sink_;  // none for a piece
    const size_t holdLimit_;
    const size_t flushAt_;
    std::unique_ptr<uint8_t[]> out_;
    size_t outRoom_ = 0;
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
    // word begun); within a match up to four.
    static constexpr size_t kSlotRoom = 4;
    uint64_t slots_[kSlotRoom] = {};
    uint16_t words_[kSlotRoom] = {};
    size_t slotCount_ = 0;
    size_t wordCount_ = 0;
};
