// Disk in place of memory for bytes that must wait: an unlinked file in the
// temporary folder ($TMPDIR or /tmp), gone when it is closed, also after a
// crash; a whole stream kept in one, and one kept in memory up to a limit
// and in one past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "file_handle.h"
#include "zenk_stream.h"

class ScratchFile {
public:
    // Throws FileError "Cannot create file" for the folder.
    ScratchFile();

    void WriteAt(uint64_t offset, const uint8_t* data, size_t size) { WriteAllAt(fd_.get(), offset, data, size); }
    size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) const {
        return ReadAllAt(fd_.get(), offset, data, size);
    }
    // Drops everything written.
    void Clear();

private:
    FileHandle fd_;
};

// A whole stream kept aside in a scratch file.
class ScratchSink final : public HeldStreamSink {
public:
    void Write(const uint8_t* data, size_t size) override {
        file_.WriteAt(size_, data, size);
        size_ += size;
    }
    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override { file_.WriteAt(offset, data, size); }
    void ReplayInto(StreamSink& sink) const override;
    void Discard() override {
        file_.Clear();
        size_ = 0;
    }

private:
    ScratchFile file_;
    uint64_t size_ = 0;
};

// A whole stream kept in memory up to `memoryLimit` bytes, and from there in
// a scratch file, made when it is first needed.
class SpillingSink final : public HeldStreamSink {
public:
    explicit SpillingSink(size_t memoryLimit = size_t(4) << 20) : memoryLimit_(memoryLimit) {}
    void Write(const uint8_t* data, size_t size) override;
    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override;
    void ReplayInto(StreamSink& sink) const override;
    void Discard() override;

private:
    const size_t memoryLimit_;
    std::vector<uint8_t> bytes_;  // the stream, until it outgrows the limit
    std::optional<ScratchSink> spill_;
};

// Bytes copied between files at a time.
inline constexpr size_t kCopyPiece = size_t(1) << 20;
