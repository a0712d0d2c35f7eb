// The actions on files: pack, unpack and test an input, and the summary of
// a pack. Each moves the data through one codec stream piece by piece, so
// that memory stays bounded whatever the file's size, and commits its output
// only once it is complete.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "cancel_signal.h"
#include "input_file.h"
#include "output_file.h"
#include "zenk_stream.h"

struct PackSummary {
    uint64_t plainSize = 0;
    uint64_t packedSize = 0;
};

// plainSize * 100 / packedSize, rounded to the nearest integer, ties to even.
long RatioPercent(const PackSummary& summary);

// The three lines of the compression summary.
std::array<std::string, 3> SummaryLines(const PackSummary& summary);

struct PackOptions {
    Parse parse = Parse::Greedy;
    // Unpack the stream and compare it with the input before the output is
    // committed; a difference throws FileError and leaves no output.
    bool verify = false;
    // Packed bytes held in memory behind a code word still to be filled, at
    // most (see PackSettings); past it they wait in the output or its spill.
    size_t holdLimit = PackSettings().holdLimit;
    // Threads of each parse, a count the caller resolved with
    // PackThreadCount (as PackSettings::threads: 1 packs in the calling
    // thread, and so does 0); the bytes never depend on it.
    unsigned threads = 1;
};

// How a caller follows and stops an action.
struct ActionControl {
    // Called after each piece with the input bytes done so far and the
    // input's reported size (0 when it reports none).
    std::function<void(uint64_t done, uint64_t total)> report;
    // Requested from any thread to stop the action between two pieces, or
    // at once where it waits on a pipe: it throws ActionCancelled, and the
    // output's temporary file goes with the OutputFile.
    const CancelSignal* cancel = nullptr;
    size_t pieceSize = size_t(128) << 10;  // input bytes read at a time
};

// Reads the next bytes of a stream into `data`, up to `size`; 0 at its end.
using ReadFunction = std::function<size_t(uint8_t* data, size_t size)>;

// Throws FileError "Verification failed: ..." unless the packed stream that
// `packed` reads unpacks to exactly the bytes that `plain` reads.
void VerifyPacked(const ReadFunction& packed, const ReadFunction& plain);

// Packs `input` into `output` and commits it.
PackSummary PackFile(InputFile& input, OutputFile& output, const PackOptions& options = {},
                     const ActionControl& control = {});

// What an unpack read: every stream of the input, one after the other
// (UnpackStreams), then zero padding or a tail that is no complete stream.
struct UnpackResult {
    uint64_t plainSize = 0;     // of every complete stream
    uint64_t streamSize = 0;    // the packed bytes of every complete stream
    uint64_t streams = 0;       // complete streams, 1 or more
    uint64_t paddingBytes = 0;  // zero bytes after the last stream, ignored
    uint64_t bytesAfter = 0;    // the tail after the last stream, left out of the output

    uint64_t InputSize() const { return streamSize + paddingBytes + bytesAfter; }
};

// Unpacks every stream of `input` into `output` and commits it. The plain
// bytes of a later stream wait, in memory and then in a scratch file, until
// that stream is complete, so that none of a tail's reach the output. A
// first stream outside the format throws CodecError.
UnpackResult UnpackFile(InputFile& input, OutputFile& output, const ActionControl& control = {});

// Unpacks every stream of `input` as UnpackFile does, keeping nothing.
UnpackResult TestFile(InputFile& input, const ActionControl& control = {});
