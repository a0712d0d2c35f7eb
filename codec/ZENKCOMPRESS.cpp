// HS_LZSS: whole arrays through the streams, and the reader state the class
// keeps per thread.
#include "ZENKCOMPRESS.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "held_output.h"
#include "unpack_whole.h"

namespace {

constexpr uint32_t kWorkBufSize = 0x100000;  // first size of the decoder's buffer

// Reader state where the last Decompress of the thread stopped: PeekWin
// holds the next 16 code bits not yet taken, most significant first; the
// StageBits low bits of StageWord, the word read last, are the code bits
// behind them.
struct ReaderState {
    uint16_t PeekWin = 0;
    uint16_t StageWord = 0;
    uint8_t StageBits = 0;
};

// Module state, one set per thread. WorkBuf leaves with each result.
thread_local ReaderState Reader;
thread_local TDynArr WorkBuf;

// A stream written into an array from its start, growing it as needed.
class ArraySink final : public RestartableSink {
public:
    explicit ArraySink(TDynArr& array) : array_(array) {}

    void Write(const uint8_t* data, size_t size) override {
        if (size > kMaxDataSize - size_)
            throw SizeLimitError("Packed data would exceed the size limit of " +
                                 std::to_string(kMaxDataSize) + " bytes");
        if (array_.size() < size_ + size) array_.resize(size_ + size);
        std::memcpy(array_.data() + size_, data, size);
        size_ += size;
    }

    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override {
        std::memcpy(array_.data() + offset, data, size);
    }

    // The array keeps its size: only the bytes below Size() are the stream.
    void Restart() override { size_ = 0; }

    uint32_t Size() const { return uint32_t(size_); }

private:
    TDynArr& array_;
    uint64_t size_ = 0;
};

}  // namespace

HS_LZSS::HS_LZSS() { Reader = {}; }

int HS_LZSS::Compress(const TDynArr& plain, TDynArr& packed, uint32_t size, uint32_t& count) {
    if (size > plain.size()) throw std::invalid_argument("Compress: size exceeds the plain array");
    FPlainData = &plain;
    FPackedData = &packed;
    FPlainSize = size;
    FPlainPos = 0;
    FPackedPos = 0;
    // The largest stream: a flag byte per eight literals, word 0 and the
    // trailing byte, and one word that a few far, short matches may add.
    const uint64_t bound = uint64_t(size) + (uint64_t(size) + 7) / 8 + 4;
    packed.reserve(size_t(std::min<uint64_t>(bound, kMaxDataSize)));

    PackSettings settings;
    settings.search = FSearch;
    settings.windowBufferSize = WindowBufferFor(size);
    ArraySink sink(packed);
    if (FParse == Parse::Greedy) {
        PackStream stream(sink, settings);
        stream.Write(plain.data(), size);
        stream.Finish();
    } else {
        HeldBytes greedyBytes;
        BestPackStream stream(sink, greedyBytes, settings);
        stream.Write(plain.data(), size);
        stream.Finish();
    }
    count = sink.Size();
    FPlainPos = size;
    FPackedPos = count;
    return 0;
}

int HS_LZSS::Decompress(const TDynArr& packed, TDynArr& result, uint32_t& count) {
    FPlainPos = 0;
    FPackedPos = 0;
    FPackedData = &packed;
    FPlainData = &WorkBuf;
    FPlainSize = 0;
    Reader = {};
    if (WorkBuf.size() < kWorkBufSize) WorkBuf.resize(kWorkBufSize);

    const WholeDecode decoded = DecodeWhole(
        packed.data(), std::min<size_t>(packed.size(), kMaxDataSize), WorkBuf, FPlainLimit);
    Reader = {decoded.peekWin, decoded.stageWord, decoded.stageBits};
    FPlainPos = uint32_t(decoded.plainSize);
    FPackedPos = uint32_t(decoded.packedPos);
    count = FPlainPos;
    result.swap(WorkBuf);
    return 0;
}
