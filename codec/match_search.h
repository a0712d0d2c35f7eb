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

#include <cstdint>
#include <vector>

inline constexpr uint32_t kWindowSize = 4095;
inline constexpr uint32_t kMinMatchLength = 2;
inline constexpr uint32_t kMaxMatchLength = 255;

// A match of `length` bytes starting `distance` bytes back. A length below
// kMinMatchLength means the byte must be a literal.
struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
    friend bool operator==(const Match&, const Match&) = default;
};

// The reference search: every start in the window, in ascending order.
Match ScanLongestMatch(const uint8_t* data, uint32_t pos, uint32_t size);

// The production search: hash chains over the two-byte prefix. Positions
// passed to Find must not decrease; every position below the one asked for
// is entered into the chains, so the parse may skip over its matches.
class MatchFinder {
public:
    void Reset(const uint8_t* data, uint32_t size);
    Match Find(uint32_t pos);

private:
    void Insert(uint32_t pos);

    const uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t inserted_ = 0;           // positions below this are in the chains
    std::vector<uint32_t> head_;      // newest position + 1 per prefix, 0 = none
    std::vector<uint32_t> previous_;  // per position (mod ring size): older position + 1
};
