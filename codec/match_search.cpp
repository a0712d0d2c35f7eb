#include "match_search.h"

#include <algorithm>

namespace {

// Bytes equal at a[k] and b[k] from k = 0, up to `limit`.
uint32_t CountEqual(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t k = 0;
    while (k < limit && a[k] == b[k]) ++k;
    return k;
}

constexpr uint32_t kRingSize = 4096;  // power of two above kWindowSize
static_assert(kRingSize > kWindowSize && (kRingSize & (kRingSize - 1)) == 0);

uint32_t PrefixOf(const uint8_t* at) { return at[0] | uint32_t(at[1]) << 8; }

}  // namespace

Match ScanLongestMatch(const uint8_t* data, uint32_t pos, uint32_t size) {
    if (pos == 0) return {};
    const uint32_t start = pos < kWindowSize ? 0 : pos - kWindowSize;
    const uint32_t limit = std::min(kMaxMatchLength, size - pos);
    uint32_t bestLength = 1;
    uint32_t bestStart = 0;
    for (uint32_t i = start; i < pos; ++i) {
        if (data[i] != data[pos]) continue;
        const uint32_t k = CountEqual(data + i, data + pos, limit);
        if (k >= bestLength) {
            bestStart = i;
            bestLength = k;
        }
        if (k == kMaxMatchLength) break;
    }
    if (bestLength < kMinMatchLength) return {};
    return {bestLength, pos - bestStart};
}

void MatchFinder::Reset(const uint8_t* data, uint32_t size) {
    data_ = data;
    size_ = size;
    inserted_ = 0;
    head_.assign(1u << 16, 0);
    previous_.assign(kRingSize, 0);
}

void MatchFinder::Insert(uint32_t pos) {
    uint32_t& head = head_[PrefixOf(data_ + pos)];
    previous_[pos & (kRingSize - 1)] = head;
    head = pos + 1;
}

// The chain of the prefix at p lists every earlier start with the same two
// bytes, nearest first: exactly the candidates of the full scan that can
// reach kMinMatchLength. Walking it nearest first, a candidate replaces the
// best only when strictly longer, which keeps the nearest of equal lengths;
// a candidate of kMaxMatchLength replaces any earlier one of that length,
// which keeps the farthest.
Match MatchFinder::Find(uint32_t pos) {
    const uint32_t insertEnd = std::min(pos, size_ > 0 ? size_ - 1 : 0);
    for (; inserted_ < insertEnd; ++inserted_) Insert(inserted_);
    if (pos == 0 || pos + kMinMatchLength > size_) return {};

    const uint32_t limit = std::min(kMaxMatchLength, size_ - pos);
    const uint8_t* current = data_ + pos;
    uint32_t bestLength = 1;
    uint32_t bestDistance = 0;
    for (uint32_t link = head_[PrefixOf(current)]; link != 0;
         link = previous_[(link - 1) & (kRingSize - 1)]) {
        const uint32_t candidate = link - 1;
        const uint32_t distance = pos - candidate;
        if (distance > kWindowSize) break;
        const uint32_t k = CountEqual(data_ + candidate, current, limit);
        if (k > bestLength || k == kMaxMatchLength) {
            bestLength = k;
            bestDistance = distance;
        }
    }
    if (bestLength < kMinMatchLength) return {};
    return {bestLength, bestDistance};
}
