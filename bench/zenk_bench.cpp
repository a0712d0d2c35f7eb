// Throughput of the codec: compress with the full scan and with the match
// finder, the finder's stream against its thread count (wall time), compress
// with the optimal parse (compress/best: its size in bytes
// and how much smaller% than the greedy stream), decompress, and memcpy of
// the same buffer as the ceiling, on generated data and on the files named
// on the command line.
//
//   zenk_bench [benchmark flags] [FILE...]
//
// MB/s counts plain bytes (10^6 per MB) for every operation. A compress run
// whose bytes differ from the match finder's, or a decompress run that does
// not give back the input, is reported as an error instead of a figure; so is
// an optimal stream that is larger than the greedy one or does not unpack.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ZENKCOMPRESS.h"
#include "pack_whole.h"

namespace {

constexpr size_t kGeneratedSize = size_t(4) << 20;

struct DataSet {
    std::string name;
    TDynArr plain;
    TDynArr packed;      // by the match finder
    bool exhaustive;     // whether to time the full scan too (too slow on some)
};

// Prose of pseudo-words drawn with a Zipf-like skew, in lines of ~70 columns.
TDynArr GenerateText(size_t size) {
    std::mt19937 random(1);
    static const char* const kSyllables[] = {"the", "an", "ing", "er", "re", "on", "at", "es",
                                             "st", "ed", "nd", "to", "or", "ea", "ti", "is",
                                             "ou", "ar", "te", "co", "de", "ra", "et", "me"};
    std::vector<std::string> words(3000);
    for (std::string& word : words) {
        const size_t syllables = 1 + random() % 3;
        for (size_t k = 0; k < syllables; ++k) word += kSyllables[random() % std::size(kSyllables)];
    }
    TDynArr text;
    text.reserve(size + 32);
    size_t column = 0;
    bool sentenceStart = true;
    while (text.size() < size) {
        // Rank r comes with probability about 1 / r.
        const double u = std::uniform_real_distribution<double>(0, 1)(random);
        std::string word = words[size_t(std::pow(double(words.size()), u)) - 1];
        if (sentenceStart) word[0] = char(word[0] - 'a' + 'A');
        sentenceStart = random() % 12 == 0;
        if (sentenceStart) word += random() % 3 == 0 ? "," : ".";
        text.insert(text.end(), word.begin(), word.end());
        column += word.size() + 1;
        if (column > 70) {
            text.push_back('\n');
            column = 0;
        } else {
            text.push_back(' ');
        }
    }
    text.resize(size);
    return text;
}

// Something like an executable: code of a few common opcodes with small
// immediates, tables of ascending pointers, zero padding and symbol names.
TDynArr GenerateBinary(size_t size) {
    std::mt19937 random(2);
    static const uint8_t kOpcodes[] = {0x48, 0x89, 0x8B, 0xE8, 0x0F, 0x85, 0x84, 0x74,
                                       0x75, 0xC3, 0x83, 0xFF, 0x41, 0x4C, 0x31, 0xC0};
    TDynArr data;
    data.reserve(size + 4096);
    uint64_t pointer = 0x401000;
    while (data.size() < size) {
        switch (random() % 8) {
        case 0: case 1: case 2: case 3: {  // code
            for (int k = 0, n = 200 + int(random() % 2000); k < n; ++k) {
                data.push_back(kOpcodes[random() % std::size(kOpcodes)]);
                if (random() % 3 == 0) {
                    const uint32_t immediate = random() % 4 == 0 ? random() : random() % 256;
                    for (int b = 0; b < 4; ++b) data.push_back(uint8_t(immediate >> (8 * b)));
                }
            }
            break;
        }
        case 4: case 5:  // pointer table
            for (int k = 0, n = 16 + int(random() % 256); k < n; ++k) {
                pointer += 8 + random() % 64;
                for (int b = 0; b < 8; ++b) data.push_back(uint8_t(pointer >> (8 * b)));
            }
            break;
        case 6:  // padding
            data.insert(data.end(), 16 + random() % 1024, uint8_t(0));
            break;
        default: {  // symbol names
            static const char* const kParts[] = {"_Z", "N", "St", "vector", "alloc", "init",
                                                 "get", "set", "E", "v", "_impl", "basic_"};
            for (int k = 0, n = 10 + int(random() % 100); k < n; ++k) {
                for (int p = 0, m = 2 + int(random() % 4); p < m; ++p) {
                    const std::string part = kParts[random() % std::size(kParts)];
                    data.insert(data.end(), part.begin(), part.end());
                }
                data.push_back(0);
            }
        }
        }
    }
    data.resize(size);
    return data;
}

TDynArr GenerateRandom(size_t size, uint32_t alphabet, uint32_t seed) {
    std::mt19937 random(seed);
    TDynArr data(size);
    for (uint8_t& byte : data) byte = uint8_t(random() % alphabet);
    return data;
}

TDynArr GeneratePeriod(size_t size, uint32_t period) {
    TDynArr data(size);
    for (size_t i = 0; i < size; ++i) data[i] = uint8_t('a' + i % period);
    return data;
}

// Four zero bytes then one random byte, over and over: every start shares its
// prefix with a thousand others in the window, and matches stay short.
TDynArr GenerateEqualPrefixes(size_t size) {
    std::mt19937 random(3);
    TDynArr data;
    data.reserve(size + 5);
    while (data.size() < size) {
        data.insert(data.end(), 4, uint8_t(0));
        data.push_back(uint8_t(1 + random() % 255));
    }
    data.resize(size);
    return data;
}

void SetRate(benchmark::State& state, const DataSet& data) {
    state.counters["MB/s"] = benchmark::Counter(
        double(data.plain.size()) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void RunMemcpy(benchmark::State& state, const DataSet* data) {
    TDynArr copy(data->plain.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), data->plain.data(), copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    SetRate(state, *data);
}

void RunCompress(benchmark::State& state, const DataSet* data, MatchSearch search) {
    TDynArr packed;
    for (auto _ : state) {
        packed = PackWhole(data->plain, Parse::Greedy, search);
        benchmark::DoNotOptimize(packed.data());
    }
    if (packed != data->packed) state.SkipWithError("the searches give different bytes");
    SetRate(state, *data);
    state.counters["ratio%"] = 100.0 * double(data->plain.size()) / double(data->packed.size());
    state.counters["bytes"] = double(data->packed.size());
}

class BufferSink final : public StreamSink {
public:
    void Write(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override {
        std::memcpy(bytes.data() + offset, data, size);
    }
    TDynArr bytes;
};

// The greedy parse through the stream with `threads` threads, in pieces of
// 1 MiB as the file layer hands them; wall time, since the work is spread.
void RunCompressThreads(benchmark::State& state, const DataSet* data, unsigned threads) {
    PackSettings settings;
    settings.threads = threads;
    TDynArr packed;
    for (auto _ : state) {
        BufferSink sink;
        sink.bytes.reserve(data->packed.size());
        PackStream stream(sink, settings);
        for (size_t from = 0; from < data->plain.size(); from += size_t(1) << 20)
            stream.Write(data->plain.data() + from,
                         std::min(size_t(1) << 20, data->plain.size() - from));
        stream.Finish();
        packed = std::move(sink.bytes);
        benchmark::DoNotOptimize(packed.data());
    }
    if (packed != data->packed) state.SkipWithError("the threads give different bytes");
    SetRate(state, *data);
}

// The optimal parse: its size, and how much smaller than the greedy stream.
void RunCompressBest(benchmark::State& state, const DataSet* data) {
    TDynArr packed;
    for (auto _ : state) {
        packed = PackWhole(data->plain, Parse::Optimal);
        benchmark::DoNotOptimize(packed.data());
    }
    TDynArr result;
    uint32_t count = 0;
    HS_LZSS().Decompress(packed, result, count);
    if (count != data->plain.size() ||
        std::memcmp(result.data(), data->plain.data(), count) != 0)
        state.SkipWithError("the optimal stream does not unpack to the input");
    if (packed.size() > data->packed.size())
        state.SkipWithError("the optimal stream is larger than the greedy one");
    SetRate(state, *data);
    state.counters["ratio%"] = 100.0 * double(data->plain.size()) / double(packed.size());
    state.counters["bytes"] = double(packed.size());
    state.counters["smaller%"] = 100.0 * (1.0 - double(packed.size()) / double(data->packed.size()));
}

void RunDecompress(benchmark::State& state, const DataSet* data) {
    TDynArr result;
    uint32_t count = 0;
    for (auto _ : state) {
        HS_LZSS().Decompress(data->packed, result, count);
        benchmark::DoNotOptimize(result.data());
    }
    if (count != data->plain.size() ||
        std::memcmp(result.data(), data->plain.data(), count) != 0)
        state.SkipWithError("the packed data does not unpack to the input");
    SetRate(state, *data);
}

bool ReadFile(const std::string& path, TDynArr& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);

    // Kept alive for the whole run: the benchmarks point into it.
    static std::vector<DataSet> dataSets;
    dataSets.push_back({"text", GenerateText(kGeneratedSize), {}, true});
    dataSets.push_back({"binary", GenerateBinary(kGeneratedSize), {}, true});
    dataSets.push_back({"run", TDynArr(kGeneratedSize, 'a'), {}, false});
    dataSets.push_back({"period3", GeneratePeriod(kGeneratedSize, 3), {}, false});
    dataSets.push_back({"alphabet2", GenerateRandom(kGeneratedSize, 2, 4), {}, false});
    dataSets.push_back({"equal-prefixes", GenerateEqualPrefixes(kGeneratedSize), {}, false});
    dataSets.push_back({"noise", GenerateRandom(kGeneratedSize, 256, 5), {}, false});
    for (int i = 1; i < argc; ++i) {
        DataSet file{argv[i], {}, {}, true};
        if (argv[i][0] == '-' || !ReadFile(argv[i], file.plain)) {
            std::fprintf(stderr, "zenk_bench: cannot read '%s'\n", argv[i]);
            return 1;
        }
        dataSets.push_back(std::move(file));
    }

    for (DataSet& data : dataSets) {
        data.packed = PackWhole(data.plain);
        const DataSet* set = &data;
        benchmark::RegisterBenchmark(("memcpy/" + data.name).c_str(), RunMemcpy, set);
        if (data.exhaustive)
            benchmark::RegisterBenchmark(("compress/full-scan/" + data.name).c_str(), RunCompress,
                                         set, MatchSearch::Exhaustive)
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("compress/finder/" + data.name).c_str(), RunCompress, set,
                                     MatchSearch::Fast)
            ->Unit(benchmark::kMillisecond);
        for (const unsigned threads : {1u, 2u, 4u})
            benchmark::RegisterBenchmark(
                ("compress/threads:" + std::to_string(threads) + "/" + data.name).c_str(),
                RunCompressThreads, set, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        benchmark::RegisterBenchmark(("compress/best/" + data.name).c_str(), RunCompressBest, set)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("decompress/" + data.name).c_str(), RunDecompress, set)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
