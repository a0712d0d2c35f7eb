// zenk._zenk: the codec for Python. Whole buffers (compress, and decompress
// over the codec's reader of joined streams) and stream objects (Compressor,
// Decompressor) over the C API of zenk.h; the package around it builds
// zenk.open on the stream objects. The GIL is released while the codec works
// on a buffer the call holds.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zenk.h"
#include "zenk_stream.h"

namespace py = pybind11;

namespace {

// A packed stream outside the format or over a limit: zenk.Error.
class CodecFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A packed stream that ends before its end marker: zenk.TruncatedError,
// both a zenk.Error and an EOFError, as gzip and lzma raise EOFError.
class TruncatedFailure : public CodecFailure {
public:
    using CodecFailure::CodecFailure;
};

PyObject* truncatedErrorType = nullptr;

// A contiguous view of any bytes-like object, held for the call.
class BytesView {
public:
    explicit BytesView(const py::object& object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    ~BytesView() { PyBuffer_Release(&view_); }
    BytesView(const BytesView&) = delete;
    BytesView& operator=(const BytesView&) = delete;

    const uint8_t* data() const { return static_cast<const uint8_t*>(view_.buf); }
    size_t size() const { return size_t(view_.len); }

private:
    Py_buffer view_;
};

// The output of a call, built in place in a bytes object while the GIL is
// released: it grows by reallocation, which moves no bytes for a large
// object (its pages are remapped), so a result of N bytes takes about N
// bytes of memory at its peak, not twice that.
class Collected {
public:
    Collected() = default;
    ~Collected() { Py_XDECREF(bytes_); }  // with the GIL, as every Collected is made
    Collected(const Collected&) = delete;
    Collected& operator=(const Collected&) = delete;

    // Room for at least `room` more bytes at end().
    uint8_t* end(size_t room) {
        if (capacity_ - size_ < room) Grow(size_ + std::max(room, capacity_));
        return reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes_)) + size_;
    }
    size_t room() const { return capacity_ - size_; }
    size_t size() const { return size_; }
    void Add(size_t count) { size_ += count; }

    py::bytes Bytes() {
        if (bytes_ == nullptr) return py::bytes();
        if (_PyBytes_Resize(&bytes_, Py_ssize_t(size_)) != 0) throw py::error_already_set();
        return py::reinterpret_steal<py::bytes>(std::exchange(bytes_, nullptr));
    }

private:
    void Grow(size_t capacity) {
        const py::gil_scoped_acquire gil;
        if (bytes_ == nullptr)
            bytes_ = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(capacity));
        else if (_PyBytes_Resize(&bytes_, Py_ssize_t(capacity)) != 0)
            bytes_ = nullptr;  // freed by _PyBytes_Resize
        if (bytes_ == nullptr) {
            PyErr_Clear();
            capacity_ = size_ = 0;
            throw std::bad_alloc();
        }
        capacity_ = capacity;
    }

    PyObject* bytes_ = nullptr;
    size_t capacity_ = 0;
    size_t size_ = 0;
};

// Between two pieces of a long call: runs the signal handlers, so that
// Ctrl+C raises KeyboardInterrupt within a piece; true once one raised.
bool Interrupted() {
    const py::gil_scoped_acquire gil;
    return PyErr_CheckSignals() != 0;
}

constexpr size_t kOutputPiece = size_t(64) << 10;
// The plain bytes handed to a compressor at once, between two looks at the
// signals (a few milliseconds of packing).
constexpr size_t kInputPiece = size_t(1) << 20;
// The packed bytes a whole decompress reads between two looks at the signals.
constexpr size_t kPackedPiece = size_t(256) << 10;
// The result code of a call stopped by a signal handler's exception.
constexpr int kInterrupted = 1;

// Calls `call(out, capacity, &got)`, a finish or an update without input,
// into `out` until it fails or `pending()` says nothing is left to hand out;
// returns the last result code.
template <typename Call, typename Pending>
int Drain(Collected& out, const Call& call, const Pending& pending) {
    int code = ZENK_OK;
    do {
        size_t got = 0;
        code = call(out.end(kOutputPiece), out.room(), &got);
        out.Add(got);
        if (code == ZENK_OK && pending() && Interrupted()) return kInterrupted;
    } while (code == ZENK_OK && pending());
    return code;
}

// Raises the Python error for a result code of zenk.h: zenk.Error for data
// outside the format or over a limit, with the context's own message.
[[noreturn]] void RaiseFor(int code, const char* message) {
    if (code == kInterrupted) throw py::error_already_set();
    if (code == ZENK_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
    if (code == ZENK_ERROR_MALFORMED || code == ZENK_ERROR_SIZE_LIMIT) throw CodecFailure(message);
    if (code == ZENK_ERROR_INVALID_ARGUMENT) throw py::value_error(message);
    throw std::runtime_error(message);
}

// Holds an object's lock for one call, as the standard library's compressor
// objects do: a second thread waits for the first call to end. It waits
// without the GIL, which the call at work takes between its pieces.
class CallLock {
public:
    explicit CallLock(std::mutex& mutex) : lock_(mutex, std::try_to_lock) {
        if (lock_.owns_lock()) return;
        const py::gil_scoped_release unlocked;
        lock_.lock();
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// The module's one look at a thread request, for compress, Compressor and
// ZenkFile: an int or an object with __index__, never a bool. Its range is
// the C API's to check, with the C API's message; a count beyond a C int is
// handed on as the nearest C int, which lies outside that range too.
int ThreadRequest(const py::object& threads) {
    if (PyBool_Check(threads.ptr()) || !PyIndex_Check(threads.ptr()))
        throw py::type_error(std::string("threads must be an int, not ") + Py_TYPE(threads.ptr())->tp_name);
    const auto count = py::reinterpret_steal<py::object>(PyNumber_Index(threads.ptr()));
    if (!count) throw py::error_already_set();
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(count.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow > 0 || value > INT_MAX) return INT_MAX;
    if (overflow < 0 || value < INT_MIN) return INT_MIN;
    return int(value);
}

// The stream objects hold a codec context that cannot be pickled or copied;
// every pickle protocol says so, as it does for lzma's objects.
py::object RefusePickling(const py::object& self, const py::object& /*protocol*/) {
    const py::handle type = py::type::handle_of(self);
    throw py::type_error("cannot pickle '" + py::str(type.attr("__module__")).cast<std::string>() + "." +
                         py::str(type.attr("__qualname__")).cast<std::string>() + "' object");
}

// Packs in pieces through a zenk_compressor. With best, the optimal and the
// greedy parse run side by side and the shorter stream is kept, so nothing
// leaves before flush().
class Compressor {
public:
    Compressor(bool best, const py::object& threads) {
        // The C API checks the thread count's range; its refusal is a ValueError.
        const int code =
            zenk_compressor_create(&context_, best ? ZENK_PARSE_OPTIMAL : ZENK_PARSE_GREEDY, ThreadRequest(threads));
        if (code != ZENK_OK) RaiseFor(code, zenk_create_error_message());
    }
    ~Compressor() { zenk_compressor_free(context_); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    py::bytes Compress(const py::object& data) {
        Collected out;
        Feed(data, out);
        return out.Bytes();
    }

    py::bytes Flush() {
        Collected out;
        Finish(out);
        return out.Bytes();
    }

    // Packs `data`, adding the packed bytes that are ready to `out`.
    void Feed(const py::object& data, Collected& out) {
        const BytesView view(data);
        const CallLock lock(mutex_);
        CheckUsable();
        if (finished_) throw py::value_error("compress() after flush()");
        int code = ZENK_OK;
        {
            py::gil_scoped_release unlocked;
            const uint8_t* in = view.data();
            size_t left = view.size();
            // Until every byte is taken and no packed byte is left ready.
            while (code == ZENK_OK && (left > 0 || zenk_compressor_pending(context_) > 0)) {
                size_t used = 0;
                size_t got = 0;
                code = zenk_compressor_update(context_, in, std::min(left, kInputPiece), &used,
                                              out.end(kOutputPiece), out.room(), &got);
                out.Add(got);
                in += used;
                left -= used;
                if (code == ZENK_OK && left > 0 && Interrupted()) code = kInterrupted;
            }
        }
        Check(code);
    }

    // Ends the stream, adding the rest of it to `out`.
    void Finish(Collected& out) {
        const CallLock lock(mutex_);
        CheckUsable();
        int code = ZENK_OK;
        {
            py::gil_scoped_release unlocked;
            code = Drain(
                out, [this](uint8_t* to, size_t room, size_t* got) { return zenk_compressor_finish(context_, to, room, got); },
                [this] { return zenk_compressor_pending(context_) > 0; });
        }
        Check(code);
        finished_ = true;
    }

private:
    // A call cut short leaves the stream without the bytes it had made.
    void Check(int code) {
        if (code == ZENK_OK) return;
        broken_ = true;
        RaiseFor(code, zenk_compressor_error_message(context_));
    }
    void CheckUsable() const {
        if (broken_) throw py::value_error("This Compressor's stream was cut short by an earlier error");
    }

    zenk_compressor* context_ = nullptr;
    std::mutex mutex_;  // held through each call; only a call holding it touches what follows
    bool finished_ = false;
    bool broken_ = false;
};

// Unpacks in pieces through a zenk_decompressor, as lzma.LZMADecompressor
// does: decompress() returns at most max_length plain bytes and keeps the
// packed bytes it did not need; eof turns true in the call that returns the
// last plain byte, and the bytes after the end are unused_data.
class Decompressor {
public:
    Decompressor() {
        const int code = zenk_decompressor_create(&context_);
        if (code != ZENK_OK) RaiseFor(code, zenk_create_error_message());
    }
    ~Decompressor() { zenk_decompressor_free(context_); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    py::bytes Decompress(const py::object& data, Py_ssize_t maxLength) {
        Collected out;
        Feed(data, out, maxLength < 0 ? SIZE_MAX : size_t(maxLength));
        return out.Bytes();
    }

    // The plain bytes left, or TruncatedError unless the end marker was met.
    py::bytes Flush() {
        Collected out;
        Finish(out);
        return out.Bytes();
    }

    // Unpacks the kept bytes and `data`, adding at most `limit` plain bytes
    // to `out`.
    void Feed(const py::object& data, Collected& out, size_t limit = SIZE_MAX) {
        const BytesView view(data);
        const CallLock lock(mutex_);
        if (eof_) {
            PyErr_SetString(PyExc_EOFError, "Already at end of stream");
            throw py::error_already_set();
        }
        if (broken_) throw py::value_error("This Decompressor's stream was cut short by an earlier error");
        // New bytes go after those kept; with none kept, they are read where
        // they are.
        const bool fromKept = KeptSize() > 0;
        if (fromKept && view.size() > 0) {
            DropTakenFront();
            kept_.insert(kept_.end(), view.data(), view.data() + view.size());
        }
        const uint8_t* in = fromKept ? kept_.data() + keptStart_ : view.data();
        size_t left = fromKept ? KeptSize() : view.size();
        int code = ZENK_OK;
        {
            py::gil_scoped_release unlocked;
            // Bytes after the end are not taken.
            while (code == ZENK_OK && out.size() < limit && ((left > 0 && !Ended()) || Pending())) {
                const size_t room = std::min(kOutputPiece, limit - out.size());
                size_t used = 0;
                size_t got = 0;
                code = zenk_decompressor_update(context_, in, left, &used, out.end(room), room, &got);
                out.Add(got);
                RememberTaken(in, used);
                in += used;
                left -= used;
                if (used == 0 && got == 0) break;  // the rest is after the end
                if (code == ZENK_OK && Interrupted()) code = kInterrupted;
            }
        }
        // What was not taken stays for the next call, or is what follows
        // the stream: the kept bytes are advanced through, not copied, so
        // that a long input given once and read in small pieces costs time
        // in proportion to its length.
        if (fromKept) {
            keptStart_ = size_t(in - kept_.data());
            if (keptStart_ == kept_.size()) {
                kept_.clear();
                keptStart_ = 0;
            }
        } else {
            kept_.assign(in, in + left);
            keptStart_ = 0;
        }
        if (code != ZENK_OK) {
            broken_ = true;
            RaiseFor(code, zenk_decompressor_error_message(context_));
        }
        eof_ = Ended() && !Pending();
        if (eof_) KeepWhatFollows();
    }

    void Finish(Collected& out) {
        const CallLock lock(mutex_);
        if (broken_) throw py::value_error("This Decompressor's stream was cut short by an earlier error");
        int code = ZENK_OK;
        {
            py::gil_scoped_release unlocked;
            code = Drain(
                out, [this](uint8_t* to, size_t room, size_t* got) { return zenk_decompressor_finish(context_, to, room, got); },
                [this] { return Pending(); });
        }
        if (code != ZENK_OK) {
            broken_ = true;
            const std::string_view message = zenk_decompressor_error_message(context_);
            // The decoder's words for a stream that stops short; the tail it
            // decodes at the end may also show other faults.
            if (code == ZENK_ERROR_MALFORMED && message.starts_with("Packed data ends before"))
                throw TruncatedFailure(std::string(message));
            RaiseFor(code, message.data());
        }
        if (!eof_) KeepWhatFollows();
        eof_ = true;
    }

    bool Eof() {
        const CallLock lock(mutex_);
        return eof_;
    }
    bool NeedsInput() {
        const CallLock lock(mutex_);
        return !eof_ && KeptSize() == 0 && !Pending();
    }
    py::bytes UnusedData() {
        const CallLock lock(mutex_);
        if (!eof_) return py::bytes();
        return py::bytes(reinterpret_cast<const char*>(kept_.data() + keptStart_), KeptSize());
    }

private:
    size_t KeptSize() const { return kept_.size() - keptStart_; }
    // Drops the bytes taken from the front of kept_ once they are the
    // larger part, so that dropping costs no more than keeping.
    void DropTakenFront() {
        if (keptStart_ == 0 || keptStart_ < kept_.size() / 2) return;
        kept_.erase(kept_.begin(), kept_.begin() + std::ptrdiff_t(keptStart_));
        keptStart_ = 0;
    }

    bool Ended() const { return zenk_decompressor_ended(context_) != 0; }
    bool Pending() const { return zenk_decompressor_pending(context_) > 0; }

    // The decoder reads a few dozen bytes ahead (zenk.h): the end marker may
    // be found in a later call than the bytes after it were taken in. The
    // last bytes taken are kept, with a wide margin, to hand those out.
    static constexpr size_t kTakenKept = size_t(4) << 10;
    void RememberTaken(const uint8_t* data, size_t count) {
        taken_ += count;
        if (count >= kTakenKept) {
            lastTaken_.assign(data + count - kTakenKept, data + count);
            return;
        }
        lastTaken_.insert(lastTaken_.end(), data, data + count);
        if (lastTaken_.size() > 2 * kTakenKept)
            lastTaken_.erase(lastTaken_.begin(), lastTaken_.end() - std::ptrdiff_t(kTakenKept));
    }
    // Puts the bytes taken after the end before those never taken.
    void KeepWhatFollows() {
        const uint64_t after = taken_ - zenk_decompressor_stream_size(context_);
        const size_t count = size_t(std::min<uint64_t>(after, lastTaken_.size()));
        kept_.insert(kept_.begin() + std::ptrdiff_t(keptStart_), lastTaken_.end() - std::ptrdiff_t(count),
                     lastTaken_.end());
        lastTaken_.clear();
    }

    zenk_decompressor* context_ = nullptr;
    std::mutex mutex_;  // held through each call; only a call holding it touches what follows
    // From kept_[keptStart_]: the packed bytes not taken yet; after the end,
    // those after it.
    std::vector<uint8_t> kept_;
    size_t keptStart_ = 0;
    std::vector<uint8_t> lastTaken_;
    uint64_t taken_ = 0;
    bool eof_ = false;
    bool broken_ = false;
};

py::bytes CompressWhole(const py::object& data, bool best, const py::object& threads) {
    Compressor compressor(best, threads);
    Collected out;
    compressor.Feed(data, out);
    compressor.Finish(out);
    return out.Bytes();
}

// The plain bytes of a whole decompress, into its Collected.
class CollectedSink final : public StreamSink {
public:
    explicit CollectedSink(Collected& out) : out_(out) {}
    void Write(const uint8_t* data, size_t size) override {
        std::memcpy(out_.end(size), data, size);
        out_.Add(size);
    }

private:
    Collected& out_;
};

// Every stream in `data`, as every reader of a whole input reads them: a
// tail that is no complete stream is a zenk.Error naming its offset, so the
// plain bytes of a later stream need not wait.
py::bytes DecompressWhole(const py::object& data) {
    const BytesView view(data);
    Collected out;
    bool interrupted = false;
    std::string failure;
    bool truncated = false;
    {
        py::gil_scoped_release unlocked;
        try {
            CollectedSink sink(out);
            UnpackStreams streams(sink, nullptr);
            for (size_t done = 0; done < view.size() && !interrupted; done += kPackedPiece) {
                streams.Write(view.data() + done, std::min(kPackedPiece, view.size() - done));
                interrupted = Interrupted();
            }
            if (!interrupted) {
                streams.Finish();
                failure = streams.TailMessage();
            }
        } catch (const MalformedStreamError& error) {
            failure = error.what();
            // The decoder's words for a first stream that stops short.
            truncated = failure.starts_with("Packed data ends before");
        }
    }
    if (interrupted) throw py::error_already_set();
    if (truncated) throw TruncatedFailure(failure);
    if (!failure.empty()) throw CodecFailure(failure);
    return out.Bytes();
}

}  // namespace

PYBIND11_MODULE(_zenk, module) {
    module.doc() = "The ZENK packed stream codec (the compiled part of the module zenk)";
    module.attr("__version__") = zenk_version();
    auto& error = py::register_exception<CodecFailure>(module, "Error", PyExc_ValueError);
    error.attr("__doc__") = "Packed data outside the ZENK format, or over a size limit (a ValueError).";
    const py::tuple bases = py::make_tuple(error, py::reinterpret_borrow<py::object>(PyExc_EOFError));
    truncatedErrorType = PyErr_NewExceptionWithDoc(
        "zenk.TruncatedError",
        "A packed stream that ends before its end marker: a zenk.Error and an EOFError, as "
        "gzip and lzma raise EOFError for a stream cut short.",
        bases.ptr(), nullptr);
    if (truncatedErrorType == nullptr) throw py::error_already_set();
    module.add_object("TruncatedError", py::handle(truncatedErrorType));
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const TruncatedFailure& truncated) {
            PyErr_SetString(truncatedErrorType, truncated.what());
        }
    });

    module.def("compress", &CompressWhole, py::arg("data"), py::pos_only(), py::kw_only(),
               py::arg("best") = false, py::arg("threads") = 0,
               "compress(data, /, *, best=False, threads=0) -> bytes\n\n"
               "Packs a bytes-like object into a ZENK stream: greedily, as zenk-cli does, or "
               "with best=True into the smallest stream the format allows (at a few MB/s; every "
               "reader unpacks it). threads (0 to 64, 0: every core) never changes the bytes.");
    module.def("_thread_request", &ThreadRequest, py::arg("threads"),
               "_thread_request(threads) -> int\n\n"
               "The check compress and Compressor make of a thread request before the C API "
               "checks its range, for ZenkFile's reading mode, which packs nothing.");
    module.def("decompress", &DecompressWhole, py::arg("data"), py::pos_only(),
               "decompress(data, /) -> bytes\n\n"
               "Unpacks every ZENK stream in data, one after the other, as cat joins them; zero "
               "bytes after the last stream are padding, ignored. Raises zenk.TruncatedError for "
               "a first stream cut short, and zenk.Error, naming its offset, for a tail after a "
               "stream that is no complete stream, and for other data outside the format.");

    py::class_<Compressor>(module, "Compressor",
                           "Compressor(*, best=False, threads=0)\n\n"
                           "Packs in pieces, as lzma.LZMACompressor does: compress(data) returns "
                           "the packed bytes that are ready, flush() the rest of the stream. "
                           "threads is 0 (every core) to 64. With best=True nothing is ready "
                           "before flush(): both parses' whole packed streams are held in memory "
                           "until then, about twice the packed size. Calls from several threads "
                           "take turns.")
        .def(py::init<bool, const py::object&>(), py::kw_only(), py::arg("best") = false,
             py::arg("threads") = 0)
        .def("__reduce_ex__", &RefusePickling, py::arg("protocol"))
        .def("compress", &Compressor::Compress, py::arg("data"), py::pos_only(),
             "compress(data, /) -> bytes\n\nPacks data; returns the packed bytes ready so far.")
        .def("flush", &Compressor::Flush, "flush() -> bytes\n\nEnds the stream; returns the rest of it.");
    py::class_<Decompressor>(module, "Decompressor",
                             "Decompressor()\n\n"
                             "Unpacks in pieces, as lzma.LZMADecompressor does. Calls from several "
                             "threads take turns.")
        .def(py::init<>())
        .def("__reduce_ex__", &RefusePickling, py::arg("protocol"))
        .def("decompress", &Decompressor::Decompress, py::arg("data"), py::pos_only(),
             py::arg("max_length") = -1,
             "decompress(data, /, max_length=-1) -> bytes\n\n"
             "Unpacks data after the bytes kept from earlier calls and returns the plain bytes, "
             "at most max_length of them when it is not negative; the packed bytes not needed "
             "yet are kept (needs_input is then False). Raises zenk.Error for data outside the "
             "format, EOFError once eof is True.")
        .def("flush", &Decompressor::Flush,
             "flush() -> bytes\n\n"
             "Says the packed data is complete: returns the plain bytes left, or raises "
             "zenk.TruncatedError when the stream ended before its end marker.")
        .def_property_readonly("eof", &Decompressor::Eof,
                               "True once the end marker was met and every plain byte returned.")
        .def_property_readonly("needs_input", &Decompressor::NeedsInput,
                               "False while decompress() can return more plain bytes without "
                               "more packed data.")
        .def_property_readonly("unused_data", &Decompressor::UnusedData,
                               "The bytes after the end of the stream, once eof is True.");
}
