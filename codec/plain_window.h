// The plain bytes a packer works on: the window behind the parse position
// and the bytes ahead of it, in one buffer that slides forward. Left
// uninitialised: a short input touches only the pages it fills.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class PlainWindow {
public:
    explicit PlainWindow(size_t capacity)
        : bytes_(std::make_unique_for_overwrite<uint8_t[]>(capacity)), capacity_(capacity) {}

    uint8_t* data() { return bytes_.get(); }
    uint32_t filled() const { return filled_; }
    uint64_t base() const { return base_; }
    bool full() const { return filled_ == capacity_; }

    // Appends as much of `data` as fits; returns how much that was.
    size_t Append(const uint8_t* data, size_t size) {
        const size_t count = std::min(size, capacity_ - filled_);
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
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_;
    uint32_t filled_ = 0;
    uint64_t base_ = 0;  // stream offset of bytes_[0]
};
