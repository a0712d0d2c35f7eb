// The ZENK packed stream codec: an LZSS coder whose back-references travel
// as bit codes in 16-bit code words woven into the byte stream.
//
// HS_LZSS packs and unpacks whole arrays; it is the whole-buffer case of the
// streams in zenk_stream.h, which do the work. Buffers in, buffers out.
// Nothing here knows of files, consoles or windows.
#pragma once

#include <cstdint>
#include <vector>

#include "zenk_stream.h"

// File contents and the codec's work buffer. Positions and sizes into it are
// 32-bit unsigned, as are the counts HS_LZSS reports.
using TDynArr = std::vector<uint8_t>;

// HS_LZSS counts bytes in 32 bits: no plain or packed array it handles may be
// larger. The streams count in 64 bits and have no such limit.
inline constexpr uint32_t kMaxDataSize = 0xFFFFFFFFu;

// One whole-array codec operation. Construct a fresh object for every
// operation: construction resets the reader state shared by all objects of a
// thread.
class HS_LZSS {
public:
    HS_LZSS();

    // Packs the first `size` bytes of `plain` into `packed`, which is grown
    // as far as the stream needs, never shrunk; `count` receives the packed
    // length. Throws SizeLimitError when the stream would exceed
    // kMaxDataSize. Returns 0.
    int Compress(const TDynArr& plain, TDynArr& packed, uint32_t size, uint32_t& count);

    // Unpacks the stream in `packed`. `result` receives the work buffer, of
    // which the first `count` bytes are the plain data (the buffer itself is
    // longer). Throws MalformedStreamError for a stream outside the format and
    // SizeLimitError for a result over the plain-size limit. Returns 0.
    int Decompress(const TDynArr& packed, TDynArr& result, uint32_t& count);

    // The largest plain result Decompress accepts; kMaxDataSize by default.
    void SetPlainLimit(uint32_t limit) { FPlainLimit = limit; }

    // The match search of the next Compress.
    void SetMatchSearch(MatchSearch search) { FSearch = search; }

    // The parse of the next Compress. With Parse::Optimal the greedy stream
    // is packed too, and kept when it is the shorter one: never a byte longer.
    void SetParse(Parse parse) { FParse = parse; }

private:
    // The described fields of the class: kept up to date, read by nothing.
    uint32_t FPlainPos = 0;
    uint32_t FPackedPos = 0;
    const TDynArr* FPlainData = nullptr;
    const TDynArr* FPackedData = nullptr;
    uint32_t FPlainSize = 0;

    uint32_t FPlainLimit = kMaxDataSize;
    MatchSearch FSearch = MatchSearch::Fast;
    Parse FParse = Parse::Greedy;
};
