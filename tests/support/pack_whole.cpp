/*
 * Runs the codec over whole arrays for the tests. PackWhole and UnpackWhole each use a fresh
 * HS_LZSS and trim the result to the count it reports. UnpackSmall turns a malformed stream into
 * false, and FindOptimalParse drives one OptimalParser block by block. CollectingSink checks the
 * Write, Overwrite and Settle calls that the streaming packer makes while PackInPieces feeds it.
 */
#include "pack_whole.h"

#include <algorithm>

#include "optimal_parse.h"
#include "unpack_whole.h"

TDynArr PackWhole(const TDynArr& plain, Parse parse, MatchSearch search) {
    HS_LZSS codec;
    codec.SetParse(parse);
    codec.SetMatchSearch(search);
    TDynArr packed;
    uint32_t count = 0;
    codec.Compress(plain, packed, uint32_t(plain.size()), count);
    // The count is the stream's length, so packed is cut to it; a count past the array cannot be
    // cut and is thrown instead.
    if (count > packed.size()) throw std::logic_error("Compress counted more bytes than it wrote");
    packed.resize(count);
    return packed;
}

TDynArr UnpackWhole(const TDynArr& packed, uint32_t plainLimit) {
    TDynArr result;
    uint32_t count = 0;
    HS_LZSS codec;
    codec.SetPlainLimit(plainLimit);
    codec.Decompress(packed, result, count);
    result.resize(count);
    return result;
}

bool UnpackSmall(const uint8_t* packed, size_t size, TDynArr& plain, uint64_t plainLimit) {
    plain.resize(64);
    try {
        plain.resize(size_t(DecodeWhole(packed, size, plain, plainLimit).plainSize));
        return true;
    } catch (const MalformedStreamError&) {
        return false;
    }
}

std::vector<ParseStep> FindOptimalParse(const uint8_t* data, uint32_t size) {
    OptimalParser parser;
    std::vector<ParseStep> steps;
    // One parser takes the blocks in order, each call appending its steps to the same vector; the
    // last block gets only the size - blockStart bytes left, and every call is also given the
    // whole size.
    for (uint32_t blockStart = 0; blockStart < size; blockStart += kOptimalBlockSize)
        parser.ParseBlock(data, blockStart, std::min(kOptimalBlockSize, size - blockStart), size, steps);
    return steps;
}

void CollectingSink::Overwrite(uint64_t offset, const uint8_t* data, size_t size) {
    // Only bytes above the last Settle that Write has already stored may be rewritten.
    if (offset < settled || offset + size > bytes.size())
        throw std::logic_error("Overwrite below the last Settle or past what was written");
    std::copy(data, data + size, bytes.begin() + std::ptrdiff_t(offset));
    ++overwrites;
}

void CollectingSink::Settle(uint64_t end) {
    if (end < settled) throw std::logic_error("Settle went back");
    settled = end;
}

std::vector<uint8_t> PackInPieces(const uint8_t* plain, size_t size, const PackSettings& settings, size_t piece) {
    CollectingSink sink;
    PackStream stream(sink, settings);
    for (size_t from = 0; from < size; from += piece) stream.Write(plain + from, std::min(piece, size - from));
    stream.Finish();
    // Finish must leave every written byte settled.
    if (sink.settled != sink.bytes.size()) throw std::logic_error("The stream ended unsettled");
    return sink.bytes;
}
