// Writes the seed corpora of the fuzz targets into the folder given: roundtrip/, pieces/ and
// optimal/ get plain data of the kinds a parse must handle (empty, single bytes, runs longer than a
// match, text, far repeats, noise), decode/ gets those packed, the packed streams cut short,
// and a small stream whose result passes the decode target's plain-size limit. capi_stream/
// and capi_decode/ get the same plain and packed data behind the two bytes with which those
// targets choose their piece sizes, and parallel/ the plain data behind the two bytes with
// which it chooses threads and chunks. All of it is generated here, deterministically.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ZENKCOMPRESS.h"
#include "pack_whole.h"
#include "test_data.h"

namespace {

using Seed = std::pair<std::string, TDynArr>;

TDynArr FromText(const std::string& text) { return TDynArr(text.begin(), text.end()); }

// A noise block of `distance` bytes, repeated up to `size` bytes: matches as
// far back as the window reaches. A few dozen repeated bytes reach its far
// edge; more would only lengthen every input the fuzzer makes of it.
TDynArr FarRepeat(size_t distance, size_t size) {
    const TDynArr block = Generate(Shape::Noise, distance, uint32_t(distance));
    TDynArr bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = block[i % distance];
    return bytes;
}

std::vector<Seed> PlainSeeds() {
    std::vector<Seed> seeds = {
        {"empty", {}},
        {"one-byte", FromText("a")},
        {"four-same", FromText("aaaa")},
        {"abc-thrice", FromText("abcabcabc")},
        {"ten-letters-thrice", FromText("abcdefghijabcdefghijabcdefghij")},
        {"eight-literals", FromText("abcdefgh")},
        {"run-1000", TDynArr(1000, 0x00)},
        {"run-256", TDynArr(256, 0xFF)},
        {"text-3000", Generate(Shape::Text, 3000, 7)},
        {"noise-700", Generate(Shape::Noise, 700, 1)},
        {"far-repeat-4095", FarRepeat(4095, 4095 + 48)},
        {"far-repeat-4096", FarRepeat(4096, 4096 + 48)},
        {"far-repeat-300", FarRepeat(300, 1500)},
    };
    TDynArr mixed = Generate(Shape::Noise, 500, 2);
    const TDynArr text = Generate(Shape::Text, 500, 7);
    mixed.insert(mixed.end(), text.begin(), text.end());
    mixed.insert(mixed.end(), mixed.begin(), mixed.begin() + 400);
    seeds.push_back({"noise-then-text", mixed});
    return seeds;
}

// The C API targets read their piece sizes from the first two bytes; a few choices each.
constexpr uint8_t kPieceChoices[][2] = {{0, 0}, {3, 17}, {0xFF, 0x40}};

Seed WithChoice(const Seed& seed, size_t choice) {
    TDynArr data(kPieceChoices[choice], kPieceChoices[choice] + 2);
    data.insert(data.end(), seed.second.begin(), seed.second.end());
    return {seed.first + "." + std::to_string(choice), data};
}

bool WriteSeed(const std::filesystem::path& folder, const Seed& seed) {
    std::ofstream file(folder / seed.first, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(seed.second.data()), std::streamsize(seed.second.size()));
    return bool(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    const std::filesystem::path roundtrip = root / "roundtrip", pieces = root / "pieces",
                                optimal = root / "optimal",
                                decode = root / "decode", capiStream = root / "capi_stream",
                                capiDecode = root / "capi_decode", parallel = root / "parallel";
    for (const auto& folder : {roundtrip, pieces, optimal, decode, capiStream, capiDecode, parallel})
        std::filesystem::create_directories(folder);

    bool written = true;
    for (const Seed& seed : PlainSeeds()) {
        written &= WriteSeed(roundtrip, seed);
        written &= WriteSeed(pieces, seed);
        written &= WriteSeed(optimal, seed);
        const TDynArr packed = PackWhole(seed.second);
        written &= WriteSeed(decode, {seed.first + ".packed", packed});
        for (size_t choice = 0; choice < std::size(kPieceChoices); ++choice) {
            written &= WriteSeed(capiStream, WithChoice(seed, choice));
            written &= WriteSeed(capiDecode, WithChoice({seed.first + ".packed", packed}, choice));
            written &= WriteSeed(parallel, WithChoice(seed, choice));
        }
        if (packed.size() > 4) {
            const TDynArr cut(packed.begin(), packed.begin() + packed.size() / 2);
            written &= WriteSeed(decode, {seed.first + ".packed-cut", cut});
        }
    }
    // About 20 KB that unpack to 2 MiB, over the decode target's limit.
    // A run past the decode target's plain limit (16 KiB), in a few hundred bytes.
    written &= WriteSeed(decode, {"run-64kib.packed", PackWhole(TDynArr(0x10000, 0x61))});
    if (!written) {
        std::fprintf(stderr, "%s: cannot write the seeds in %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
