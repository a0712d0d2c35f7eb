// Streams kept in memory: HeldOutput, for callers that hand out a stream in
// pieces into their own buffers (the C API's contexts, and through them the
// Python module's stream objects), and HeldBytes, a whole stream kept aside.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "zenk_stream.h"

// Keeps a stream's bytes until they are final, and lets its owner take the
// final ones from the front.
class HeldOutput final : public RestartableSink {
public:
    void Write(const uint8_t* data, size_t size) override {
        bytes_.insert(bytes_.end(), data, data + size);
    }

    // The packer overwrites only bytes above the last Settle, and no byte
    // above it has been taken, so `offset` always lies in what is kept.
    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override {
        std::memcpy(bytes_.data() + start_ + size_t(offset - taken_), data, size);
    }

    void Settle(uint64_t end) override { settled_ = std::max(settled_, end); }

    // Declares every byte final, for streams that never overwrite.
    void SettleAll() { settled_ = UINT64_MAX; }

    // Final bytes not yet taken.
    size_t Ready() const {
        const uint64_t written = taken_ + (bytes_.size() - start_);
        return size_t(std::min(settled_, written) - taken_);
    }

    // Moves up to `capacity` final bytes to `out`; returns how many.
    size_t Take(uint8_t* out, size_t capacity) {
        const size_t count = std::min(Ready(), capacity);
        if (count == 0) return 0;
        std::memcpy(out, bytes_.data() + start_, count);
        start_ += count;
        taken_ += count;
        // Drop the taken front once it is the larger part, so that taking
        // costs no more than writing.
        if (start_ == bytes_.size()) {
            bytes_.clear();
            start_ = 0;
        } else if (start_ >= bytes_.size() / 2) {
            bytes_.erase(bytes_.begin(), bytes_.begin() + std::ptrdiff_t(start_));
            start_ = 0;
        }
        return count;
    }

    // Drops the stream and its state, keeping the memory, for a context that
    // starts a new stream: the next Write is stream offset 0, unsettled.
    void Clear() {
        bytes_.clear();
        start_ = 0;
        taken_ = 0;
        settled_ = 0;
    }

    // Only a stream none of whose bytes were taken can start over.
    void Restart() override {
        if (taken_ != 0) throw std::logic_error("HeldOutput: restart after bytes were taken");
        bytes_.clear();
        start_ = 0;
        settled_ = 0;
    }

private:
    std::vector<uint8_t> bytes_;  // from bytes_[start_]: stream offset taken_ on
    size_t start_ = 0;
    uint64_t taken_ = 0;
    uint64_t settled_ = 0;
};

// A whole stream in memory, for a BestPackStream's greedy stream.
class HeldBytes final : public HeldStreamSink {
public:
    void Write(const uint8_t* data, size_t size) override { bytes_.insert(bytes_.end(), data, data + size); }
    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override {
        std::memcpy(bytes_.data() + offset, data, size);
    }
    void ReplayInto(StreamSink& sink) const override {
        if (!bytes_.empty()) sink.Write(bytes_.data(), bytes_.size());
    }
    void Discard() override { std::vector<uint8_t>().swap(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};
