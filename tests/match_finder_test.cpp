// MatchFinder returns the full scan's match, length and distance, on inputs
// built to hit every tie-break, the window's edges and the input's end.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "match_search.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t size, uint32_t alphabet, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& byte : bytes) byte = uint8_t(random() % alphabet);
    return bytes;
}

Bytes Periodic(size_t size, uint32_t period) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t('a' + i % period);
    return bytes;
}

// A block of noise, repeated.
Bytes RepeatedNoise(size_t size, uint32_t block) {
    Bytes bytes = RandomBytes(size, 256, block);
    for (size_t i = block; i < size; ++i) bytes[i] = bytes[i - block];
    return bytes;
}

// Noise, then the first `block` bytes again `distance` bytes after they began.
Bytes RepeatAt(uint32_t distance, uint32_t block) {
    Bytes bytes = RandomBytes(distance + block + 100, 256, distance);
    for (uint32_t i = 0; i < block; ++i) bytes[distance + i] = bytes[i];
    return bytes;
}

// Runs of random lengths (1 to 600) of random bytes from a small alphabet.
Bytes Runs(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes;
    while (bytes.size() < size) bytes.insert(bytes.end(), 1 + random() % 600, uint8_t(random() % 4));
    bytes.resize(size);
    return bytes;
}

// Words of a small vocabulary, so that matches of every length occur.
Bytes TextLike(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"the ",  "of ",     "and ",   "a ",      "to ",
                                         "in ",   "is ",     "file ",  "data ",   "packed ",
                                         "plain ", "stream ", "match ", "byte ",  "window ",
                                         "\n",    ". ",      "code ",  "length ", "distance "};
    std::mt19937 random(seed);
    Bytes bytes;
    while (bytes.size() < size) {
        const std::string word = kWords[random() % std::size(kWords)];
        bytes.insert(bytes.end(), word.begin(), word.end());
    }
    bytes.resize(size);
    return bytes;
}

// Blocks that share a long prefix and differ just after it.
Bytes PrefixBlocks(size_t size, uint32_t prefix) {
    std::mt19937 random(prefix);
    Bytes bytes;
    while (bytes.size() < size) {
        bytes.insert(bytes.end(), prefix, uint8_t(0));
        bytes.push_back(uint8_t(1 + random() % 255));
    }
    bytes.resize(size);
    return bytes;
}

// Blocks of a two-byte prefix from a few, then two random bytes: many starts
// share two bytes, few share three, fewer four.
Bytes SharedPairs(size_t size, uint32_t pairs, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes;
    while (bytes.size() < size) {
        const uint32_t pair = random() % pairs;
        bytes.insert(bytes.end(), {uint8_t('a' + pair % 4), uint8_t('a' + pair / 4),
                                   uint8_t(random()), uint8_t(random())});
    }
    bytes.resize(size);
    return bytes;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct FinderCase {
    std::string name;
    std::function<Bytes()> make;
};

void PrintTo(const FinderCase& finderCase, std::ostream* out) { *out << finderCase.name; }

class MatchFinderTest : public testing::TestWithParam<FinderCase> {};

// Every position, not only those the parse visits, for inputs small enough.
constexpr size_t kEveryPositionLimit = 40000;

TEST_P(MatchFinderTest, MatchesTheFullScan) {
    const Bytes input = GetParam().make();
    const uint32_t size = uint32_t(input.size());
    MatchFinder finder;

    // The greedy parse's token list: the same match at every step.
    finder.Reset(input.data(), size);
    uint32_t tokens = 0;
    for (uint32_t pos = 0; pos < size; ++tokens) {
        const Match expected = ScanLongestMatch(input.data(), pos, size);
        const Match found = finder.Find(pos);
        ASSERT_EQ(found, expected) << "token " << tokens << " at position " << pos << ": length "
                                   << found.length << " distance " << found.distance
                                   << ", the full scan has length " << expected.length
                                   << " distance " << expected.distance;
        pos += expected.length >= kMinMatchLength ? expected.length : 1;
    }

    if (size > kEveryPositionLimit) return;
    finder.Reset(input.data(), size);
    for (uint32_t pos = 0; pos < size; ++pos) {
        const Match expected = ScanLongestMatch(input.data(), pos, size);
        const Match found = finder.Find(pos);
        ASSERT_EQ(found, expected) << "at position " << pos << ": length " << found.length
                                   << " distance " << found.distance << ", the full scan has length "
                                   << expected.length << " distance " << expected.distance;
    }
}

// One finder reset to stretches of the input with gaps between them, shorter
// and longer than the window, as the merge of the parallel parse resets the
// calling thread's finder where it follows the true parse: after
// Reset(first of the stretch - kWindowSize) every position of the stretch
// has the full scan's match, whatever the finder entered before.
TEST_P(MatchFinderTest, ResetsToLaterStretchesExactly) {
    const Bytes input = GetParam().make();
    const uint32_t size = uint32_t(input.size());
    MatchFinder finder;
    uint32_t stretch = 0;
    for (uint32_t begin = 0; begin < size; ++stretch) {
        finder.Reset(input.data(), size, begin > kWindowSize ? begin - kWindowSize : 0);
        const uint32_t end = std::min(size, begin + 700);
        for (uint32_t pos = begin; pos < end;) {
            const Match expected = ScanLongestMatch(input.data(), pos, size);
            ASSERT_EQ(finder.Find(pos), expected) << "stretch " << stretch << " at position " << pos;
            pos += expected.length >= kMinMatchLength ? expected.length : 1;
        }
        const uint32_t gaps[] = {10, kWindowSize - 1, kWindowSize + 1, 3 * kWindowSize};
        begin = end + gaps[stretch % std::size(gaps)];
    }
}

const FinderCase kFinderCases[] = {
    {"Empty", [] { return Bytes{}; }},
    {"OneByte", [] { return Bytes{'a'}; }},
    {"TwoEqualBytes", [] { return Bytes{'a', 'a'}; }},
    {"Run300", [] { return Bytes(300, 'a'); }},
    {"RunPastWindow", [] { return Bytes(20000, 0); }},
    {"Period2", [] { return Periodic(12000, 2); }},
    {"Period3", [] { return Periodic(12000, 3); }},
    {"Period7", [] { return Periodic(12000, 7); }},
    {"NoisePeriod300", [] { return RepeatedNoise(20000, 300); }},
    {"Alphabet2", [] { return RandomBytes(15000, 2, 2); }},
    {"Alphabet3", [] { return RandomBytes(15000, 3, 3); }},
    {"Alphabet16", [] { return RandomBytes(30000, 16, 16); }},
    {"Alphabet256", [] { return RandomBytes(30000, 256, 256); }},
    {"Repeat4095Back", [] { return RepeatAt(4095, 300); }},
    {"Repeat4096Back", [] { return RepeatAt(4096, 300); }},
    {"Repeat4094Back", [] { return RepeatAt(4094, 3); }},
    {"TwoBytes4095And4096Back", [] { return RepeatAt(4095, 2); }},
    // Ties between candidates that both reach the end of the input.
    {"MatchesEndAtTheEnd", [] { return Concat(RandomBytes(5000, 256, 7), Periodic(600, 5)); }},
    {"EqualCandidatesNearTheEnd", [] { return Bytes{'x', 'y', 'z', 'A', 'x', 'y', 'z', 'B',
                                                    'x', 'y', 'z'}; }},
    {"RunIntoNoise", [] { return Concat(Bytes(5000, 'a'), RandomBytes(3000, 2, 9)); }},
    {"ZeroPrefixBlocks", [] { return PrefixBlocks(30000, 4); }},
    {"LongPrefixBlocks", [] { return PrefixBlocks(6000, 254); }},
    {"FullLengthPrefixBlocks", [] { return PrefixBlocks(6000, 255); }},
    {"SharedPairs", [] { return SharedPairs(30000, 16, 3); }},
    {"TextLike", [] { return TextLike(30000, 1); }},
    // Past 1 MiB: the ring and the tables wrap many times.
    {"LongRunsAndNoise", [] { return Runs((1u << 20) + 50000, 5); }},
    {"LongTextLike", [] { return TextLike((1u << 20) + 50000, 2); }},
    {"LongPeriodsAfterRuns", [] { return Concat(Runs((1u << 20) + 7, 11), Periodic(200000, 7)); }},
};

INSTANTIATE_TEST_SUITE_P(Inputs, MatchFinderTest, testing::ValuesIn(kFinderCases),
                         [](const testing::TestParamInfo<FinderCase>& info) {
                             return info.param.name;
                         });

// One finder on one buffer after another, as the parallel parse uses one per
// chunk: what it entered from earlier buffers must never be found. The
// buffers are alike, so a stale entry would often look like a candidate.
// Each cycle asks for a stretch somewhere (often near the front, in reach of
// where the buffer before ended) and one at the end.
TEST(MatchFinderReuseTest, ForgetsEarlierBuffers) {
    const Bytes first = TextLike(1u << 20, 3);
    Bytes second = first;
    for (size_t k = 0; k < second.size(); k += 61) second[k] ^= 0x20;
    const uint32_t size = uint32_t(first.size());
    const uint32_t lastStretch = size - 16;
    MatchFinder finder;
    for (uint32_t cycle = 0; cycle < 300; ++cycle) {
        const Bytes& input = cycle % 2 == 0 ? first : second;
        const uint32_t begin = cycle % 3 == 0 ? cycle * 17 % 5000 : (cycle * 7919u) % (size / 2);
        // The buffer grows after the Reset, as a stream's does.
        finder.Reset(input.data(), begin + 16, begin > kWindowSize ? begin - kWindowSize : 0);
        finder.SetBuffer(input.data(), size);
        for (uint32_t pos = begin; pos < begin + 16; ++pos)
            ASSERT_EQ(finder.Find(pos), ScanLongestMatch(input.data(), pos, size))
                << "cycle " << cycle << " at position " << pos;
        finder.Reset(input.data(), size, lastStretch - kWindowSize);
        for (uint32_t pos = lastStretch; pos < size; ++pos)
            ASSERT_EQ(finder.Find(pos), ScanLongestMatch(input.data(), pos, size))
                << "cycle " << cycle << " at position " << pos;
    }
}

// Logical positions move on by at least a window per Reset. The first buffer
// leaves an entry for "XY" at its position 0; every later Reset enters
// nothing and asks for "XY" at position 1, where nothing is in reach. Each
// moves the positions on by a window and the one position skipped, so that
// 2^20 of them would carry them round 32 bits to where the first entry lies,
// unless the tables start clean before.
TEST(MatchFinderReuseTest, StartsCleanBeforePositionsRunOut) {
    const uint8_t first[] = {'X', 'Y', 'Z'};
    const uint8_t probe[] = {'?', 'X', 'Y'};
    MatchFinder finder;
    finder.Reset(first, 3);
    ASSERT_EQ(finder.Find(2), Match{});
    for (uint32_t cycle = 0; cycle < (1u << 20) + 8; ++cycle) {
        finder.Reset(probe, 3, 1);
        ASSERT_EQ(finder.Find(1), Match{}) << "cycle " << cycle;
    }
}

}  // namespace
