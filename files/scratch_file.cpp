// What every platform's scratch files share: a whole stream kept in one,
// or in memory until it outgrows a limit.
#include "scratch_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file_messages.h"

// The pieces are replayed in order from offset 0, and the reads stop at size_, the bytes written
// so far, whatever else the file holds.
void ScratchSink::ReplayInto(StreamSink& sink) const {
    std::vector<uint8_t> piece(kCopyPiece);
    for (uint64_t offset = 0; offset < size_;) {
        const size_t got = file_.ReadAt(offset, piece.data(), size_t(std::min<uint64_t>(piece.size(), size_ - offset)));
        // A file shorter than size_ would return 0 forever and the loop would never end; it is
        // reported as a read error instead.
        if (got == 0) throw ReadError(EIO);
        sink.Write(piece.data(), got);
        offset += got;
    }
}

void SpillingSink::Write(const uint8_t* data, size_t size) {
    // The room left is the limit minus the bytes held, clamped at zero. With a 4 MiB limit and 3
    // MiB held, a 1 MiB write still fits, but a 2 MiB write spills.
    if (!spill_ && size <= memoryLimit_ - std::min(bytes_.size(), memoryLimit_)) {
        bytes_.insert(bytes_.end(), data, data + size);
        return;
    }
    if (!spill_) {
        spill_.emplace();
        // The bytes held go into the file before the new ones, so the stream keeps its order; the
        // swap frees the buffer's memory.
        if (!bytes_.empty()) spill_->Write(bytes_.data(), bytes_.size());
        std::vector<uint8_t>().swap(bytes_);
    }
    spill_->Write(data, size);
}

void SpillingSink::Overwrite(uint64_t offset, const uint8_t* data, size_t size) {
    // In memory, the range must already lie within the bytes written, because memcpy does not grow
    // the buffer.
    if (spill_)
        spill_->Overwrite(offset, data, size);
    else
        std::memcpy(bytes_.data() + offset, data, size);
}

void SpillingSink::ReplayInto(StreamSink& sink) const {
    if (spill_)
        spill_->ReplayInto(sink);
    else if (!bytes_.empty())
        sink.Write(bytes_.data(), bytes_.size());
}

// After this, a new Write starts in memory again.
void SpillingSink::Discard() {
    bytes_.clear();
    spill_.reset();
}
