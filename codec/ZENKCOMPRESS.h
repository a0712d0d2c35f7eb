// The ZENK packed stream codec: an LZSS coder whose back-references travel
// as bit codes in 16-bit code words woven into the byte stream.
//
// Buffers in, buffers out. Nothing here knows of files, consoles or windows.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// File contents and the codec's work buffer. Positions and sizes into it are
// 32-bit unsigned, as are the counts the codec reports.
using TDynArr = std::vector<uint8_t>;

// The format counts bytes in 32 bits: no plain or packed data may be larger.
inline constexpr uint32_t kMaxDataSize = 0xFFFFFFFFu;

// The one family of errors the codec throws. Messages are complete sentences
// without the final period, ready to be shown to a user.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The packed input breaks the format: it ends early or refers to bytes that
// do not exist.
class MalformedStreamError : public CodecError {
public:
    using CodecError::CodecError;
};

// A plain or packed result would exceed the size limit.
class SizeLimitError : public CodecError {
public:
    using CodecError::CodecError;
};

// How the greedy parse finds its matches. Both give the same matches and so
// the same bytes; the exhaustive scan is the slow reference for tests and
// benchmarks.
enum class MatchSearch { Fast, Exhaustive };

// How Compress parses. Greedy is the described parse and the default; its
// bytes never change. Optimal finds the parse of the fewest bits (distances
// up to 4096), and falls back to the greedy stream in the rare case that
// the stream's rounding makes that one shorter: never a byte longer.
enum class Parse { Greedy, Optimal };

// One LZSS codec operation. Construct a fresh object for every operation:
// construction resets the bit state shared by all objects of a thread.
class HS_LZSS {
public:
    HS_LZSS();

    // Packs the first `size` bytes of `plain` into `packed`, which is grown
    // as far as the stream needs; `count` receives the packed length.
    // Throws SizeLimitError when the stream would exceed kMaxDataSize.
    // Returns 0.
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

    // The parse of the next Compress.
    void SetParse(Parse parse) { FParse = parse; }

private:
    bool FindMatch();
    static void AddToken(uint16_t entry);
    static void PackMatch(uint32_t length, uint32_t distance);

    void ParsePlain();
    void ParseBest();
    static void ResetEncoder();
    static void PackEndPattern();
    void AssembleStream();
    void WritePackedByte(uint8_t value);
    void WriteCodeWord();

    uint32_t FPlainPos = 0;
    uint32_t FPackedPos = 0;
    const TDynArr* FPlainData = nullptr;
    const TDynArr* FPackedData = nullptr;
    uint32_t FPlainSize = 0;
    uint32_t FTokenTotal = 0;

    uint32_t FPlainLimit = kMaxDataSize;
    MatchSearch FSearch = MatchSearch::Fast;
    Parse FParse = Parse::Greedy;
    TDynArr* FPackedOut = nullptr;
};
