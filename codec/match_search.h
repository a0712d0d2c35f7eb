// Match search of the greedy parse.
//
// At position p of n plain bytes the parse wants the longest earlier copy of
// the bytes at p, under these rules:
//   - candidates start at most kWindowSize bytes back (distance 1 to 4095;
//     the format would allow 4096, the greedy parse never uses it);
//   - a match is at most kMaxMatchLength bytes and never reads at or past n,
//     but may overlap the bytes at p and beyond;
//   - among equally long candidates below kMaxMatchLength the nearest wins;
//   - among candidates that reach kMaxMatchLength the farthest wins;
//   - position 0 has no candidates, and a best length below
//     kMinMatchLength is no match.
// ScanLongestMatch applies these rules by trying every start in the window.
// MatchFinder returns the same match, found faster.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "packed_format.h"

inline constexpr uint32_t kWindowSize = kMaxDistance - 1;

// A match of `length` bytes starting `distance` bytes back. A length below
// kMinMatchLength means the byte must be a literal.
struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
    friend bool operator==(const Match&, const Match&) = default;
};

// How far the bytes at a[k] and b[k] agree from k = `from` (known equal
// before it) up to `limit`; reads no byte at or past a + limit or b + limit.
uint32_t CountEqualFrom(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit);

// The reference search: every start in the window, in ascending order.
Match ScanLongestMatch(const uint8_t* data, uint32_t pos, uint32_t size);

// The production search (see match_search.cpp for how it stays exact).
// Positions passed to Find must not decrease; every position below the one
// asked for is entered into the tables, so the parse may skip over its
// matches. Reset must come first and again for every new input.
//
// Only the kWindowSize positions before p can start a match at p, so a
// finder may start late: Reset with `firstEntered` leaves the positions
// before it out of the tables, and Find is exact for every position
// kWindowSize or more past it (or from 0 when it is 0). That lets several
// finders parse parts of one input at once, and one finder go from a
// buffer to the next at the cost of its warming only.
//
// Buffers are below 2^31 bytes. A stream keeps only a window of its input in
// one buffer: SetBuffer tells of bytes appended to it, and Slide of bytes
// dropped from its front. As long as Find(pos) is asked only where
// pos + kMaxMatchLength bytes are there, or the end is the input's, the
// matches are those of the whole input.
template <typename T>
class ZeroedTable;

// Tokens and code bits of steps: what the stream's phase after them depends
// on.
struct ParseSums {
    uint64_t tokens = 0;
    uint64_t bits = 0;
};

class MatchFinder {
public:
    MatchFinder();
    ~MatchFinder();
    MatchFinder(MatchFinder&&) noexcept;
    MatchFinder& operator=(MatchFinder&&) noexcept;

    void Reset(const uint8_t* data, uint32_t size, uint32_t firstEntered = 0);
    Match Find(uint32_t pos);

    // The greedy parse from `pos` while positions are below `end`, at most
    // `room` steps: a step for each match and one for each run of literals
    // (distance 0, up to kMaxLiteralRun of them). Sets `count` to the steps
    // written and returns the position after them.
    uint32_t Parse(uint32_t pos, uint32_t end, ParseStep* steps, size_t room, size_t& count);
    // The same parse, which also counts its tokens and their code bits into
    // `sums` as it makes them, for the stream's phase after them.
    uint32_t Parse(uint32_t pos, uint32_t end, ParseStep* steps, size_t room, size_t& count, ParseSums& sums);
    static constexpr uint32_t kMaxLiteralRun = UINT16_MAX;

    // The buffer, which may have moved with its bytes, now holds `size`
    // bytes at `data`.
    void SetBuffer(const uint8_t* data, uint32_t size) {
        data_ = data;
        size_ = size;
    }
    // The first `shift` bytes are gone and the rest moved to the front:
    // position p is now p - shift. `shift` is a multiple of kSlideUnit, and
    // every position Find is still asked for lies kWindowSize or more after
    // it.
    void Slide(uint32_t shift);
    static constexpr uint32_t kSlideUnit = 4096;

private:
    template <bool kSums>
    uint32_t ParseSteps(uint32_t pos, uint32_t end, ParseStep* steps, size_t room, size_t& count, ParseSums& sums);

    // The state that the search reads, copied into locals so that stores to
    // the tables cannot be taken to change it.
    struct View;
    View Snapshot() const;

    const uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t inserted_ = 0;  // positions below this are in the tables
    // The tables hold logical positions: base_ + the position in the buffer.
    // Each Reset moves the base past the window from every entry made
    // before, which leaves those entries unreachable without clearing them.
    // The base stays below 2^31, and so, with buffers below 2^31 bytes, do
    // logical positions.
    uint32_t base_ = 0;

    // Heads hold the newest logical position + 1 of their key, 0 for none;
    // links the next older one of the same key, indexed by logical position
    // modulo the ring size. All of them live in one allocation, made by the
    // first Reset.
    // In order: the heads of the exact two-byte prefix, of the hashed
    // three-byte prefix and of the hashed four-byte prefix, the links of
    // the three- and the four-byte prefix, and the scratch of
    // FarthestFullMatch.
    std::unique_ptr<ZeroedTable<uint32_t>> tables_;
};
