// The C API targets' shared part: how the first two input bytes choose the piece sizes, and
// the loops that feed a stream context in such pieces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "zenk.h"

struct PieceSizes {
    size_t in = 1;   // bytes handed to update at once
    size_t out = 1;  // capacity of the output buffer
    bool optimal = false;
};

// While fuzzing, a call costs about as much as coding a few hundred bytes: pieces of a few
// bytes get this many calls' worth of data, which reaches every path of the piece logic as
// well as a long input does. The replays take every input whole.
constexpr size_t kMaxCalls = 64;

// Reads the choice from the first two bytes and drops them from the input.
inline PieceSizes ChoosePieces(const uint8_t*& data, size_t& size) {
    PieceSizes pieces;
    if (size < 2) return pieces;
    pieces.in = 1 + ((size_t(data[0]) << 4 | data[1] >> 4) * 7 % 5000);
    pieces.out = 1 + (size_t(data[1] & 0x0F) * 997 + data[0]) % 9000;
    // One input in eight: the optimal parse costs several times the greedy one, and its
    // own target fuzzes it.
    pieces.optimal = (data[0] & 0xE0) == 0xE0;
    data += 2;
    size -= 2;
    return pieces;
}

// Packs `plain` with a compressor fed in the chosen pieces.
inline std::vector<uint8_t> CompressInPieces(const uint8_t* plain, size_t size,
                                             const PieceSizes& pieces) {
    zenk_compressor* compressor = nullptr;
    // One thread: the parallel parse has tests of its own, and its threads would slow the
    // fuzzer down tenfold.
    FUZZ_CHECK(zenk_compressor_create(&compressor,
                                      pieces.optimal ? ZENK_PARSE_OPTIMAL : ZENK_PARSE_GREEDY,
                                      1) == ZENK_OK);
    std::vector<uint8_t> packed, out(pieces.out);
    size_t used = 0, written = 0;
    for (size_t done = 0; done < size; done += used) {
        const size_t piece = std::min(pieces.in, size - done);
        FUZZ_CHECK(zenk_compressor_update(compressor, plain + done, piece, &used, out.data(),
                                          out.size(), &written) == ZENK_OK);
        FUZZ_CHECK(used <= piece && written <= out.size() && (used > 0 || written > 0));
        packed.insert(packed.end(), out.begin(), out.begin() + written);
    }
    do {
        FUZZ_CHECK(zenk_compressor_finish(compressor, out.data(), out.size(), &written) ==
                   ZENK_OK);
        packed.insert(packed.end(), out.begin(), out.begin() + written);
    } while (zenk_compressor_pending(compressor) > 0);
    zenk_compressor_free(compressor);
    return packed;
}

struct StreamResult {
    int result = ZENK_OK;
    std::vector<uint8_t> plain;
    zenk_u64 streamSize = 0;
    bool overLimit = false;  // stopped once the plain data passed `limit`
};

// Unpacks `packed` with a decompressor fed in the chosen pieces.
inline StreamResult DecompressInPieces(const uint8_t* packed, size_t size,
                                       const PieceSizes& pieces, size_t limit) {
    zenk_decompressor* decompressor = nullptr;
    FUZZ_CHECK(zenk_decompressor_create(&decompressor) == ZENK_OK);
    StreamResult got;
    got.plain.reserve(limit + 1);  // one allocation, not one per doubling
    std::vector<uint8_t> out(pieces.out);
    size_t used = 0, written = 0;
    auto keep = [&] {
        got.plain.insert(got.plain.end(), out.begin(), out.begin() + written);
        got.overLimit = got.plain.size() > limit;
        return !got.overLimit;
    };
    for (size_t done = 0; done < size && !zenk_decompressor_ended(decompressor); done += used) {
        const size_t piece = std::min(pieces.in, size - done);
        got.result = zenk_decompressor_update(decompressor, packed + done, piece, &used,
                                              out.data(), out.size(), &written);
        if (got.result != ZENK_OK) break;
        FUZZ_CHECK(used <= piece && written <= out.size());
        if (!keep()) break;
    }
    while (got.result == ZENK_OK && !got.overLimit) {
        got.result = zenk_decompressor_finish(decompressor, out.data(), out.size(), &written);
        if (got.result != ZENK_OK || !keep() || zenk_decompressor_pending(decompressor) == 0)
            break;
    }
    got.streamSize = zenk_decompressor_stream_size(decompressor);
    zenk_decompressor_free(decompressor);
    return got;
}
