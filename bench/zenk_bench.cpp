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
#include "test_data.h"

namespace {

constexpr size_t kGeneratedSize = size_t(4) << 20;

struct DataSet {
    std::string name;
    TDynArr plain;
    TDynArr packed;      // by the match finder
    bool exhaustive;     // whether to time the full scan too (too slow on some)
};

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
    dataSets.push_back({"text", ZipfText(kGeneratedSize), {}, true});
    dataSets.push_back({"binary", ExecutableLike(kGeneratedSize), {}, true});
    dataSets.push_back({"run", TDynArr(kGeneratedSize, 'a'), {}, false});
    dataSets.push_back({"period3", Periodic(kGeneratedSize, 3), {}, false});
    dataSets.push_back({"alphabet2", RandomBytes(kGeneratedSize, 2, 4), {}, false});
    dataSets.push_back({"equal-prefixes", EqualPrefixes(kGeneratedSize), {}, false});
    dataSets.push_back({"noise", RandomBytes(kGeneratedSize, 256, 5), {}, false});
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
