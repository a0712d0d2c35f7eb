// Pack, unpack, test and verify, each from an InputFile to an OutputFile,
// piece by piece.
#include "file_actions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "file_messages.h"
#include "scratch_file.h"

namespace {

const char kVerifyError[] = "Verification failed: the packed data does not restore the input";

void CheckCancel(const ActionControl& control) {
    if (control.cancel != nullptr && control.cancel->Requested()) throw ActionCancelled();
}

// Unpacked bytes that go nowhere.
class DiscardSink final : public StreamSink {
public:
    void Write(const uint8_t*, size_t) override {}
};

// Compares the bytes it is given with the next ones `plain` reads.
class ComparingSink final : public StreamSink {
public:
    explicit ComparingSink(const ReadFunction& plain) : plain_(plain), piece_(kCopyPiece) {}
    void Write(const uint8_t* data, size_t size) override {
        while (size > 0) {
            const size_t want = std::min(size, piece_.size());
            size_t got = 0;
            while (got < want) {
                const size_t more = plain_(piece_.data() + got, want - got);
                if (more == 0) throw FileError(kVerifyError);
                got += more;
            }
            if (std::memcmp(piece_.data(), data, want) != 0) throw FileError(kVerifyError);
            data += want;
            size -= want;
        }
    }

private:
    const ReadFunction& plain_;
    std::vector<uint8_t> piece_;
};

// Feeds `input` to `stream`, a PackStream or a BestPackStream.
template <class Stream>
void Pack(InputFile& input, Stream& stream, const ActionControl& control) {
    input.WatchCancel(control.cancel);
    const std::unique_ptr<uint8_t[]> piece = std::make_unique_for_overwrite<uint8_t[]>(control.pieceSize);
    for (;;) {
        CheckCancel(control);
        const size_t got = input.Read(piece.get(), control.pieceSize);
        if (got == 0) break;
        stream.Write(piece.get(), got);
        if (control.report) control.report(stream.PlainSize(), input.SizeHint());
    }
}

}  // namespace

long RatioPercent(const PackSummary& summary) {
    return std::lrint(double(summary.plainSize) * 100.0 / double(summary.packedSize));
}

std::array<std::string, 3> SummaryLines(const PackSummary& summary) {
    return {"Compression ratio: " + std::to_string(RatioPercent(summary)) + "%",
            "Source  file  size:   " + std::to_string(summary.plainSize) + " bts ",
            "Destination file size:  " + std::to_string(summary.packedSize) + " bts "};
}

// The decoded bytes are compared as they come, so a faulty stream costs no
// more than the input's size before it fails.
void VerifyPacked(const ReadFunction& packed, const ReadFunction& plain) {
    ComparingSink comparison(plain);
    try {
        UnpackStream decoder(comparison);
        std::vector<uint8_t> piece(kCopyPiece);
        while (!decoder.Ended()) {
            const size_t got = packed(piece.data(), piece.size());
            if (got == 0) break;
            decoder.Write(piece.data(), got);
        }
        decoder.Finish();
    } catch (const CodecError&) {
        throw FileError(kVerifyError);
    }
    uint8_t more;
    if (plain(&more, 1) != 0) throw FileError(kVerifyError);
}

// --best packs both ways at once, the greedy stream into a scratch file, and
// keeps the smaller; until then nothing may leave for a device or pipe.
// --verify reads the input a second time and the stream back.
PackSummary PackFile(InputFile& input, OutputFile& output, const PackOptions& options,
                     const ActionControl& control) {
    const bool best = options.parse == Parse::Optimal;
    if (options.verify) input.KeepCopy();
    if (options.verify || best) output.HoldUntilCommit();

    PackSettings settings;
    settings.parse = options.parse;
    settings.holdLimit = options.holdLimit;
    settings.threads = options.threads;
    PackSummary summary;
    if (best) {
        ScratchSink greedyBytes;
        BestPackStream stream(output, greedyBytes, settings);
        Pack(input, stream, control);
        stream.Finish();
        summary = {stream.PlainSize(), stream.PackedSize()};
    } else {
        PackStream stream(output, settings);
        Pack(input, stream, control);
        stream.Finish();
        summary = {stream.PlainSize(), stream.PackedSize()};
    }
    if (options.verify) {
        CheckCancel(control);
        input.Rewind();
        uint64_t readBack = 0;
        VerifyPacked(
            [&](uint8_t* data, size_t size) {
                const size_t got = output.ReadBack(readBack, data, size);
                readBack += got;
                return got;
            },
            [&](uint8_t* data, size_t size) { return input.Read(data, size); });
    }
    CheckCancel(control);
    output.Commit();
    return summary;
}

namespace {

// Feeds all of `input` to `decoder`. A writer on the other end of a pipe can
// so finish its writes.
UnpackResult UnpackAll(InputFile& input, UnpackStreams& decoder, const ActionControl& control) {
    input.WatchCancel(control.cancel);
    std::vector<uint8_t> piece(control.pieceSize);
    for (;;) {
        CheckCancel(control);
        const size_t got = input.Read(piece.data(), piece.size());
        if (got == 0) break;
        decoder.Write(piece.data(), got);
        if (control.report) control.report(decoder.BytesGiven(), input.SizeHint());
    }
    decoder.Finish();
    return {decoder.PlainSize(), decoder.PackedSize(), decoder.Streams(), decoder.PaddingSize(),
            decoder.TailSize()};
}

}  // namespace

// Nothing is kept, so a later stream's bytes need not wait.
UnpackResult TestFile(InputFile& input, const ActionControl& control) {
    DiscardSink nowhere;
    UnpackStreams decoder(nowhere, nullptr);
    return UnpackAll(input, decoder, control);
}

UnpackResult UnpackFile(InputFile& input, OutputFile& output, const ActionControl& control) {
    output.Settle(kNoPlainLimit);  // plain bytes are final as they come
    SpillingSink laterStream;
    UnpackStreams decoder(output, &laterStream);
    const UnpackResult result = UnpackAll(input, decoder, control);
    CheckCancel(control);
    output.Commit();
    return result;
}
