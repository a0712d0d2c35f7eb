// Arbitrary bytes through both parses at once: the optimal stream comes back exactly, and
// the stream left in the sink, settled, is the shorter one, the greedy one only where it is
// shorter. The replays also check that HS_LZSS keeps the same stream and that the greedy one
// is the format's own.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ZENKCOMPRESS.h"
#include "fuzz_check.h"
#include "pack_whole.h"

namespace {

// The final sink: what it had when it was restarted is the optimal stream.
class FinalSink final : public RestartableSink {
public:
    void Write(const uint8_t* data, size_t size) override { now.Write(data, size); }
    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override { now.Overwrite(offset, data, size); }
    void Settle(uint64_t end) override { now.Settle(end); }
    void Restart() override {
        replaced = std::move(now.bytes);
        now = CollectingSink();
        restarted = true;
    }

    CollectingSink now;
    std::vector<uint8_t> replaced;
    bool restarted = false;
};

// The held greedy stream, kept after Discard for the checks.
class HeldSink final : public HeldStreamSink {
public:
    void Write(const uint8_t* data, size_t size) override { kept.Write(data, size); }
    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override { kept.Overwrite(offset, data, size); }
    void Settle(uint64_t end) override { kept.Settle(end); }
    void ReplayInto(StreamSink& sink) const override { sink.Write(kept.bytes.data(), kept.bytes.size()); }
    void Discard() override { discarded = true; }

    CollectingSink kept;
    bool discarded = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FinalSink sink;
    HeldSink held;
    PackSettings settings;
    settings.windowBufferSize = WindowBufferFor(size);
    BestPackStream stream(sink, held, settings);
    stream.Write(data, size);
    const Parse kept = stream.Finish();
    const std::vector<uint8_t>& greedy = held.kept.bytes;
    const std::vector<uint8_t>& optimal = sink.restarted ? sink.replaced : sink.now.bytes;
    FUZZ_CHECK(held.discarded && sink.restarted == (kept == Parse::Greedy));
    FUZZ_CHECK((kept == Parse::Greedy) == (greedy.size() < optimal.size()));
    FUZZ_CHECK(sink.now.bytes == (kept == Parse::Greedy ? greedy : optimal));
    FUZZ_CHECK(sink.now.settled >= sink.now.bytes.size());
    FUZZ_CHECK(stream.PackedSize() == std::min(greedy.size(), optimal.size()));

    TDynArr result;
    FUZZ_CHECK(UnpackSmall(optimal.data(), optimal.size(), result) && result.size() == size &&
               std::equal(result.begin(), result.end(), data));
#ifdef ZENK_FUZZ_REPLAY
    const TDynArr plain(data, data + size);
    FUZZ_CHECK(PackWhole(plain) == greedy);
    FUZZ_CHECK(PackWhole(plain, Parse::Optimal) == sink.now.bytes);
#endif
    return 0;
}
