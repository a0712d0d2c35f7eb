// A sink that keeps a stream's bytes in memory until they are final, and
// lets its owner take the final ones from the front. It serves callers that
// hand out a stream in pieces into their own buffers: the C API's contexts
// and the Python module's stream objects.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zenk_stream.h"

class HeldOutput final : public StreamSink {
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

    // Drops every kept byte and frees their memory; for a stream that is
    // not wanted after all.
    void Discard() {
        std::vector<uint8_t>().swap(bytes_);
        start_ = 0;
    }

private:
    std::vector<uint8_t> bytes_;  // from bytes_[start_]: stream offset taken_ on
    size_t start_ = 0;
    uint64_t taken_ = 0;
    uint64_t settled_ = 0;
};
