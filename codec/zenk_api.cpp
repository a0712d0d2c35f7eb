// The C API of zenk.h over the codec's streams. Each entry point checks its
// arguments, then runs its work inside Guarded(), which turns every exception
// into a result code; nothing thrown leaves this file.
#include "zenk.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "held_output.h"
#include "zenk_stream.h"

namespace {

// The caller's buffer is full: the result does not fit.
struct OutputFull {};

// A stream written into the caller's buffer from its start.
class BufferSink final : public StreamSink {
public:
    BufferSink(uint8_t* data, size_t capacity) : data_(data), capacity_(capacity) {}

    void Write(const uint8_t* data, size_t size) override {
        if (size > capacity_ - size_) throw OutputFull{};
        if (size > 0) std::memcpy(data_ + size_, data, size);
        size_ += size;
    }

    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override {
        std::memcpy(data_ + offset, data, size);
    }

    size_t Size() const { return size_; }

private:
    uint8_t* data_;
    size_t capacity_;
    size_t size_ = 0;
};

// Records the message of a failure; a message that cannot be stored is
// left out rather than thrown.
void Remember(std::string* message, const char* text) noexcept {
    if (!message) return;
    try {
        *message = text;
    } catch (...) {
        message->clear();
    }
}

// Runs `work`, which returns a result code, and maps what it throws to one.
// `message`, when given, receives the codec's full message.
template <class Work>
int Guarded(std::string* message, Work&& work) noexcept {
    try {
        return work();
    } catch (const OutputFull&) {
        Remember(message, zenk_error_message(ZENK_ERROR_OUTPUT_TOO_SMALL));
        return ZENK_ERROR_OUTPUT_TOO_SMALL;
    } catch (const MalformedStreamError& error) {
        Remember(message, error.what());
        return ZENK_ERROR_MALFORMED;
    } catch (const SizeLimitError& error) {
        Remember(message, error.what());
        return ZENK_ERROR_SIZE_LIMIT;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    } catch (const std::exception& error) {
        Remember(message, error.what());
        return ZENK_ERROR_INTERNAL;
    } catch (...) {
        Remember(message, zenk_error_message(ZENK_ERROR_INTERNAL));
        return ZENK_ERROR_INTERNAL;
    }
    Remember(message, zenk_error_message(ZENK_ERROR_OUT_OF_MEMORY));
    return ZENK_ERROR_OUT_OF_MEMORY;
}

// The message of the last create that failed on this thread.
thread_local std::string createMessage;

// Records why a create failed before its work began, and returns `code`.
int RefuseCreate(int code, const char* text) {
    Remember(&createMessage, text);
    return code;
}

// Plain bytes the decoder keeps at once: no more than the output can take,
// within the decoder's own bounds (it uses at least 8 KiB).
size_t DecoderBufferFor(size_t plainCapacity) {
    return std::clamp<size_t>(plainCapacity, size_t(8) << 10, size_t(1) << 20);
}

// The largest piece handed to a stream at once, so that a context stops
// taking input soon after its output is full.
constexpr size_t kPlainPiece = size_t(64) << 10;
constexpr size_t kPackedPiece = size_t(4) << 10;

// A decompressor hands its plain bytes on at every call, so its decoder's
// buffer holds little more than the history: one that stays in cache while
// its bytes are copied out is as fast as a larger one.
constexpr size_t kDecompressorBuffer = size_t(64) << 10;

}  // namespace

// What a context keeps: its stream, the bytes waiting to be handed out, and
// its state. `failure` is sticky: once set, every call returns it until a
// reset. A reset makes the stream anew and keeps the rest: the settings, the
// held bytes' memory and the message's.
struct zenk_compressor {
    PackSettings settings;  // of the stream and of every stream after a reset
    bool optimal = false;
    HeldOutput output;
    std::optional<PackStream> stream;  // the greedy parse alone
    // With the optimal parse, both parses; the greedy stream is held beside
    // until finish.
    HeldBytes greedyOutput;
    std::optional<BestPackStream> best;
    bool finished = false;
    int failure = ZENK_OK;
    std::string message;
};

struct zenk_decompressor {
    HeldOutput output;
    std::optional<UnpackStream> stream;
    uint64_t taken = 0;  // packed bytes taken from the caller
    bool finished = false;
    int failure = ZENK_OK;
    std::string message;
};

namespace {

// Hands out the compressor's ready bytes; with the optimal parse, none
// before the stream is finished, as the greedy one may replace it.
size_t ReadyBytes(const zenk_compressor& compressor) {
    if (compressor.best && !compressor.finished) return 0;
    return compressor.output.Ready();
}

size_t TakeReady(zenk_compressor& compressor, uint8_t* out, size_t capacity) {
    if (compressor.best && !compressor.finished) return 0;
    return compressor.output.Take(out, capacity);
}

// Drops the compressor's stream, if any, and starts a new one with its
// settings. The old stream goes first, with its helper threads, so that the
// two are never held at once.
void StartStream(zenk_compressor& compressor) {
    compressor.stream.reset();
    compressor.best.reset();
    compressor.output.Clear();
    compressor.greedyOutput.Discard();
    compressor.finished = false;
    if (compressor.optimal)
        compressor.best.emplace(compressor.output, compressor.greedyOutput, compressor.settings);
    else
        compressor.stream.emplace(compressor.output, compressor.settings);
}

void StartStream(zenk_decompressor& decompressor) {
    decompressor.stream.reset();
    decompressor.output.Clear();
    decompressor.output.SettleAll();  // plain bytes are final as they come
    decompressor.taken = 0;
    decompressor.finished = false;
    decompressor.stream.emplace(decompressor.output, kNoPlainLimit, kDecompressorBuffer);
}

// Records a failure in a context and returns it.
template <class Context>
int Fail(Context& context, int code) {
    if (code != ZENK_OK && context.failure == ZENK_OK) context.failure = code;
    return code;
}

// Records a call out of order, with the message that names it.
template <class Context>
int FailStage(Context& context, const char* text) {
    Remember(&context.message, text);
    return Fail(context, ZENK_ERROR_STAGE);
}

// Starts a context's next stream with its failure and message cleared; a
// stream that cannot be made is the context's new failure.
template <class Context>
int Reset(Context& context) {
    context.failure = ZENK_OK;
    context.message.clear();
    return Fail(context, Guarded(&context.message, [&] {
        StartStream(context);
        return ZENK_OK;
    }));
}

// The thread request of C and Python callers is checked in
// zenk_compressor_create alone, against the range PackThreadCount takes.
static_assert(kMaxPackThreads == 64, "the thread range's message names 64");
constexpr const char* kThreadRange = "threads must be from 0 (every core) to 64";

}  // namespace

extern "C" {

const char* zenk_version(void) { return ZENK_VERSION_STRING; }
unsigned zenk_version_number(void) { return ZENK_VERSION_NUMBER; }

const char* zenk_create_error_message(void) { return createMessage.c_str(); }

const char* zenk_error_message(int code) {
    switch (code) {
    case ZENK_OK: return "No error";
    case ZENK_ERROR_MALFORMED: return "Packed data is not a valid ZENK stream";
    case ZENK_ERROR_OUTPUT_TOO_SMALL: return "The output buffer is too small for the result";
    case ZENK_ERROR_SIZE_LIMIT: return "The result would exceed the size limit";
    case ZENK_ERROR_OUT_OF_MEMORY: return "Out of memory";
    case ZENK_ERROR_INVALID_ARGUMENT: return "Invalid argument";
    case ZENK_ERROR_STAGE: return "The stream has already ended or failed";
    case ZENK_ERROR_INTERNAL: return "Internal error in the ZENK codec";
    default: return "Unknown ZENK result code";
    }
}

// A flag byte per eight literals, word 0 and the trailing byte, and one word
// that a few far, short matches may add.
size_t zenk_compress_bound(size_t plain_size) { return ZENK_COMPRESSBOUND(plain_size); }

int zenk_compress(const void* plain, size_t plain_size, void* packed, size_t packed_capacity,
                  size_t* packed_size) {
    if (!packed_size || (!plain && plain_size > 0) || (!packed && packed_capacity > 0))
        return ZENK_ERROR_INVALID_ARGUMENT;
    *packed_size = 0;
    return Guarded(nullptr, [&] {
        BufferSink sink(static_cast<uint8_t*>(packed), packed_capacity);
        PackSettings settings;
        settings.windowBufferSize = WindowBufferFor(plain_size);
        PackStream stream(sink, settings);
        if (plain_size > 0) stream.Write(static_cast<const uint8_t*>(plain), plain_size);
        stream.Finish();
        *packed_size = sink.Size();
        return ZENK_OK;
    });
}

int zenk_decompress(const void* packed, size_t packed_size, void* plain, size_t plain_capacity,
                    size_t* plain_size) {
    if (!plain_size || (!packed && packed_size > 0) || (!plain && plain_capacity > 0))
        return ZENK_ERROR_INVALID_ARGUMENT;
    *plain_size = 0;
    return Guarded(nullptr, [&] {
        // A tail is an error, so a later stream's bytes need not wait.
        BufferSink sink(static_cast<uint8_t*>(plain), plain_capacity);
        UnpackStreams streams(sink, nullptr, DecoderBufferFor(plain_capacity));
        if (packed_size > 0) streams.Write(static_cast<const uint8_t*>(packed), packed_size);
        streams.Finish();
        if (streams.TailSize() > 0) throw MalformedStreamError(streams.TailMessage());
        *plain_size = sink.Size();
        return ZENK_OK;
    });
}

int zenk_compressor_create(zenk_compressor** compressor, int parse, int threads) {
    createMessage.clear();
    if (!compressor)
        return RefuseCreate(ZENK_ERROR_INVALID_ARGUMENT, zenk_error_message(ZENK_ERROR_INVALID_ARGUMENT));
    *compressor = nullptr;
    if (parse != ZENK_PARSE_GREEDY && parse != ZENK_PARSE_OPTIMAL)
        return RefuseCreate(ZENK_ERROR_INVALID_ARGUMENT, "parse must be ZENK_PARSE_GREEDY or ZENK_PARSE_OPTIMAL");
    if (threads < 0 || unsigned(threads) > kMaxPackThreads)
        return RefuseCreate(ZENK_ERROR_INVALID_ARGUMENT, kThreadRange);
    return Guarded(&createMessage, [&] {
        auto context = std::make_unique<zenk_compressor>();
        context->settings.threads = PackThreadCount(unsigned(threads));  // both parses run on threads
        context->optimal = parse == ZENK_PARSE_OPTIMAL;
        StartStream(*context);
        *compressor = context.release();
        return ZENK_OK;
    });
}

int zenk_compressor_update(zenk_compressor* compressor, const void* plain, size_t plain_size,
                           size_t* plain_used, void* packed, size_t packed_capacity,
                           size_t* packed_size) {
    if (!compressor || !plain_used || !packed_size || (!plain && plain_size > 0) ||
        (!packed && packed_capacity > 0))
        return ZENK_ERROR_INVALID_ARGUMENT;
    *plain_used = 0;
    *packed_size = 0;
    if (compressor->failure != ZENK_OK) return compressor->failure;
    if (compressor->finished && plain_size > 0)
        return FailStage(*compressor, "Plain bytes given to zenk_compressor_update after zenk_compressor_finish");
    auto* in = static_cast<const uint8_t*>(plain);
    auto* out = static_cast<uint8_t*>(packed);
    return Fail(*compressor, Guarded(&compressor->message, [&] {
        size_t written = TakeReady(*compressor, out, packed_capacity);
        size_t used = 0;
        while (used < plain_size && ReadyBytes(*compressor) == 0) {
            const size_t piece = std::min(plain_size - used, kPlainPiece);
            if (compressor->best)
                compressor->best->Write(in + used, piece);
            else
                compressor->stream->Write(in + used, piece);
            used += piece;
            *plain_used = used;
            written += TakeReady(*compressor, out + written, packed_capacity - written);
            *packed_size = written;
        }
        *packed_size = written;
        return ZENK_OK;
    }));
}

int zenk_compressor_finish(zenk_compressor* compressor, void* packed, size_t packed_capacity,
                           size_t* packed_size) {
    if (!compressor || !packed_size || (!packed && packed_capacity > 0))
        return ZENK_ERROR_INVALID_ARGUMENT;
    *packed_size = 0;
    if (compressor->failure != ZENK_OK) return compressor->failure;
    return Fail(*compressor, Guarded(&compressor->message, [&] {
        if (!compressor->finished) {
            if (compressor->best)
                compressor->best->Finish();
            else
                compressor->stream->Finish();
            compressor->finished = true;
        }
        *packed_size = TakeReady(*compressor, static_cast<uint8_t*>(packed), packed_capacity);
        return ZENK_OK;
    }));
}

size_t zenk_compressor_pending(const zenk_compressor* compressor) {
    return compressor ? ReadyBytes(*compressor) : 0;
}

const char* zenk_compressor_error_message(const zenk_compressor* compressor) {
    return compressor ? compressor->message.c_str() : "";
}

int zenk_compressor_reset(zenk_compressor* compressor) {
    if (!compressor) return ZENK_ERROR_INVALID_ARGUMENT;
    return Reset(*compressor);
}

void zenk_compressor_free(zenk_compressor* compressor) { delete compressor; }

int zenk_decompressor_create(zenk_decompressor** decompressor) {
    createMessage.clear();
    if (!decompressor)
        return RefuseCreate(ZENK_ERROR_INVALID_ARGUMENT, zenk_error_message(ZENK_ERROR_INVALID_ARGUMENT));
    *decompressor = nullptr;
    return Guarded(&createMessage, [&] {
        auto context = std::make_unique<zenk_decompressor>();
        StartStream(*context);
        *decompressor = context.release();
        return ZENK_OK;
    });
}

int zenk_decompressor_update(zenk_decompressor* decompressor, const void* packed,
                             size_t packed_size, size_t* packed_used, void* plain,
                             size_t plain_capacity, size_t* plain_size) {
    if (!decompressor || !packed_used || !plain_size || (!packed && packed_size > 0) ||
        (!plain && plain_capacity > 0))
        return ZENK_ERROR_INVALID_ARGUMENT;
    *packed_used = 0;
    *plain_size = 0;
    if (decompressor->failure != ZENK_OK) return decompressor->failure;
    if (decompressor->finished && packed_size > 0)
        return FailStage(*decompressor,
                         "Packed bytes given to zenk_decompressor_update after zenk_decompressor_finish");
    auto* in = static_cast<const uint8_t*>(packed);
    auto* out = static_cast<uint8_t*>(plain);
    UnpackStream& stream = *decompressor->stream;
    return Fail(*decompressor, Guarded(&decompressor->message, [&] {
        size_t written = decompressor->output.Take(out, plain_capacity);
        const uint64_t takenBefore = decompressor->taken;
        while (*packed_used < packed_size && !stream.Ended() &&
               decompressor->output.Ready() == 0) {
            const size_t piece = std::min(packed_size - *packed_used, kPackedPiece);
            stream.Write(in + *packed_used, piece);
            decompressor->taken += piece;
            *packed_used += piece;
            if (stream.Ended()) {
                // The decoder reads ahead: the end may lie before this piece.
                const uint64_t end = std::max(stream.PackedSize(), takenBefore);
                decompressor->taken = end;
                *packed_used = size_t(end - takenBefore);
            }
            written += decompressor->output.Take(out + written, plain_capacity - written);
            *plain_size = written;
        }
        // Every byte taken: the stream ends here if its end marker is in,
        // without waiting for bytes after it or for finish.
        if (*packed_used == packed_size && !stream.Ended() && decompressor->output.Ready() == 0 &&
            stream.TryEnd()) {
            const uint64_t end = std::max(stream.PackedSize(), takenBefore);
            decompressor->taken = end;
            *packed_used = size_t(end - takenBefore);
            written += decompressor->output.Take(out + written, plain_capacity - written);
        }
        *plain_size = written;
        return ZENK_OK;
    }));
}

int zenk_decompressor_finish(zenk_decompressor* decompressor, void* plain, size_t plain_capacity,
                             size_t* plain_size) {
    if (!decompressor || !plain_size || (!plain && plain_capacity > 0))
        return ZENK_ERROR_INVALID_ARGUMENT;
    *plain_size = 0;
    if (decompressor->failure != ZENK_OK) return decompressor->failure;
    return Fail(*decompressor, Guarded(&decompressor->message, [&] {
        if (!decompressor->finished) {
            decompressor->stream->Finish();
            decompressor->finished = true;
        }
        *plain_size = decompressor->output.Take(static_cast<uint8_t*>(plain), plain_capacity);
        return ZENK_OK;
    }));
}

int zenk_decompressor_ended(const zenk_decompressor* decompressor) {
    return decompressor && decompressor->stream && decompressor->stream->Ended() ? 1 : 0;
}

zenk_u64 zenk_decompressor_stream_size(const zenk_decompressor* decompressor) {
    return decompressor && decompressor->stream && decompressor->stream->Ended()
               ? decompressor->stream->PackedSize()
               : 0;
}

size_t zenk_decompressor_pending(const zenk_decompressor* decompressor) {
    return decompressor ? decompressor->output.Ready() : 0;
}

const char* zenk_decompressor_error_message(const zenk_decompressor* decompressor) {
    return decompressor ? decompressor->message.c_str() : "";
}

int zenk_decompressor_reset(zenk_decompressor* decompressor) {
    if (!decompressor) return ZENK_ERROR_INVALID_ARGUMENT;
    return Reset(*decompressor);
}

void zenk_decompressor_free(zenk_decompressor* decompressor) { delete decompressor; }

}  // extern "C"
