// An open file of the system as a move-only handle, closed with it.
#pragma once

#include <utility>

#include "file_messages.h"
#include "platform.h"

class FileHandle {
public:
    FileHandle() = default;
    // Takes `file` over: it is closed with the handle.
    explicit FileHandle(NativeFile file) : file_(file) {}
    // Uses `file` without taking it over (a standard stream).
    static FileHandle Borrow(NativeFile file) {
        FileHandle borrowed(file);
        borrowed.owned_ = false;
        return borrowed;
    }

    FileHandle(FileHandle&& other) noexcept : file_(std::exchange(other.file_, NoFile())), owned_(other.owned_) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            file_ = std::exchange(other.file_, NoFile());
            owned_ = other.owned_;
        }
        return *this;
    }
    ~FileHandle() { Reset(); }

    NativeFile get() const { return file_; }
    bool valid() const { return file_ != NoFile(); }

    // Closes the file now; throws WriteError when the system reports a
    // failure of the writes before it.
    void Close() {
        if (!valid()) return;
        const NativeFile file = std::exchange(file_, NoFile());
        if (owned_ && !CloseFile(file)) throw WriteError();
    }

private:
    void Reset() noexcept {
        if (valid() && owned_) CloseFile(file_);
        file_ = NoFile();
    }

    NativeFile file_ = NoFile();
    bool owned_ = true;
};
