// The greedy parse: at every position the longest match of the window, or a
// literal. It parses up to kMaxMatchLength bytes short of what it has, so
// that every match is the one of the whole input, and all of it at the end.
#include "packer.h"

#include <algorithm>
#include <array>

#include "match_search.h"
#include "plain_window.h"

namespace {

class GreedyPacker final : public PackStream::Packer {
public:
    GreedyPacker(StreamSink& sink, const PackSettings& settings)
        : Packer(sink, settings.holdLimit), search_(settings.search),
          window_(std::max<size_t>(settings.windowBufferSize, kMinWindowBuffer)) {
        finder_.Reset(window_.data(), 0);
    }

    void Write(const uint8_t* data, size_t size) override {
        window_.Feed(data, size, [this] { Slide(); }, [this] {
            finder_.SetBuffer(window_.data(), window_.filled());
            if (window_.filled() >= kMaxMatchLength) Parse(window_.filled() - kMaxMatchLength + 1);
        });
    }

    void Finish() override {
        Parse(window_.filled());
        emitter_.Finish();
    }

    uint64_t PlainSize() const override { return window_.base() + window_.filled(); }

private:
    // Enough for the window, a slide unit and the look-ahead.
    static constexpr size_t kMinWindowBuffer = 4 * MatchFinder::kSlideUnit;

    // Parses the positions below `end`, a batch of steps at a time.
    void Parse(uint32_t end) {
        const uint8_t* plain = window_.data();
        while (pos_ < end) {
            const uint32_t first = pos_;
            size_t count = 0;
            if (search_ == MatchSearch::Fast) {
                pos_ = finder_.Parse(pos_, end, steps_.data(), steps_.size(), count);
            } else {
                for (; pos_ < end && count < kStepBatch; ++count) {
                    const Match match = ScanLongestMatch(plain, pos_, window_.filled());
                    steps_[count] = match.length >= kMinMatchLength
                                        ? ParseStep{uint16_t(match.length), uint16_t(match.distance)}
                                        : ParseStep{};
                    pos_ += steps_[count].length;
                }
            }
            emitter_.Emit(steps_.data(), count, plain + first);
        }
    }

    // Drops what lies more than the window behind the parse position, in
    // whole slide units.
    void Slide() {
        const uint32_t behind = pos_ > kWindowSize ? pos_ - kWindowSize : 0;
        const uint32_t shift = behind - behind % MatchFinder::kSlideUnit;
        if (shift == 0) return;
        window_.Drop(shift);
        finder_.Slide(shift);
        finder_.SetBuffer(window_.data(), window_.filled());
        pos_ -= shift;
    }

    static constexpr size_t kStepBatch = 4096;

    const MatchSearch search_;
    PlainWindow window_;
    MatchFinder finder_;
    std::array<ParseStep, kStepBatch> steps_;
    uint32_t pos_ = 0;  // next position to parse, in the window
};

}  // namespace

std::unique_ptr<PackStream::Packer> MakeGreedyPacker(StreamSink& sink, const PackSettings& settings) {
    return std::make_unique<GreedyPacker>(sink, settings);
}
