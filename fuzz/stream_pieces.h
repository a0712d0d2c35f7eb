// The codec targets' shared part: a sink that keeps what a stream hands it and checks the
// sink contract, and a packer fed in pieces of one size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "zenk_stream.h"

class CollectingSink final : public StreamSink {
public:
    void Write(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override {
        FUZZ_CHECK(offset >= settled && offset + size <= bytes.size());
        std::copy(data, data + size, bytes.begin() + std::ptrdiff_t(offset));
    }
    void Settle(uint64_t end) override { settled = end; }
    std::vector<uint8_t> bytes;
    uint64_t settled = 0;
};

// The packed stream of `size` bytes at `plain`, written in pieces of `piece` bytes.
inline std::vector<uint8_t> PackInPieces(const uint8_t* plain, size_t size,
                                         const PackSettings& settings, size_t piece) {
    CollectingSink sink;
    PackStream stream(sink, settings);
    for (size_t from = 0; from < size; from += piece)
        stream.Write(plain + from, std::min(piece, size - from));
    stream.Finish();
    FUZZ_CHECK(sink.settled == sink.bytes.size());
    return sink.bytes;
}
