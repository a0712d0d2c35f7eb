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
//
// A block's steps depend only on the kMaxDistance bytes before it, the
// block and its look-ahead, although the tree of ParseBlock has run through
// every earlier position and its cuts depend on all of them. Let W be the
// block's start - kMaxDistance, the oldest node any walk of the block may
// visit, and call the nodes from W on with the links among them the tree's
// top: positions fall along every path, so they lie above all older nodes.
// A walk from W on passes the top first, with the same comparisons in a tree
// that ran through everything and in one that started empty at W. There the
// fresh tree's walk ends; the other one's goes on into older nodes, and all
// it does there (report a match, cut at kMaxDepth, drop what lies below,
// replace an equal node) touches only older nodes and the links that lead
// to them, which the top does not see. A cut inside the top happens at the
// same node in both. So both tops stay the same, and every walk of the
// block, which stops before the first node more than kMaxDistance back,
// stays inside the top. ParseBlockAlone warms a cleared tree on those
// kMaxDistance bytes and gives the steps of ParseBlock exactly.
#include "optimal_parse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "match_search.h"
#include "memory_advice.h"

namespace {

constexpr uint32_t kRing = 8192;  // power of two above kMaxDistance
static_assert(kRing > kMaxDistance && (kRing & (kRing - 1)) == 0);
constexpr uint32_t kMaxDepth = 256;

// The tree links a position as pos + kLinkBias, so that 0, no node, lies
// more than kMaxDistance back from every position and the walk's one test of
// the distance also ends it at an empty link.
constexpr uint32_t kLinkBias = kRing;
static_assert(kLinkBias > kMaxDistance && kLinkBias % kRing == 0);

constexpr int32_t kLiteralCost = 9;

// Per position of a block: the cheapest cost found to reach it, and the
// step that reaches it at that cost, length in the high half and distance in
// the low half.
constexpr int32_t kUnreached = std::numeric_limits<int32_t>::max();
constexpr uint32_t PackStep(uint32_t length, uint32_t distance) { return length << 16 | distance; }
static_assert(kOptimalBlockSize * uint64_t(kLiteralCost + 1) < uint64_t(kUnreached));

// The lengths L at which the length code widens, kLengthCodeWidth[L + 1] >
// kLengthCodeWidth[L]: kNextLengthWidthStep[L] is the first of them from L on
// (kMaxMatchLength + 1 past the last), and kMaxLengthWidthStep the largest
// step.
constexpr auto kNextLengthWidthStep = [] {
    std::array<uint16_t, kMaxMatchLength + 2> next{};
    uint16_t at = kMaxMatchLength + 1;
    for (uint32_t length = kMaxMatchLength + 1; length-- > 0;) {
        if (length >= kMinMatchLength && length < kMaxMatchLength &&
            kLengthCodeWidth[length + 1] > kLengthCodeWidth[length])
            at = uint16_t(length);
        next[length] = at;
    }
    return next;
}();
constexpr int32_t kMaxLengthWidthStep = [] {
    uint32_t largest = 0;
    for (uint32_t length = kMinMatchLength; length < kMaxMatchLength; ++length)
        largest = std::max(largest, kLengthCodeWidth[length + 1] - kLengthCodeWidth[length]);
    return int32_t(largest);
}();
static_assert(kNextLengthWidthStep[2] == 2 && kNextLengthWidthStep[3] == 4 &&
              kNextLengthWidthStep[65] == 128 && kNextLengthWidthStep[129] == kMaxMatchLength + 1 &&
              kMaxLengthWidthStep == 2);

uint32_t PrefixOf(const uint8_t* at) { return at[0] | uint32_t(at[1]) << 8; }

// Eight bytes in memory order: the lowest differing byte of two words is
// their first differing byte, on a little-endian machine.
uint64_t LoadWord(const uint8_t* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

// How many of the first `limit` bytes at `a` and `b` agree, given that the
// first `from` do, byte by byte: for the last few bytes of a buffer.
[[gnu::noinline, gnu::cold]] uint32_t CountEqualBytes(const uint8_t* a, const uint8_t* b,
                                                      uint32_t from, uint32_t limit) {
    uint32_t k = from;
    while (k < limit && a[k] == b[k]) ++k;
    return k;
}

// The same a word at a time, where `readable` >= `limit` bytes at each may
// be read, except that a count at or past the limit stands for the limit.
// `kWordsPastLimit` says that a word may be read from every byte before the
// limit, which spares the test. Kept beside the tree's walk, which calls it
// on every node and mostly finds the difference in the first word: there a
// call would cost as much as the compare.
template <bool kWordsPastLimit>
uint32_t CountEqualAfter(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit,
                         uint32_t readable) {
    for (uint32_t k = from; k < limit; k += 8) {
        if (!kWordsPastLimit && k + 8 > readable) return CountEqualBytes(a, b, k, limit);
        const uint64_t diff = LoadWord(a + k) ^ LoadWord(b + k);
        if (diff != 0) return k + uint32_t(std::countr_zero(diff)) / 8;
    }
    return limit;
}

}  // namespace

class OptimalParser::MatchTree {
public:
    MatchTree() : roots_(1u << 16), children_(2 * kRing) {}

    // Enters `pos` (which needs two bytes left before `end`) into its tree
    // and writes to `found` the matches of strictly growing length, each the
    // nearest of its length. Returns their number. Inlined into the parse's
    // loop, which calls it at every position.
    [[gnu::always_inline]] uint32_t Insert(const uint8_t* data, uint32_t end, uint32_t pos,
                                           Match* found) {
        // Up to the last kMaxMatchLength + 7 bytes, every compare may read
        // a whole word.
        return end - pos >= kMaxMatchLength + 7 ? Walk<true>(data, end, pos, found)
                                                : Walk<false>(data, end, pos, found);
    }

    // Forgets every position entered; a tree that took none is clean still.
    void Clear() {
        if (!used_) return;
        std::fill(roots_.data(), roots_.data() + (1u << 16), 0);
        std::fill(children_.data(), children_.data() + 2 * kRing, 0);
        used_ = false;
    }

private:
    template <bool kWordsPastLimit>
    [[gnu::always_inline]] inline uint32_t Walk(const uint8_t* data, uint32_t end, uint32_t pos,
                                                Match* found);

    // Zeroed when the tree is made, and by Clear once it has been used.
    ZeroedTable<uint32_t> roots_;     // newest position's link per prefix, 0 = none
    ZeroedTable<uint32_t> children_;  // per ring slot: smaller, larger child's link
    bool used_ = false;
};

template <bool kWordsPastLimit>
uint32_t OptimalParser::MatchTree::Walk(const uint8_t* data, uint32_t end, uint32_t pos,
                                        Match* found) {
    used_ = true;
    const uint8_t* current = data + pos;
    const uint32_t limit = std::min(kMaxMatchLength, end - pos);
    const uint32_t posLink = pos + kLinkBias;
    uint32_t* const children = children_.data();
    uint32_t& root = roots_[PrefixOf(current)];
    uint32_t link = root;
    root = posLink;

    // The two slots that take the next node found smaller or larger than
    // `pos`, and how many bytes the bound on each side is known to share.
    uint32_t* smallerSlot = &children[2 * (posLink & (kRing - 1))];
    uint32_t* largerSlot = smallerSlot + 1;
    uint32_t smallerShared = kMinMatchLength;
    uint32_t largerShared = kMinMatchLength;
    uint32_t bestLength = kMinMatchLength - 1;
    Match* reported = found;
    for (uint32_t depth = 0;; ++depth) {
        const uint32_t distance = posLink - link;
        if (distance > kMaxDistance || depth == kMaxDepth) {
            *smallerSlot = 0;
            *largerSlot = 0;
            return uint32_t(reported - found);
        }
        // A position's ring slot is its link's, kLinkBias being a multiple
        // of kRing.
        uint32_t* const pair = &children[2 * (link & (kRing - 1))];
        const uint8_t* const from = current - distance;
        // Every node between the two bounds shares what both bounds share.
        const uint32_t length =
            CountEqualAfter<kWordsPastLimit>(from, current, std::min(smallerShared, largerShared),
                                             limit, end - pos);
        if (length >= limit) {
            // Equal on every byte to the limit: the longest match there is,
            // and the node's place, which `pos` takes over.
            *reported = {limit, distance};
            reported += limit > bestLength;
            *smallerSlot = pair[0];
            *largerSlot = pair[1];
            return uint32_t(reported - found);
        }
        // Reported only when longer than every node before: the entry is
        // written either way and kept by moving past it.
        // (Without a branch: which node is longer is as good as random on
        // inputs of few distinct bytes, which would mispredict it.)
        const bool longer = __builtin_expect_with_probability(length > bestLength, true, 0.5);
        *reported = {length, distance};
        reported += longer;
        bestLength = longer ? length : bestLength;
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

uint32_t StepCost(const ParseStep& step) {
    if (step.length == 1) return kLiteralCost;
    return 1 + kLengthCodeWidth[step.length] + DistanceCodeWidth(step.distance);
}

OptimalParser::OptimalParser() : tree_(std::make_unique<MatchTree>()) {}
OptimalParser::~OptimalParser() = default;

void OptimalParser::FindPath(const uint8_t* data, uint32_t blockStart, uint32_t blockSize,
                             uint32_t end) {
    std::array<Match, kMaxMatchLength> found;
    // The position before: its cost, how far its edges reach (its longest
    // match's length, or its room; below 2 for none) and the widest distance
    // code among them (that of the longest).
    int32_t beforeCost = 0;
    uint32_t beforeReach = 0;
    int32_t beforeWidth = 0;
    cost_.assign(size_t(blockSize) + 1, kUnreached);
    arrival_.assign(size_t(blockSize) + 1, 0);
    cost_[0] = 0;
    for (size_t offset = 0; offset < blockSize; ++offset) {
        const int32_t cost = cost_[offset];
        if (cost + kLiteralCost < cost_[offset + 1]) {
            cost_[offset + 1] = cost + kLiteralCost;
            arrival_[offset + 1] = PackStep(1, 0);
        }
        const uint32_t pos = blockStart + uint32_t(offset);
        if (end - pos < kMinMatchLength) {
            beforeReach = 0;
            continue;
        }
        const uint32_t matchCount = tree_->Insert(data, end, pos, found.data());
        const size_t room = blockSize - offset;
        int32_t* __restrict const costFrom = &cost_[offset];
        uint32_t* __restrict const arrivalFrom = &arrival_[offset];
        const int32_t rise = cost - beforeCost;
        size_t length = kMinMatchLength;
        int32_t width = 0;
        for (uint32_t i = 0; i < matchCount && length <= room; ++i) {
            const Match& match = found[i];
            const size_t last = std::min<size_t>(match.length, room);
            width = int32_t(DistanceCodeWidth(match.distance));
            const int32_t withDistance = cost + 1 + width;
            const uint32_t distanceStep = PackStep(0, match.distance);
            // Most edges cost more than what already stands at their end (on
            // text and code about six in seven), and a match's run of lengths
            // is mostly a few long: a branch around the stores costs fewer
            // instructions than vector code with its set-up and tail.
            const auto relax = [&](size_t first, size_t final) {
                for (size_t to = first; to <= final; ++to) {
                    const int32_t total = withDistance + int32_t(kLengthCodeWidth[to]);
                    if (total < costFrom[to]) {
                        costFrom[to] = total;
                        arrivalFrom[to] = distanceStep | PackStep(uint32_t(to), 0);
                    }
                }
            };
            // The position before has an edge of L + 1 bytes to offset + L
            // for each L below its reach, and what stands there costs no more
            // than that edge (it was offered, or left out by this same rule
            // because what stood there then cost no more). An edge from here
            // that costs no less than that one is not cheaper, so it would
            // change nothing, not even a tie, and is left out. It costs more
            // by this position's rise over the one before, plus its distance
            // code's width less that of the edge before (which is at most
            // beforeWidth: the nearest distance of a length only grows with
            // the length), plus kLengthCodeWidth[L] - kLengthCodeWidth[L + 1],
            // which is 0 but at the kNextLengthWidthStep lengths.
            if (length < beforeReach) {
                const size_t covered = std::min<size_t>(last, beforeReach - 1);
                const int32_t margin = rise + width - beforeWidth;
                if (margin >= 0) {
                    if (margin < kMaxLengthWidthStep)
                        for (size_t step = kNextLengthWidthStep[length]; step <= covered;
                             step = kNextLengthWidthStep[step + 1])
                            relax(step, step);
                    length = covered + 1;
                }
            }
            relax(length, last);
            length = last + 1;
        }
        beforeCost = cost;
        beforeReach = uint32_t(length - 1);
        beforeWidth = width;
    }
    // Read back from the end. The k-th step from the end goes to arrival_[blockSize - k],
    // above every entry still to be read, so the steps end up in plain order at the top.
    uint32_t to = blockSize;
    for (uint32_t offset = blockSize; offset > 0; --to) {
        const uint32_t step = arrival_[offset];
        arrival_[to] = step;
        offset -= step >> 16;
    }
    firstStep_ = to + 1;
    stepsEnd_ = blockSize + 1;
}

ParseStep OptimalParser::Step(uint32_t index) const {
    const uint32_t step = arrival_[firstStep_ + index];
    return {uint16_t(step >> 16), uint16_t(step)};
}

void OptimalParser::ParseBlock(const uint8_t* data, uint32_t blockStart, uint32_t blockSize,
                               uint32_t end, std::vector<ParseStep>& steps) {
    FindPath(data, blockStart, blockSize, end);
    for (uint32_t index = 0; index < StepCount(); ++index) steps.push_back(Step(index));
}

void OptimalParser::ParseBlockAlone(const uint8_t* data, uint32_t blockStart, uint32_t blockSize,
                                    uint32_t end) {
    tree_->Clear();
    std::array<Match, kMaxMatchLength> unused;
    for (uint32_t pos = blockStart - std::min(blockStart, kMaxDistance); pos < blockStart; ++pos)
        tree_->Insert(data, end, pos, unused.data());
    FindPath(data, blockStart, blockSize, end);
}
