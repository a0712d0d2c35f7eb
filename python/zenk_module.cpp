// zenk._zenk: the codec for Python. Whole buffers (compress, decompress) and
// stream objects (Compressor, Decompressor) over the codec's streams; the
// package around it builds zenk.open on the stream objects. The GIL is
// released while the codec works on a buffer the call holds.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "held_output.h"
#include "zenk.h"
#include "zenk_stream.h"

namespace py = pybind11;

namespace {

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

// The final bytes of `output` as a new bytes object.
py::bytes TakeReady(HeldOutput& output) {
    const size_t size = output.Ready();
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, Py_ssize_t(size));
    if (!bytes) throw py::error_already_set();
    output.Take(reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes)), size);
    return py::reinterpret_steal<py::bytes>(bytes);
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

// Packs in pieces. With best, the optimal and the greedy parse run side by
// side and the shorter stream is kept, so nothing leaves before flush().
class Compressor {
public:
    explicit Compressor(bool best, int threads) {
        CheckThreads(threads);
        // 0: every core. Both parses run on threads.
        PackSettings greedy;
        greedy.threads = std::min<unsigned>(
            threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : unsigned(threads),
            kMaxPackThreads);
        if (best) {
            PackSettings optimal;
            optimal.parse = Parse::Optimal;
            optimal.threads = greedy.threads;
            stream_.emplace(output_, optimal);
            greedyOutput_.emplace();
            greedy_.emplace(*greedyOutput_, greedy);
        } else {
            stream_.emplace(output_, greedy);
        }
    }

    py::bytes Compress(const py::object& data) {
        Feed(data);
        if (greedy_) return py::bytes();
        return TakeReady(*handout_);
    }

    // Packs `data` and keeps its bytes for the next call.
    void Feed(const py::object& data) {
        if (finished_) throw py::value_error("compress() after flush()");
        const BytesView view(data);
        const BusyScope busy(busy_);
        py::gil_scoped_release unlocked;
        stream_->Write(view.data(), view.size());
        if (greedy_) greedy_->Write(view.data(), view.size());
    }

    py::bytes Flush() {
        const BusyScope busy(busy_);
        if (!finished_) {
            {
                py::gil_scoped_release unlocked;
                stream_->Finish();
                if (greedy_) {
                    greedy_->Finish();
                    HeldOutput* longer = &*greedyOutput_;
                    if (GreedyIsSmaller(*stream_, *greedy_)) {
                        longer = &output_;
                        handout_ = &*greedyOutput_;
                    }
                    longer->Discard();
                }
            }
            finished_ = true;
        }
        return TakeReady(*handout_);
    }

private:
    HeldOutput output_;
    std::optional<PackStream> stream_;
    std::optional<HeldOutput> greedyOutput_;
    std::optional<PackStream> greedy_;
    HeldOutput* handout_ = &output_;
    bool finished_ = false;
    bool busy_ = false;
};

// Unpacks in pieces; bytes after the end marker are ignored.
class Decompressor {
public:
    Decompressor() {
        output_.SettleAll();  // plain bytes are final as they come
        stream_.emplace(output_);
    }

    py::bytes Decompress(const py::object& data) {
        Feed(data);
        return TakeReady(output_);
    }

    // Unpacks `data` and keeps its bytes for the next call.
    void Feed(const py::object& data) {
        if (finished_) throw py::value_error("decompress() after flush()");
        const BytesView view(data);
        const BusyScope busy(busy_);
        if (stream_->Ended()) return;
        py::gil_scoped_release unlocked;
        stream_->Write(view.data(), view.size());
    }

    // Raises zenk.Error unless the end marker was met.
    py::bytes Flush() {
        const BusyScope busy(busy_);
        if (!finished_) {
            stream_->Finish();
            finished_ = true;
        }
        return TakeReady(output_);
    }

    bool Ended() const { return stream_->Ended(); }

private:
    HeldOutput output_;
    std::optional<UnpackStream> stream_;
    bool finished_ = false;
    bool busy_ = false;
};

py::bytes CompressWhole(const py::object& data, bool best, int threads) {
    Compressor compressor(best, threads);
    compressor.Feed(data);
    return compressor.Flush();
}

py::bytes DecompressWhole(const py::object& data) {
    Decompressor decompressor;
    decompressor.Feed(data);
    return decompressor.Flush();
}

}  // namespace

PYBIND11_MODULE(_zenk, module) {
    module.doc() = "The ZENK packed stream codec (the compiled part of the module zenk)";
    module.attr("__version__") = zenk_version();
    py::register_exception<CodecError>(module, "Error", PyExc_ValueError);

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
