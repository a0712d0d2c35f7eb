// The ZENK codec as streams: plain bytes in, packed bytes out, or back, in
// pieces of any size and in memory that stays bounded whatever the total.
//
// Buffers in, buffers out. Nothing here knows of files, consoles or windows:
// the caller hands in bytes and a StreamSink takes the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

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

// How a packer parses. Greedy is the format's own parse and the default; its
// bytes never change. Optimal finds the parse of the fewest bits (distances
// up to 4096); see BestPackStream for the rare case where it is not the
// shorter stream.
enum class Parse { Greedy, Optimal };

// Takes the bytes of a stream in order.
class StreamSink {
public:
    virtual ~StreamSink() = default;

    // Appends the next `size` bytes.
    virtual void Write(const uint8_t* data, size_t size) = 0;

    // Replaces `size` bytes written before at stream offset `offset`. A
    // packer calls it only for a code word whose two bytes it had to write
    // as placeholders (see PackSettings::holdLimit), never for bytes below
    // the last Settle.
    virtual void Overwrite(uint64_t offset, const uint8_t* data, size_t size);

    // The bytes below stream offset `end` are final: they will not be
    // overwritten. `end` may lie beyond what was written so far, and then
    // covers the next bytes as they arrive. Called with ascending values.
    virtual void Settle(uint64_t end) { (void)end; }
};

// A sink that can start its stream over, for a stream that replaces the one
// it was given.
class RestartableSink : public StreamSink {
public:
    // Drops every byte written and every Settle: the next Write is stream
    // offset 0 again.
    virtual void Restart() = 0;
};

// A sink that keeps a whole stream aside, in memory or on disk, until its
// owner knows whether it is wanted.
class HeldStreamSink : public StreamSink {
public:
    // Writes the whole stream kept, from its start, into `sink`.
    virtual void ReplayInto(StreamSink& sink) const = 0;
    // Drops the stream kept and frees what it took.
    virtual void Discard() = 0;
};

struct PackSettings {
    Parse parse = Parse::Greedy;
    MatchSearch search = MatchSearch::Fast;  // greedy parse only

    // The packed bytes that follow a code word whose bits are not yet all
    // known cannot leave before it: a stretch without matches holds all of
    // them. Up to this many are held in memory; past it they go to the sink
    // with the word's two bytes as placeholders, filled in by Overwrite.
    size_t holdLimit = size_t(4) << 20;

    // Plain bytes kept at once, the 4095 of the window included (the greedy
    // parse on one thread only; several threads work in chunks of
    // chunkSize, the optimal parse in blocks of its own size). Any value
    // gives the same bytes; tests use small ones.
    size_t windowBufferSize = size_t(1) << 20;

    // Threads of the greedy parse with the fast search, a count that the
    // program's edge resolved with PackThreadCount: 1 parses in the calling
    // thread (0 is taken as 1, never as every core); N parses up to N chunks
    // of the input at once (at most kMaxPackThreads), each chunkSize plain
    // bytes or a little more. Any count and any chunk size give the same
    // bytes; the plain bytes kept at once grow to about 2 * threads *
    // (chunkSize + 4 KiB). The optimal parse parses up to N of its blocks at
    // once (at most kMaxOptimalThreads), with the same bytes, in about 9 MiB
    // more per thread.
    unsigned threads = 1;
    size_t chunkSize = size_t(128) << 10;

    // Plain bytes given to a packer on threads before it starts its helper
    // threads; until then the calling thread parses alone. A start and
    // placement costs the calling thread 55 to 70 us a helper, and an idle
    // core takes about 150 us more to run it: seven helpers cost what one
    // thread parses of 35 to 50 KiB at 70 MB/s. Helpers start once a chunk
    // (a block of the optimal parse) is full past this, never for the last
    // one; 0 starts them with the packer. Any value gives the same bytes.
    size_t helpersAfter = size_t(64) << 10;
};

// The window buffer for a whole input of `plainSize` bytes: no more than the
// input needs, so that a short one allocates and touches little.
inline size_t WindowBufferFor(uint64_t plainSize) {
    return plainSize < PackSettings().windowBufferSize ? size_t(plainSize) + 1 : PackSettings().windowBufferSize;
}

inline constexpr unsigned kMaxPackThreads = 64;
// Each thread of the optimal parse keeps a parser and a block: 9 MiB.
inline constexpr unsigned kMaxOptimalThreads = 8;

// The one resolver of a thread request, called once at the program's edge
// (the command line, the C API, the window): 0 asks for every core and gets
// one per core; every request is held to the cores the process may run on
// and to kMaxPackThreads. What it returns, at least 1, is what
// PackSettings::threads and the layers between take.
unsigned PackThreadCount(unsigned requested);

// Packs plain bytes handed in pieces into one packed stream.
class PackStream {
public:
    explicit PackStream(StreamSink& sink, const PackSettings& settings = {});
    ~PackStream();
    PackStream(const PackStream&) = delete;
    PackStream& operator=(const PackStream&) = delete;

    // Takes the next plain bytes; an empty piece is allowed.
    void Write(const uint8_t* data, size_t size);

    // Packs what is left and ends the stream. Once it returns, the sink has
    // the whole stream, all of it settled.
    void Finish();

    uint64_t PlainSize() const;   // plain bytes taken so far
    uint64_t PackedSize() const;  // packed bytes produced so far, held ones included

    class Packer;  // the parse behind the stream, private to its source file

private:
    std::unique_ptr<Packer> packer_;
};

// Packs the same plain bytes with both parses at once and leaves the shorter
// stream in `sink`: the optimal one, or the greedy one in the rare case where
// rounding makes it the shorter. This is what --best writes. The optimal
// stream goes to `sink` as it is packed and the greedy one to `held`; when
// the greedy one is kept, Finish restarts `sink` and replays `held` into it.
// So nothing `sink` is given may leave it for good before Finish. The
// settings' parse is ignored; both parses take the rest.
class BestPackStream {
public:
    BestPackStream(RestartableSink& sink, HeldStreamSink& held, const PackSettings& settings = {});

    void Write(const uint8_t* data, size_t size);

    // Ends both streams. Once it returns, `sink` has the kept stream, all of
    // it settled, and `held` is discarded; returns the parse kept.
    Parse Finish();

    uint64_t PlainSize() const { return optimal_.PlainSize(); }
    // Of the kept stream, once finished.
    uint64_t PackedSize() const;

private:
    RestartableSink& sink_;
    HeldStreamSink& held_;
    PackStream optimal_;
    PackStream greedy_;
    Parse kept_ = Parse::Optimal;
};

inline constexpr uint64_t kNoPlainLimit = std::numeric_limits<uint64_t>::max();

// Unpacks a packed stream handed in pieces. The plain bytes go to the sink
// (Write only) as they are decoded; the last 4096 of them stay as history.
class UnpackStream {
public:
    // Throws SizeLimitError once the plain data would pass `plainLimit`
    // bytes. `bufferSize` is the plain bytes kept at once (at least 8 KiB
    // are used); any value gives the same result.
    explicit UnpackStream(StreamSink& sink, uint64_t plainLimit = kNoPlainLimit,
                          size_t bufferSize = size_t(1) << 20);
    ~UnpackStream();
    UnpackStream(const UnpackStream&) = delete;
    UnpackStream& operator=(const UnpackStream&) = delete;

    // Takes the next packed bytes; the bytes after the end marker's flag
    // bit are not looked at. Throws MalformedStreamError for a stream outside
    // the format as soon as that shows.
    void Write(const uint8_t* data, size_t size);

    // Throws MalformedStreamError unless the stream ended; once it returns,
    // the sink has all the plain bytes.
    void Finish();

    // Write decodes the last few bytes given only once more follow, as the
    // bytes of a group might not all be there. This decodes them as the end
    // of the stream would, when the end marker is among them, and returns
    // Ended(); short of the marker it changes nothing (a stream outside the
    // format is reported by the Write or Finish that follows).
    bool TryEnd();

    bool Ended() const;
    uint64_t PlainSize() const;   // plain bytes produced so far
    uint64_t PackedSize() const;  // packed bytes consumed; once Ended, the stream's length
    uint64_t BytesGiven() const;  // packed bytes handed to Write, those after the end included

private:
    friend class UnpackStreams;
    class Unpacker;
    std::unique_ptr<Unpacker> unpacker_;
};

// Unpacks every stream of an input, one after the other, as `cat` joins
// them: the reading rule of every reader of a whole input. Bytes that are
// all zero from the end of a stream to the end of the input are padding,
// ignored. Other bytes after a complete stream that are no complete stream
// (cut short, or not a stream at all) are the tail: left out whole, none of
// their plain bytes reach the sink, and TailSize says so. The first stream
// must be complete: its faults throw MalformedStreamError, as UnpackStream
// throws them. (A stream whose end marker lies inside its last flag byte is
// complete without the trailing byte when the input ends right before it.)
class UnpackStreams {
public:
    // The plain bytes of the first stream go to `sink` as they are decoded;
    // those of every later one to `held`, and into `sink` once that stream is
    // complete. Without `held` they go to `sink` as they come, for a caller
    // that drops its whole output where there is a tail. `bufferSize` is as
    // in UnpackStream.
    UnpackStreams(StreamSink& sink, HeldStreamSink* held, size_t bufferSize = size_t(1) << 20);
    ~UnpackStreams();
    UnpackStreams(const UnpackStreams&) = delete;
    UnpackStreams& operator=(const UnpackStreams&) = delete;

    // Takes the next packed bytes.
    void Write(const uint8_t* data, size_t size);

    // The input has ended. Once it returns, the sink has the plain bytes of
    // every complete stream.
    void Finish();

    // Once finished:
    uint64_t Streams() const;      // complete streams
    uint64_t PlainSize() const;    // plain bytes of the complete streams
    uint64_t PackedSize() const;   // their packed bytes; the tail starts here
    uint64_t PaddingSize() const;  // zero bytes after the last stream
    uint64_t TailSize() const;     // bytes left out, 0 without a tail
    // Where the tail starts, how long it is and why it is no stream; empty
    // without a tail.
    std::string TailMessage() const;

    uint64_t BytesGiven() const;  // packed bytes handed to Write

private:
    class Reader;
    std::unique_ptr<Reader> reader_;
};
