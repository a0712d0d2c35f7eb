// zenk._zenk: the codec for Python. Whole buffers (compress, decompress) and
// stream objects (Compressor, Decompressor) over the C API of zenk.h; the
// package around it builds zenk.open on the stream objects. The GIL is
// released while the codec works on a buffer the call holds.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <vector>

#include "zenk.h"

namespace py = pybind11;

namespace {

// A packed stream outside the format or over a limit: zenk.Error.
class CodecFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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

// The output of a context, collected in pieces while the GIL is released.
class Collected {
public:
    // Room for at least `room` more bytes at end().
    uint8_t* end(size_t room) {
        if (bytes_.size() - size_ < room) bytes_.resize(size_ + std::max(room, bytes_.size()));
        return bytes_.data() + size_;
    }
    size_t room() const { return bytes_.size() - size_; }
    void Add(size_t count) { size_ += count; }

    py::bytes Bytes() const { return py::bytes(reinterpret_cast<const char*>(bytes_.data()), size_); }

private:
    std::vector<uint8_t> bytes_;
    size_t size_ = 0;
};

constexpr size_t kOutputPiece = size_t(64) << 10;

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
    } while (code == ZENK_OK && pending());
    return code;
}

// Raises the Python error for a result code of zenk.h: zenk.Error for data
// outside the format or over a limit, with the context's own message.
[[noreturn]] void RaiseFor(int code, const char* message) {
    if (code == ZENK_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
    if (code == ZENK_ERROR_MALFORMED || code == ZENK_ERROR_SIZE_LIMIT) throw CodecFailure(message);
    if (code == ZENK_ERROR_INVALID_ARGUMENT) throw py::value_error(message);
    throw std::runtime_error(message);
}

// Marks an object busy while its GIL-free work runs: a second thread that
// calls it then gets an error instead of a race.
class BusyScope {
public:
    explicit BusyScope(bool& busy) : busy_(busy) {
        if (busy_) throw std::runtime_error("This zenk stream object is in use by another thread");
        busy_ = true;
    }
    ~BusyScope() { busy_ = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& busy_;
};

void CheckThreads(int threads) {
    if (threads < 0) throw py::value_error("threads must be 0 (automatic) or more");
}

// Packs in pieces through a zenk_compressor. With best, the optimal and the
// greedy parse run side by side and the shorter stream is kept, so nothing
// leaves before flush().
class Compressor {
public:
    explicit Compressor(bool best, int threads) {
        CheckThreads(threads);
        const int code = zenk_compressor_create(&context_, best ? ZENK_PARSE_OPTIMAL : ZENK_PARSE_GREEDY, threads);
        if (code != ZENK_OK) RaiseFor(code, zenk_error_message(code));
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
        if (finished_) throw py::value_error("compress() after flush()");
        const BytesView view(data);
        const BusyScope busy(busy_);
        int code = ZENK_OK;
        {
            py::gil_scoped_release unlocked;
            const uint8_t* in = view.data();
            size_t left = view.size();
            // Until every byte is taken and no packed byte is left ready.
            while (code == ZENK_OK && (left > 0 || zenk_compressor_pending(context_) > 0)) {
                size_t used = 0;
                size_t got = 0;
                code = zenk_compressor_update(context_, in, left, &used, out.end(kOutputPiece), out.room(), &got);
                out.Add(got);
                in += used;
                left -= used;
            }
        }
        if (code != ZENK_OK) RaiseFor(code, zenk_compressor_error_message(context_));
    }

    // Ends the stream, adding the rest of it to `out`.
    void Finish(Collected& out) {
        const BusyScope busy(busy_);
        int code = ZENK_OK;
        {
            py::gil_scoped_release unlocked;
            code = Drain(
                out, [this](uint8_t* to, size_t room, size_t* got) { return zenk_compressor_finish(context_, to, room, got); },
                [this] { return zenk_compressor_pending(context_) > 0; });
        }
        if (code != ZENK_OK) RaiseFor(code, zenk_compressor_error_message(context_));
        finished_ = true;
    }

private:
    zenk_compressor* context_ = nullptr;
    bool finished_ = false;
    bool busy_ = false;
};

// Unpacks in pieces through a zenk_decompressor; bytes after the end marker
// are ignored.
class Decompressor {
public:
    Decompressor() {
        const int code = zenk_decompressor_create(&context_);
        if (code != ZENK_OK) RaiseFor(code, zenk_error_message(code));
    }
    ~Decompressor() { zenk_decompressor_free(context_); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    py::bytes Decompress(const py::object& data) {
        Collected out;
        Feed(data, out);
        return out.Bytes();
    }

    // Raises zenk.Error unless the end marker was met.
    py::bytes Flush() {
        Collected out;
        Finish(out);
        return out.Bytes();
    }

    // Unpacks `data`, adding the plain bytes to `out`.
    void Feed(const py::object& data, Collected& out) {
        if (finished_) throw py::value_error("decompress() after flush()");
        const BytesView view(data);
        const BusyScope busy(busy_);
        int code = ZENK_OK;
        {
            py::gil_scoped_release unlocked;
            const uint8_t* in = view.data();
            size_t left = view.size();
            while (code == ZENK_OK && !Ended() && (left > 0 || Pending())) {
                size_t used = 0;
                size_t got = 0;
                code = zenk_decompressor_update(context_, in, left, &used, out.end(kOutputPiece), out.room(), &got);
                out.Add(got);
                in += used;
                left -= used;
            }
            if (code == ZENK_OK && Pending()) {
                code = Drain(
                    out,
                    [this](uint8_t* to, size_t room, size_t* got) {
                        size_t used = 0;
                        return zenk_decompressor_update(context_, nullptr, 0, &used, to, room, got);
                    },
                    [this] { return Pending(); });
            }
        }
        if (code != ZENK_OK) RaiseFor(code, zenk_decompressor_error_message(context_));
    }

    void Finish(Collected& out) {
        const BusyScope busy(busy_);
        int code = ZENK_OK;
        {
            py::gil_scoped_release unlocked;
            code = Drain(
                out, [this](uint8_t* to, size_t room, size_t* got) { return zenk_decompressor_finish(context_, to, room, got); },
                [this] { return Pending(); });
        }
        if (code != ZENK_OK) RaiseFor(code, zenk_decompressor_error_message(context_));
        finished_ = true;
    }

    bool Ended() const { return zenk_decompressor_ended(context_) != 0; }

private:
    bool Pending() const { return zenk_decompressor_pending(context_) > 0; }

    zenk_decompressor* context_ = nullptr;
    bool finished_ = false;
    bool busy_ = false;
};

py::bytes CompressWhole(const py::object& data, bool best, int threads) {
    Compressor compressor(best, threads);
    Collected out;
    compressor.Feed(data, out);
    compressor.Finish(out);
    return out.Bytes();
}

py::bytes DecompressWhole(const py::object& data) {
    Decompressor decompressor;
    Collected out;
    decompressor.Feed(data, out);
    decompressor.Finish(out);
    return out.Bytes();
}

}  // namespace
PYBIND11_MODULE(_zenk, module) {
    module.doc() = "The ZENK packed stream codec (the compiled part of the module zenk)";
    module.attr("__version__") = zenk_version();
    py::register_exception<CodecFailure>(module, "Error", PyExc_ValueError);

    module.def("compress", &CompressWhole, py::arg("data"), py::arg("best") = false,
               py::arg("threads") = 0,
               "Packs bytes into a ZENK stream: greedily, as zenk-cli compress does, or with "
               "best=True as zenk-cli compress --best. threads (0: every core) never changes "
               "the bytes.");
    module.def("decompress", &DecompressWhole, py::arg("data"),
               "Unpacks a ZENK stream; raises zenk.Error for data outside the format. Bytes "
               "after the stream's end are ignored.");

    py::class_<Compressor>(module, "Compressor",
                           "Packs in pieces: compress(data) returns the packed bytes that are "
                           "ready, flush() the rest.")
        .def(py::init<bool, int>(), py::arg("best") = false, py::arg("threads") = 0)
        .def("compress", &Compressor::Compress, py::arg("data"))
        .def("flush", &Compressor::Flush);
    py::class_<Decompressor>(module, "Decompressor",
                             "Unpacks in pieces: decompress(data) returns the plain bytes "
                             "decoded so far, flush() the rest, or raises zenk.Error when the "
                             "stream was cut short.")
        .def(py::init<>())
        .def("decompress", &Decompressor::Decompress, py::arg("data"))
        .def("flush", &Decompressor::Flush)
        .def_property_readonly("eof", &Decompressor::Ended);
}
