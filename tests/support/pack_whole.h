// Whole arrays through the codec, and streams collected in memory: what the
// tests, the fuzz targets and the benchmark share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ZENKCOMPRESS.h"
#include "packed_format.h"
#include "zenk_stream.h"

// Packs `plain` through a fresh HS_LZSS, returning exactly the stream's
// bytes. Throws std::logic_error when the count passes the array.
TDynArr PackWhole(const TDynArr& plain, Parse parse = Parse::Greedy, MatchSearch search = MatchSearch::Fast);

// Unpacks `packed` through a fresh HS_LZSS, returning exactly the plain bytes.
TDynArr UnpackWhole(const TDynArr& packed, uint32_t plainLimit = kMaxDataSize);

// Unpacks the `size` bytes at `packed` with the whole-buffer decoder from a
// small first buffer (so that a short stream costs little); false for a
// stream outside the format, which leaves `plain` unspecified.
bool UnpackSmall(const uint8_t* packed, size_t size, TDynArr& plain, uint64_t plainLimit = kMaxDataSize);

// The cheapest parse of `size` bytes at `data` in plain order: the
// reference parse, its tree run on through every block.
std::vector<ParseStep> FindOptimalParse(const uint8_t* data, uint32_t size);

// Keeps what a stream hands it, and checks the sink's contract: Overwrite
// only above the last Settle, within what was written; Settle never back.
class CollectingSink final : public StreamSink {
public:
    void Write(const uint8_t* data, size_t size) override { bytes.insert(bytes.end(), data, data + size); }
    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override;
    void Settle(uint64_t end) override;

    std::vector<uint8_t> bytes;
    uint64_t settled = 0;
    int overwrites = 0;
};

// The packed stream of `size` bytes at `plain`, written in pieces of `piece`
// bytes. Throws std::logic_error unless the stream ends settled.
std::vector<uint8_t> PackInPieces(const uint8_t* plain, size_t size, const PackSettings& settings, size_t piece);
