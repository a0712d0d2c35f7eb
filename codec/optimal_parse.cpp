// The shortest path runs forward: when the scan reaches p, every edge into
// p has been relaxed, so cost[p] is final, and the edges out of p are
// relaxed in turn. Each position stores the step that reached it cheapest;
// the parse is read back from the end.
//
// The edges out of p come from a binary match tree (as in LZMA's bt
// finders). For each two-byte prefix, the positions of the last kMaxDistance
// bytes that start with it form one tree: a search tree by the bytes that
// follow each position (compared up to kMaxMatchLength) and a heap by
// position, the newest at the root. Inserting p walks down from the root,
// comparing p's bytes with each node's, and splits the tree around p, which
// becomes the new root; a node that equals p on all kMaxMatchLength bytes is
// replaced by p, since p is nearer for every length. The walk passes, for
// every length L, the nearest position that matches p on L bytes: the
// positions that match on L bytes form one contiguous range of the search
// order, the newest of them is the ancestor of all the others, and so lies
// on the path to p's place. Reporting each node whose match is longer than
// all before it therefore yields exactly the nearest distance per length.
//
// Nodes older than the window are never visited (they lie below every
// newer node), so the tree needs only a ring of 2 * kRing child links.
// A walk longer than kMaxDepth nodes is cut short and the tree below it
// dropped; that bounds the time on inputs that build deep trees, at the cost
// of exactness there only.
#include "optimal_parse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "match_search.h"

namespace {

constexpr uint32_t kRing = 8192;  // power of two above kMaxDistance
static_assert(kRing > kMaxDistance && (kRing & (kRing - 1)) == 0);
constexpr uint32_t kMaxDepth = 256;

constexpr int32_t kLiteralCost = 9;

// The path is found block by block, each from its own start to its own end,
// so that its bookkeeping stays small; a block boundary costs at most the
// few bits of a match cut in two.
constexpr uint32_t kBlockSize = 1u << 20;

// Per position of a block: the cheapest cost found to reach it, and the
// step that reaches it at that cost, length in the high half and distance in
// the low half.
constexpr int32_t kUnreached = std::numeric_limits<int32_t>::max();
constexpr uint32_t PackStep(uint32_t length, uint32_t distance) { return length << 16 | distance; }
static_assert(kBlockSize * uint64_t(kLiteralCost + 1) < uint64_t(kUnreached));

// The length code's width per length, from the format's table: 1 bit for 2,
// the Elias gamma code of L - 1 up to 128, 14 bits above.
constexpr auto kLengthWidth = [] {
    std::array<int32_t, kMaxMatchLength + 1> widths{};
    for (uint32_t length = kMinMatchLength; length <= kMaxMatchLength; ++length)
        widths[length] = length > 128 ? 14 : 2 * int32_t(std::bit_width(length - 1)) - 1;
    return widths;
}();
static_assert(kLengthWidth[2] == 1 && kLengthWidth[3] == 3 && kLengthWidth[128] == 13 &&
              kLengthWidth[129] == 14 && kLengthWidth[255] == 14);

// The distance code's width by the bit width of distance - 1: 6 bits for 1
// to 4, 7 for 5 to 8, 8 for 9 to 32, 9 for 33 to 128, then one more per
// doubling up to 14 bits for 2049 to 4096.
constexpr uint8_t kDistanceWidthByBits[] = {6, 6, 6, 7, 8, 8, 9, 9, 10, 11, 12, 13, 14};

uint32_t PrefixOf(const uint8_t* at) { return at[0] | uint32_t(at[1]) << 8; }

// How far the bytes at `from` and `current` agree, from `length` up to at
// most `limit`, eight bytes at a time while the limit leaves room for them.
uint32_t ExtendMatch(const uint8_t* from, const uint8_t* current, uint32_t length,
                     uint32_t limit) {
    while (length + 8 <= limit) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, from + length, 8);
        std::memcpy(&b, current + length, 8);
        if (a != b) {
            // The first differing byte is the lowest in memory.
            const int bits = std::endian::native == std::endian::little ? std::countr_zero(a ^ b)
                                                                        : std::countl_zero(a ^ b);
            return length + uint32_t(bits) / 8;
        }
        length += 8;
    }
    while (length < limit && from[length] == current[length]) ++length;
    return length;
}

class MatchTree {
public:
    MatchTree(const uint8_t* data, uint32_t size)
        : data_(data), size_(size), roots_(1u << 16, 0), children_(2 * kRing, 0) {}

    // Enters `pos` (which needs two bytes left) into its tree and writes to
    // `found` the matches of strictly growing length, each the nearest of
    // its length. Returns their number.
    uint32_t Insert(uint32_t pos, Match* found);

private:
    const uint8_t* data_;
    uint32_t size_;
    std::vector<uint32_t> roots_;     // newest position + 1 per prefix, 0 = none
    std::vector<uint32_t> children_;  // per ring slot: smaller, larger child (+ 1)
};

uint32_t MatchTree::Insert(uint32_t pos, Match* found) {
    const uint8_t* current = data_ + pos;
    const uint32_t limit = std::min(kMaxMatchLength, size_ - pos);
    uint32_t& root = roots_[PrefixOf(current)];
    uint32_t link = root;
    root = pos + 1;

    // The two slots that take the next node found smaller or larger than
    // `pos`, and how many bytes the bound on each side is known to share.
    uint32_t* smallerSlot = &children_[2 * (pos & (kRing - 1))];
    uint32_t* largerSlot = smallerSlot + 1;
    uint32_t smallerShared = kMinMatchLength;
    uint32_t largerShared = kMinMatchLength;
    uint32_t bestLength = kMinMatchLength - 1;
    uint32_t count = 0;
    for (uint32_t depth = 0;; ++depth) {
        if (link == 0 || pos + 1 - link > kMaxDistance || depth == kMaxDepth) {
            *smallerSlot = 0;
            *largerSlot = 0;
            return count;
        }
        const uint32_t candidate = link - 1;
        uint32_t* pair = &children_[2 * (candidate & (kRing - 1))];
        const uint8_t* from = data_ + candidate;
        // Every node between the two bounds shares what both bounds share.
        uint32_t length = std::min(smallerShared, largerShared);
        length = ExtendMatch(from, current, length, limit);
        if (length > bestLength) {
            bestLength = length;
            found[count++] = {length, pos - candidate};
        }
        if (length == limit) {
            *smallerSlot = pair[0];
            *largerSlot = pair[1];
            return count;
        }
        if (from[length] < current[length]) {
            *smallerSlot = link;
            smallerSlot = &pair[1];
            link = *smallerSlot;
            smallerShared = length;
        } else {
            *largerSlot = link;
            largerSlot = &pair[0];
            link = *largerSlot;
            largerShared = length;
        }
    }
}

}  // namespace

uint32_t LengthCodeWidth(uint32_t length) { return kLengthWidth[length]; }

uint32_t DistanceCodeWidth(uint32_t distance) {
    return kDistanceWidthByBits[std::bit_width(distance - 1)];
}

uint32_t StepCost(const ParseStep& step) {
    if (step.length == 1) return kLiteralCost;
    return 1 + LengthCodeWidth(step.length) + DistanceCodeWidth(step.distance);
}

std::vector<ParseStep> FindOptimalParse(const uint8_t* data, uint32_t size) {
    MatchTree tree(data, size);
    std::array<Match, kMaxMatchLength> found;
    std::vector<int32_t> cost;
    std::vector<uint32_t> arrival;
    std::vector<ParseStep> steps;
    std::vector<ParseStep> blockSteps;

    for (uint32_t blockStart = 0; blockStart < size; blockStart += kBlockSize) {
        const uint32_t blockSize = std::min(kBlockSize, size - blockStart);
        cost.assign(size_t(blockSize) + 1, kUnreached);
        arrival.assign(size_t(blockSize) + 1, 0);
        cost[0] = 0;
        for (uint32_t offset = 0; offset < blockSize; ++offset) {
            const int32_t here = cost[offset];
            if (here + kLiteralCost < cost[offset + 1]) {
                cost[offset + 1] = here + kLiteralCost;
                arrival[offset + 1] = PackStep(1, 0);
            }
            const uint32_t pos = blockStart + offset;
            if (size - pos < kMinMatchLength) continue;
            const uint32_t matchCount = tree.Insert(pos, found.data());
            const uint32_t room = blockSize - offset;
            int32_t* const costFrom = &cost[offset];
            uint32_t* const arrivalFrom = &arrival[offset];
            uint32_t length = kMinMatchLength;
            for (uint32_t i = 0; i < matchCount && length <= room; ++i) {
                const Match& match = found[i];
                const uint32_t end = std::min(match.length, room);
                const int32_t withDistance = here + 1 + int32_t(DistanceCodeWidth(match.distance));
                const uint32_t distanceStep = PackStep(0, match.distance);
                // Written without branches so that it runs as vector code.
                for (; length <= end; ++length) {
                    const int32_t total = withDistance + kLengthWidth[length];
                    const bool cheaper = total < costFrom[length];
                    costFrom[length] = cheaper ? total : costFrom[length];
                    arrivalFrom[length] =
                        cheaper ? distanceStep | PackStep(length, 0) : arrivalFrom[length];
                }
            }
        }
        blockSteps.clear();
        for (uint32_t offset = blockSize; offset > 0;) {
            const ParseStep step{uint16_t(arrival[offset] >> 16), uint16_t(arrival[offset])};
            blockSteps.push_back(step);
            offset -= step.length;
        }
        steps.insert(steps.end(), blockSteps.rbegin(), blockSteps.rend());
    }
    return steps;
}
