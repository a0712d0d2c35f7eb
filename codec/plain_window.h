// The plain bytes a packer works on: the window behind the parse position
// and the bytes ahead of it, in one buffer that slides forward. Left
// uninitialised, and allocated in full only once a stream needs it: a
// short stream (a C API compressor knows no size ahead) takes a quarter of
// the megabyte. A buffer that grows moves: data() may change with every
// Append.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class PlainWindow {
public:
    explicit PlainWindow(size_t capacity)
        : allocated_(std::min(capacity, kFirstAllocation)),
          bytes_(std::make_unique_for_overwrite<uint8_t[]>(allocated_)), capacity_(capacity) {}

    uint8_t* data() { return bytes_.get(); }
    uint32_t filled() const { return filled_; }
    uint64_t base() const { return base_; }
    bool full() const { return filled_ == capacity_; }

    // Appends as much of `data` as fits; returns how much that was.
    size_t Append(const uint8_t* data, size_t size) {
        const size_t count = std::min(size, capacity_ - filled_);
        if (filled_ + count > allocated_) Grow(filled_ + count);
        std::memcpy(bytes_.get() + filled_, data, count);
        filled_ += uint32_t(count);
        return count;
    }

    // Appends `data` as far as it fits at a time: `slide` makes room when the
    // buffer is full, and `parseReady` takes what the bytes now there allow.
    template <typename Slide, typename ParseReady>
    void Feed(const uint8_t* data, size_t size, Slide slide, ParseReady parseReady) {
        while (size > 0) {
            if (full()) slide();
            const size_t count = Append(data, size);
            data += count;
            size -= count;
            parseReady();
        }
    }

    void Drop(uint32_t shift) {
        std::memmove(bytes_.get(), bytes_.get() + shift, filled_ - shift);
        filled_ -= shift;
        base_ += shift;
    }

private:
    // A quarter of the default capacity. Much smaller blocks cost a short
    // stream more, not less: glibc hands a freed block at the heap's top
    // back to the system and faults it in again for the next stream.
    static constexpr size_t kFirstAllocation = size_t(256) << 10;

    // Doubles the allocation until `needed` bytes fit, up to the capacity.
    void Grow(size_t needed) {
        size_t size = allocated_;
        while (size < needed) size *= 2;
        size = std::min(size, capacity_);
        std::unique_ptr<uint8_t[]> bigger = std::make_unique_for_overwrite<uint8_t[]>(size);
        std::memcpy(bigger.get(), bytes_.get(), filled_);
        bytes_ = std::move(bigger);
        allocated_ = size;
    }

    size_t allocated_;
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_;
    uint32_t filled_ = 0;
    uint64_t base_ = 0;  // stream offset of bytes_[0]
};
