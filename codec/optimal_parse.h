// Bit-optimal parse.
//
// Every token's cost in the packed stream depends on the token alone: a
// literal is its flag bit and its byte (9 bits), a match its flag bit, its
// length code and its distance code. The cheapest parse is therefore a
// shortest path over the plain positions 0..n, in which position p has an
// edge to p + 1 (a literal) and, for every length L the bytes at p repeat
// within the window, an edge to p + L. Of the distances that reach L the
// nearest is never dearer (distance codes widen with the distance), so one
// edge per length suffices.
//
// The path ignores the stream's rounding (flag bytes of eight tokens, 16-bit
// code words), which moves the packed size by at most a few bytes; the
// caller compares with the greedy stream and keeps the smaller one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "packed_format.h"

// The step's cost in bits, its flag bit included.
uint32_t StepCost(const ParseStep& step);

// The path is found block by block, each from its own start to its own end,
// so that its bookkeeping stays small; a block boundary costs at most the
// few bits of a match cut in two. The blocks start at multiples of
// kOptimalBlockSize of the whole input, so their size is part of the bytes
// that --best writes.
inline constexpr uint32_t kOptimalBlockSize = 1u << 20;

// The cheapest parse of a stream, one block at a time. ParseBlock runs the
// match tree on through all blocks, the reference that the proof in
// optimal_parse.cpp and its test hold the packer's parse to;
// ParseBlockAlone starts it afresh on the
// kMaxDistance bytes before the block, which gives the same steps (see
// optimal_parse.cpp for why), so blocks can be parsed in any order and by
// several parsers at once. Either reads up to kMaxMatchLength bytes past the
// block's end.
class OptimalParser {
public:
    OptimalParser();
    ~OptimalParser();

    // Appends the steps of the block of `blockSize` bytes (at most
    // kOptimalBlockSize) at `data` + `blockStart` to `steps`. `data` holds
    // the `end` bytes of a buffer: kMaxDistance before the block (or all
    // since the input's start) and kMaxMatchLength after it, unless the
    // input ends sooner. Blocks must follow each other without a gap, in
    // one buffer.
    void ParseBlock(const uint8_t* data, uint32_t blockStart, uint32_t blockSize, uint32_t end,
                    std::vector<ParseStep>& steps);

    // The same for a block on its own: `data` holds what ParseBlock needs,
    // and the block need not follow the one this parser parsed before. A
    // `blockStart` below kMaxDistance is the input's start. The steps stay
    // in the parser until its next parse: StepCount() of them, in order.
    void ParseBlockAlone(const uint8_t* data, uint32_t blockStart, uint32_t blockSize,
                         uint32_t end);
    uint32_t StepCount() const { return stepsEnd_ - firstStep_; }
    ParseStep Step(uint32_t index) const;

private:
    class MatchTree;
    // The shortest path through the block; its steps end up in arrival_.
    void FindPath(const uint8_t* data, uint32_t blockStart, uint32_t blockSize, uint32_t end);

    std::unique_ptr<MatchTree> tree_;
    std::vector<int32_t> cost_;
    std::vector<uint32_t> arrival_;
    uint32_t firstStep_ = 0;  // the last parse's steps: arrival_[firstStep_, stepsEnd_)
    uint32_t stepsEnd_ = 0;
};
