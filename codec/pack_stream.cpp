// PackStream and BestPackStream: the packers of packer.h behind the stream
// interface of zenk_stream.h.
#include "zenk_stream.h"

#include <algorithm>
#include <stdexcept>

#include "packer.h"
#include "thread_placement.h"

void StreamSink::Overwrite(uint64_t, const uint8_t*, size_t) {
    throw std::logic_error("This sink cannot overwrite what it was given");
}

unsigned PackThreadCount(unsigned requested) {
    // Asked once: the system's answer costs as much as packing a short
    // input.
    static const unsigned cores = CoresToRunOn();
    // Threads past the cores would only take turns on them, each with a
    // finder and chunks of its own to fill: no faster, and slower for the
    // memory and the switches.
    const unsigned threads = requested != 0 ? std::min(requested, cores) : cores;
    return std::min(threads, kMaxPackThreads);
}

PackStream::PackStream(StreamSink& sink, const PackSettings& settings) {
    if (settings.parse == Parse::Optimal)
        packer_ = MakeOptimalPacker(sink, settings);
    else if (settings.threads > 1 && settings.search == MatchSearch::Fast)
        packer_ = MakeParallelGreedyPacker(sink, settings);
    else
        packer_ = MakeGreedyPacker(sink, settings);
}

PackStream::~PackStream() = default;

void PackStream::Write(const uint8_t* data, size_t size) { packer_->Write(data, size); }
void PackStream::Finish() { packer_->Finish(); }
uint64_t PackStream::PlainSize() const { return packer_->PlainSize(); }
uint64_t PackStream::PackedSize() const { return packer_->PackedSize(); }

namespace {

PackSettings WithParse(PackSettings settings, Parse parse) {
    settings.parse = parse;
    return settings;
}

}  // namespace

BestPackStream::BestPackStream(RestartableSink& sink, HeldStreamSink& held, const PackSettings& settings)
    : sink_(sink),
      held_(held),
      optimal_(sink, WithParse(settings, Parse::Optimal)),
      greedy_(held, WithParse(settings, Parse::Greedy)) {}

void BestPackStream::Write(const uint8_t* data, size_t size) {
    optimal_.Write(data, size);
    greedy_.Write(data, size);
}

// The optimal parse leaves out the rounding of flag bytes and code words, so
// in rare cases the greedy stream of the same input is the shorter one: it is
// kept exactly when it is shorter, never on a tie.
Parse BestPackStream::Finish() {
    optimal_.Finish();
    greedy_.Finish();
    kept_ = greedy_.PackedSize() < optimal_.PackedSize() ? Parse::Greedy : Parse::Optimal;
    if (kept_ == Parse::Greedy) {
        sink_.Restart();
        held_.ReplayInto(sink_);
        sink_.Settle(greedy_.PackedSize());
    }
    held_.Discard();
    return kept_;
}

uint64_t BestPackStream::PackedSize() const {
    return kept_ == Parse::Greedy ? greedy_.PackedSize() : optimal_.PackedSize();
}
