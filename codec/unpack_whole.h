// The decoder as the whole-buffer Decompress uses it: one packed array in,
// the plain bytes in a buffer that grows, and the reader's state at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct WholeDecode {
    uint64_t plainSize;
    size_t packedPos;  // the stream's length, its trailing byte included
    uint16_t peekWin;
    uint16_t stageWord;
    uint8_t stageBits;
};

// Decodes the stream in the `size` bytes at `packed` into `buffer`, which
// grows as needed but never past `limit` bytes (SizeLimitError). The first
// plainSize bytes of `buffer` are the result; it may be longer.
WholeDecode DecodeWhole(const uint8_t* packed, size_t size, std::vector<uint8_t>& buffer,
                        uint64_t limit);
