// The parallel greedy parse writes the bytes of the one-thread parse. The first two input
// bytes choose the thread count (2 to 4) and the chunk size (256 to 1276 bytes), so that
// chunk boundaries, the merge's resynchronisation and the finders' reuse across chunks and
// slides fall everywhere; the rest is the plain input, fed in pieces whose size it sets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "zenk_stream.h"

namespace {

class CollectingSink final : public StreamSink {
public:
    void Write(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override {
        FUZZ_CHECK(offset >= settled && offset + size <= bytes.size());
        std::copy(data, data + size, bytes.begin() + std::ptrdiff_t(offset));
    }
    void Settle(uint64_t end) override { settled = end; }
    std::vector<uint8_t> bytes;
    uint64_t settled = 0;
};

std::vector<uint8_t> PackWith(const uint8_t* plain, size_t size, const PackSettings& settings,
                              size_t piece) {
    CollectingSink sink;
    PackStream stream(sink, settings);
    for (size_t from = 0; from < size; from += piece)
        stream.Write(plain + from, std::min(piece, size - from));
    stream.Finish();
    FUZZ_CHECK(sink.settled == sink.bytes.size());
    return sink.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    PackSettings parallel;
    parallel.threads = 2 + data[0] % 3;
    parallel.chunkSize = 256 + size_t(data[1]) * 4;
    parallel.windowBufferSize = 1;  // the smallest window: it slides every batch or two
    const size_t piece = 1 + size_t(data[0]) * 37 % 4099;
    data += 2;
    size -= 2;
    PackSettings oneThread;
    oneThread.windowBufferSize = 1;
    const std::vector<uint8_t> expected = PackWith(data, size, oneThread, size + 1);
    FUZZ_CHECK(PackWith(data, size, parallel, piece) == expected);
    return 0;
}
