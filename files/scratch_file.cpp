// What every platform's scratch files share: a whole stream kept in one.
#include "scratch_file.h"

#include <algorithm>
#include <vector>

#include "file_messages.h"

void ScratchSink::ReplayInto(StreamSink& sink) const {
    std::vector<uint8_t> piece(kCopyPiece);
    for (uint64_t offset = 0; offset < size_;) {
        const size_t got = file_.ReadAt(offset, piece.data(), size_t(std::min<uint64_t>(piece.size(), size_ - offset)));
        if (got == 0) throw ReadError(EIO);
        sink.Write(piece.data(), got);
        offset += got;
    }
}
