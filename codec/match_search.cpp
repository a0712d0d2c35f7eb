// How MatchFinder finds the match of the full scan without trying every start.
//
// Let L = min(kMaxMatchLength, n - p) be the longest match allowed at p and
// k(i) the length a start i reaches. The full scan keeps the nearest start of
// the largest k, unless some start reaches kMaxMatchLength, when it keeps the
// farthest of those. The finder splits that answer by its length:
//
//   - Length 4 or more. Every start with k(i) >= 4 shares the four bytes at p,
//     so it lies on the chain of the four-byte hash: a list of all earlier
//     starts whose four bytes hash alike, nearest first. Starts off the chain
//     reach at most 3 and cannot win against a best of 4 or more.
//   - Length 3, when no start reaches 4. The answer is the nearest start whose
//     three bytes equal those at p: the first such start on the chain of the
//     three-byte hash, checked byte for byte (hashes may collide).
//   - Length 2, when none reaches 3. The answer is the nearest start with the
//     same two bytes: the head of the exact two-byte table, when it lies in
//     the window.
//
// The walk of the four-byte chain, nearest first, keeps a candidate only when
// it is strictly longer than the best so far, which keeps the nearest among
// equally long ones. These shortcuts cannot change what it finds:
//
//   - Rejection at the best length. A start can be strictly longer than a
//     best of b only if its bytes b - 3 to b equal those at p; one four-byte
//     comparison there rejects almost every candidate without counting.
//     (With b = 3 this is the check of the first four bytes against
//     collisions of the hash.)
//   - The chain of the tail. Those bytes b - 3 to b at p are a key of four
//     bytes too, and a start i that beats b has i + b - 3 on its chain. So
//     once the best of b lies at distance d, the walk may go on along the
//     chain of the four bytes at p + b - 3 instead, past its entries of
//     distance d or less: it holds every start that can still win, in the
//     same order, and on code and text mostly far fewer others. It takes that
//     chain only where every start farther than d has its entry there
//     (d >= b - 3: i + b - 3 then lies before p, so it is entered), and not
//     for a key of one byte four times, whose chain of runs is mostly
//     longer, nor where more than kTailNearerLimit of its entries lie
//     nearer than d, the mark of a frequent key. Such an entry may stand
//     for a start before the buffer, so that walk also ends at distance p.
//   - Stop at the limit. Once the best is L and L is below kMaxMatchLength, no
//     start can be longer and ties keep the nearer one: the walk ends.
//   - The farthest full match. Once the best is kMaxMatchLength, only a
//     farther start of full length can replace it, and the farthest of them
//     wins. So the finder tries the starts from the far edge of the window
//     inwards, and the first full match is the answer. It tries the
//     kEdgeProbes farthest starts straight from the data (a full match is
//     one wherever it lies; inside a run or a period of up to kEdgeProbes
//     bytes that fills the window, one of them is the answer), then the rest
//     of the chain, gathered without comparing and checked from its far end.
//     A long run thus costs two comparisons per 255 bytes instead of one per
//     start in the window.
//   - The window. Chains run from newer to older starts, so the walk ends at
//     the first start more than kWindowSize back. The links live in a ring of
//     kRingSize > kWindowSize entries: the slot of a start inside the window
//     has not been reused, because the next position with the same slot lies
//     kRingSize after it, beyond p.
//
// Comparisons run eight bytes at a time and never read at or past n.
#include "match_search.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "memory_advice.h"

namespace {

constexpr uint32_t kRingSize = MatchFinder::kSlideUnit;  // power of two above kWindowSize
static_assert(kRingSize > kWindowSize && (kRingSize & (kRingSize - 1)) == 0);
constexpr uint32_t kRingMask = kRingSize - 1;

constexpr uint32_t kHashBits = 15;
constexpr uint32_t kEdgeProbes = 16;  // starts tried at the far edge of the window
constexpr uint32_t kLongLength = 4;  // the key length of the long chain
// A tail's chain with more entries than this nearer than the best is taken
// for a long one: the walk stays on its chain.
constexpr uint32_t kTailNearerLimit = 4;
static_assert(kMinMatchLength == 2 && kLongLength == kMinMatchLength + 2,
              "the finder answers lengths 2 and 3 from their own tables");

uint32_t Load32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

uint64_t Load64(const uint8_t* at) {
    uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

uint32_t Prefix2(const uint8_t* at) { return at[0] | uint32_t(at[1]) << 8; }

uint32_t Prefix3(const uint8_t* at) { return Prefix2(at) | uint32_t(at[2]) << 16; }

// The two-byte key from the four bytes at `at`, loaded as `bytes`.
uint32_t Prefix2Of(uint32_t bytes, const uint8_t* at) {
    if constexpr (std::endian::native == std::endian::little) return bytes & 0xFFFF;
    return Prefix2(at);
}

uint32_t HashOf(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - kHashBits); }

// The hash of a three-byte key, from the low three bytes of `key`: the
// multiplier's low byte is 0, so the byte above them drops out of the
// product, and four bytes as loaded need no mask. Above that byte it is
// 2^24 over the golden ratio, as HashOf's is 2^32 over it.
uint32_t Hash3Of(uint32_t key) { return (key * 0x9E377900u) >> (32 - kHashBits); }

// The same hash from the four bytes at `at`, loaded as `bytes`.
uint32_t Hash3Of(uint32_t bytes, const uint8_t* at) {
    if constexpr (std::endian::native == std::endian::little) return Hash3Of(bytes);
    return Hash3Of(Prefix3(at));
}

bool IsOneByteRepeated(uint32_t bytes) { return bytes >> 8 == (bytes & 0xFFFFFF); }

// Eight bytes at a time while the limit leaves room for them. Inlined into
// the walks, which call it for most candidates that pass the tail check.
[[gnu::always_inline]] inline uint32_t CountEqualInline(const uint8_t* a, const uint8_t* b, uint32_t from,
                                                        uint32_t limit) {
    uint32_t k = from;
    for (; k + 8 <= limit; k += 8) {
        const uint64_t diff = Load64(a + k) ^ Load64(b + k);
        if (diff != 0) {
            // The first differing byte is the lowest in memory.
            if constexpr (std::endian::native == std::endian::little)
                return k + uint32_t(std::countr_zero(diff)) / 8;
            else
                return k + uint32_t(std::countl_zero(diff)) / 8;
        }
    }
    while (k < limit && a[k] == b[k]) ++k;
    return k;
}

}  // namespace

uint32_t CountEqualFrom(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit) {
    return CountEqualInline(a, b, from, limit);
}

Match ScanLongestMatch(const uint8_t* data, uint32_t pos, uint32_t size) {
    if (pos == 0) return {};
    const uint32_t start = pos < kWindowSize ? 0 : pos - kWindowSize;
    const uint32_t limit = std::min(kMaxMatchLength, size - pos);
    uint32_t bestLength = 1;
    uint32_t bestStart = 0;
    for (uint32_t i = start; i < pos; ++i) {
        if (data[i] != data[pos]) continue;
        uint32_t k = 0;
        while (k < limit && data[i + k] == data[pos + k]) ++k;
        if (k >= bestLength) {
            bestStart = i;
            bestLength = k;
        }
        if (k == kMaxMatchLength) break;
    }
    if (bestLength < kMinMatchLength) return {};
    return {bestLength, pos - bestStart};
}

// The tables in one allocation: the five that a clean start clears, then the
// scratch.
constexpr size_t kHead2Size = size_t(1) << 16, kHashSize = size_t(1) << kHashBits;
constexpr size_t kHead3At = kHead2Size, kHead4At = kHead3At + kHashSize;
constexpr size_t kLink3At = kHead4At + kHashSize, kLink4At = kLink3At + kRingSize;
constexpr size_t kClearedSize = kLink4At + kRingSize;
constexpr uint64_t kBaseLimit = uint64_t(1) << 31;
// Logical positions start a window and more above 0, so that an entry of
// 0 (none) lies beyond the window from every position: the walks need no
// test for it.
constexpr uint32_t kFirstBase = kRingSize;
static_assert(kFirstBase > kWindowSize);

namespace {

// MinGW-w64 keeps thread_local objects in storage of its own (emutls) that a
// thread's end may free before it runs their destructors: there the spare
// would be written after it is gone, and each finder keeps its own tables.
#if defined(_WIN32)
constexpr bool kSpareTables = false;
#else
constexpr bool kSpareTables = true;
#endif

// The tables of the last finder to go on this thread, kept for the next one:
// a program that packs many short inputs would otherwise clear the tables
// (more than half a megabyte) for each, which costs more than packing a few
// kilobytes. Their entries need no clearing: the next finder starts its base
// past them, as Reset does for a finder's own. Freed when the thread ends.
struct SpareTables {
    std::unique_ptr<ZeroedTable<uint32_t>> tables;
    uint64_t nextBase = 0;
    ~SpareTables();
};

thread_local SpareTables spareTables;
// Set once the spare is gone with its thread: a finder that outlives it (one
// of a thread-local or static object) frees its tables itself. Trivial, so
// that it still reads true then.
thread_local bool spareTablesGone = false;

SpareTables::~SpareTables() { spareTablesGone = true; }

}  // namespace

// Out of line, where ZeroedTable is complete.
MatchFinder::MatchFinder() = default;
MatchFinder::MatchFinder(MatchFinder&&) noexcept = default;
MatchFinder& MatchFinder::operator=(MatchFinder&&) noexcept = default;

MatchFinder::~MatchFinder() {
    if (!kSpareTables || !tables_ || spareTablesGone || spareTables.tables) return;
    spareTables.nextBase = uint64_t(base_) + inserted_ + kWindowSize;
    spareTables.tables = std::move(tables_);
}

void MatchFinder::Reset(const uint8_t* data, uint32_t size, uint32_t firstEntered) {
    // The next base lies more than the window past every entry made so far,
    // so those need no clearing: the walks see them as too far back. Once
    // the base reaches 2^31 the tables start clean.
    uint64_t nextBase = uint64_t(base_) + inserted_ + kWindowSize;
    if (kSpareTables && !tables_ && !spareTablesGone && spareTables.tables) {
        tables_ = std::move(spareTables.tables);
        nextBase = spareTables.nextBase;
    }
    // Fresh tables come zeroed.
    const bool fresh = !tables_;
    const bool clear = fresh || nextBase >= kBaseLimit;
    data_ = data;
    size_ = size;
    inserted_ = firstEntered;
    base_ = clear ? kFirstBase : uint32_t(nextBase);
    if (fresh) tables_ = std::make_unique<ZeroedTable<uint32_t>>(kClearedSize + kRingSize);
    if (clear && !fresh) std::memset(tables_->data(), 0, kClearedSize * sizeof(uint32_t));
}

// Entries are logical positions + 1, 0 standing for none; those before the
// new front (and any of an earlier buffer) become none, and a walk stops
// there as it would at the window's far edge. Ring slots keep their place,
// since the shift is a multiple of the ring.
void MatchFinder::Slide(uint32_t shift) {
    const uint32_t gone = base_ + shift;  // entries up to here are dropped
    for (uint32_t* entry = tables_->data(); entry != tables_->data() + kClearedSize; ++entry)
        *entry = *entry > gone ? *entry - shift : 0;
    inserted_ -= shift;
}

struct MatchFinder::View {
    const uint8_t* data;
    uint32_t size;
    uint32_t base;
    // All tables at fixed offsets from one pointer, which leaves registers
    // to the search.
    uint32_t* tables;

    uint32_t& Head2(uint32_t key) const { return tables[key]; }
    uint32_t& Head3(uint32_t hash) const { return (tables + kHead3At)[hash]; }
    uint32_t& Head4(uint32_t hash) const { return (tables + kHead4At)[hash]; }
    // Links are found by the entry that leads to them, logical position + 1.
    uint32_t& Link3(uint32_t entry) const { return (tables + kLink3At)[entry & kRingMask]; }
    uint32_t& Link4(uint32_t entry) const { return (tables + kLink4At)[entry & kRingMask]; }
    uint32_t* Farther() const { return tables + kClearedSize; }

    void Insert(uint32_t pos) const;
    uint32_t InsertUpTo(uint32_t inserted, uint32_t end) const;
    uint32_t InsertFullKeys(uint32_t pos, uint32_t end) const;
    Match Find(uint32_t pos) const;
    Match FindWithin(uint32_t pos, uint32_t limit) const;
    Match FindLong(uint32_t pos, uint32_t limit) const;
    static uint32_t FarthestFullMatch(View view, uint32_t pos, uint32_t keyOffset, uint32_t link, uint32_t nearest);
    Match FindShort(uint32_t pos, uint32_t limit) const;
};

MatchFinder::View MatchFinder::Snapshot() const {
    return {data_, size_, base_, tables_->data()};
}

// Enters the start `pos` under each key whose bytes lie inside the input.
void MatchFinder::View::Insert(uint32_t pos) const {
    const uint8_t* at = data + pos;
    const uint32_t left = size - pos;
    const uint32_t logical = base + pos;
    if (left >= kLongLength) {
        uint32_t& head = Head4(HashOf(Load32(at)));
        Link4(logical + 1) = head;
        head = logical + 1;
    }
    if (left >= 3) {
        uint32_t& head = Head3(Hash3Of(Prefix3(at)));
        Link3(logical + 1) = head;
        head = logical + 1;
    }
    if (left >= 2) Head2(Prefix2(at)) = logical + 1;
}

// Enters the starts from `inserted` below `end`; returns the new count of
// entered starts. All but the last three of the buffer have every key's
// bytes, so the loop over those enters all three keys from one four-byte
// load, without a check per key.
inline uint32_t MatchFinder::View::InsertUpTo(uint32_t inserted, uint32_t end) const {
    end = std::min(end, size);
    const uint32_t fullKeysEnd = size >= kLongLength ? std::min(end, size - kLongLength + 1) : 0;
    uint32_t pos = inserted;
    if (pos < fullKeysEnd) pos = InsertFullKeys(pos, fullKeysEnd);
    for (; pos < end; ++pos) Insert(pos);
    return std::max(inserted, pos);
}

// Enters the starts from `pos` below `end`, all of which have every key's
// bytes; returns `end`.
inline uint32_t MatchFinder::View::InsertFullKeys(uint32_t pos, uint32_t end) const {
    uint32_t* const head2 = &Head2(0);
    uint32_t* const head3 = &Head3(0);
    uint32_t* const head4 = &Head4(0);
    uint32_t* const link3 = &Link3(0);
    uint32_t* const link4 = &Link4(0);
    for (uint32_t logical = base + pos; pos < end; ++pos, ++logical) {
        const uint32_t bytes = Load32(data + pos);
        uint32_t& long4 = head4[HashOf(bytes)];
        link4[(logical + 1) & kRingMask] = long4;
        long4 = logical + 1;
        uint32_t& short3 = head3[Hash3Of(bytes, data + pos)];
        link3[(logical + 1) & kRingMask] = short3;
        short3 = logical + 1;
        head2[Prefix2Of(bytes, data + pos)] = logical + 1;
    }
    return end;
}

// The match at `pos`, every start before it entered.
inline Match MatchFinder::View::Find(uint32_t pos) const {
    if (pos == 0 || pos >= size || size - pos < kMinMatchLength) return {};
    return FindWithin(pos, std::min(kMaxMatchLength, size - pos));
}

// The match at `pos` (not 0), every start before it entered, of at most
// `limit` bytes, the most the input leaves there.
inline Match MatchFinder::View::FindWithin(uint32_t pos, uint32_t limit) const {
    if (limit >= kLongLength) {
        const Match match = FindLong(pos, limit);
        if (match.length >= kLongLength) return match;
    }
    return FindShort(pos, limit);
}

// The best start of length kLongLength or more, or no match.
inline Match MatchFinder::View::FindLong(uint32_t pos, uint32_t limit) const {
    const uint8_t* current = data + pos;
    const uint32_t logical = base + pos;
    uint32_t bestLength = kLongLength - 1;
    uint32_t bestDistance = 0;
    uint32_t tail = 0;  // bytes tail..bestLength must be equal
    uint32_t tailBytes = Load32(current);
    // The chain walked is that of the four bytes at logical position
    // keyLogical: at first pos, later the tail.
    uint32_t keyLogical = logical;
    const uint32_t farthest = std::min(pos, kWindowSize);
    uint32_t link = Head4(HashOf(tailBytes));
    for (;;) {
        const uint32_t distance = keyLogical + 1 - link;
        if (distance > farthest) break;
        uint32_t next = Link4(link);
        const uint8_t* candidate = current - distance;
        if (Load32(candidate + tail) != tailBytes) {
            link = next;
            continue;
        }
        const uint32_t k = CountEqualInline(candidate, current, 0, limit);
        if (k <= bestLength) {
            link = next;
            continue;
        }
        bestLength = k;
        bestDistance = distance;
        if (k == limit) {
            if (k == kMaxMatchLength)
                bestDistance = FarthestFullMatch(*this, pos, keyLogical - logical, next, distance);
            break;
        }
        tail = bestLength - 3;
        tailBytes = Load32(current + tail);
        if (distance >= tail && !IsOneByteRepeated(tailBytes)) {
            const uint32_t tailLogical = logical + tail;
            uint32_t entry = Head4(HashOf(tailBytes));
            uint32_t nearer = 0;
            while (tailLogical + 1 - entry <= distance && nearer < kTailNearerLimit) {
                entry = Link4(entry);
                ++nearer;
            }
            if (tailLogical + 1 - entry > distance) {
                keyLogical = tailLogical;
                next = entry;
            }
        }
        link = next;
    }
    if (bestLength < kLongLength) return {};
    return {bestLength, bestDistance};
}

// The distance of the farthest start of full length, given the nearest one and
// the link after it on the chain walked, that of the four bytes at
// pos + keyOffset.
// Static, and handed a copy of the view, so that the view of the hot path
// never needs an address: it stays in registers.
[[gnu::noinline]] uint32_t MatchFinder::View::FarthestFullMatch(const View view, uint32_t pos, uint32_t keyOffset,
                                                                uint32_t link, uint32_t nearest) {
    const uint8_t* current = view.data + pos;
    auto reachesFull = [current](uint32_t distance) {
        return *(current - distance) == *current &&
               std::memcmp(current - distance, current, kMaxMatchLength) == 0;
    };
    // The farthest starts of the window first, straight from the data.
    const uint32_t farthest = std::min(pos, kWindowSize);
    const uint32_t probed = farthest - std::min(kEdgeProbes, farthest - nearest);
    for (uint32_t distance = farthest; distance > probed; --distance)
        if (reachesFull(distance)) return distance;

    uint32_t count = 0;
    const uint32_t keyLogical = view.base + pos + keyOffset;
    uint32_t* const farther = view.Farther();
    for (;; link = view.Link4(link)) {
        const uint32_t distance = keyLogical + 1 - link;
        if (distance > probed) break;
        farther[count++] = distance;
    }
    while (count > 0) {
        const uint32_t distance = farther[--count];
        if (reachesFull(distance)) return distance;
    }
    return nearest;
}

// The nearest start of length 3, else of length 2, else no match; for a
// position where no start reaches kLongLength.
inline Match MatchFinder::View::FindShort(uint32_t pos, uint32_t limit) const {
    const uint8_t* current = data + pos;
    const uint32_t logical = base + pos;
    if (limit >= 3) {
        const uint32_t key = Prefix3(current);
        for (uint32_t link = Head3(Hash3Of(key));; link = Link3(link)) {
            const uint32_t distance = logical + 1 - link;
            if (distance > kWindowSize) break;
            if (Prefix3(current - distance) == key) return {3, distance};
        }
    }
    const uint32_t link = Head2(Prefix2(current));
    if (logical + 1 - link > kWindowSize) return {};
    return {2, logical + 1 - link};
}

Match MatchFinder::Find(uint32_t pos) {
    const View view = Snapshot();
    if (inserted_ < pos) inserted_ = view.InsertUpTo(inserted_, pos);
    return view.Find(pos);
}

uint32_t MatchFinder::Parse(uint32_t pos, uint32_t end, ParseStep* steps, size_t room, size_t& count) {
    ParseSums unused;
    return ParseSteps<false>(pos, end, steps, room, count, unused);
}

uint32_t MatchFinder::Parse(uint32_t pos, uint32_t end, ParseStep* steps, size_t room, size_t& count,
                            ParseSums& sums) {
    return ParseSteps<true>(pos, end, steps, room, count, sums);
}

namespace {

// DistanceCodeWidth by distance, for the sums of ParseSteps: one load from a
// table that stays in the first-level cache, where the class takes four
// steps to find.
constexpr auto kDistanceCodeWidth = [] {
    std::array<uint8_t, kMaxDistance + 1> widths{};
    for (uint32_t distance = 1; distance <= kMaxDistance; ++distance)
        widths[distance] = uint8_t(DistanceCodeWidth(distance));
    return widths;
}();

}  // namespace

template <bool kSums>
uint32_t MatchFinder::ParseSteps(uint32_t pos, uint32_t end, ParseStep* steps, size_t room, size_t& count,
                                 ParseSums& sums) {
    const View view = Snapshot();
    // Kept in locals beside the steps, and only where asked for.
    uint64_t tokens = 0;
    uint64_t bits = 0;
    uint32_t inserted = inserted_;
    size_t written = 0;
    uint32_t run = 0;  // literals in steps[written - 1], 0 if that is no run
    // Below this a position has the whole look-ahead, and so have the ones
    // before it every key's bytes: the search needs no checks of the end.
    const uint32_t wholeLookAheadEnd = view.size > kMaxMatchLength ? view.size - kMaxMatchLength : 0;
    while (pos < end && written < room) {
        Match match;
        if (pos > 0 && pos < wholeLookAheadEnd) {
            if (inserted < pos) inserted = view.InsertFullKeys(inserted, pos);
            match = view.FindWithin(pos, kMaxMatchLength);
        } else {
            if (inserted < pos) inserted = view.InsertUpTo(inserted, pos);
            match = view.Find(pos);
        }
        if (match.length >= kMinMatchLength) {
            steps[written++] = {uint16_t(match.length), uint16_t(match.distance)};
            if constexpr (kSums) {
                ++tokens;
                bits += kLengthCodeWidth[match.length] + kDistanceCodeWidth[match.distance];
            }
            pos += match.length;
            run = 0;
            continue;
        }
        if (run == 0 || run == kMaxLiteralRun) {
            ++written;
            run = 0;
        }
        steps[written - 1] = {uint16_t(++run), 0};
        if constexpr (kSums) ++tokens;
        ++pos;
    }
    inserted_ = inserted;
    count = written;
    if constexpr (kSums) {
        sums.tokens += tokens;
        sums.bits += bits;
    }
    return pos;
}
