// A file descriptor as a move-only handle, and the loops of read(2) and
// write(2) that every file of the layer goes through: EINTR retried, short
// transfers continued, failures thrown as the layer's FileError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <utility>

class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes `fd` over: it is closed with the handle.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    // Uses `fd` without taking it over (a standard stream).
    static FileDescriptor Borrow(int fd) {
        FileDescriptor borrowed(fd);
        borrowed.owned_ = false;
        return borrowed;
    }

    FileDescriptor(FileDescriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), owned_(other.owned_) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
            owned_ = other.owned_;
        }
        return *this;
    }
    ~FileDescriptor() { Reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Closes the descriptor now; throws WriteError when close(2) reports a
    // failure of the writes before it.
    void Close();

private:
    void Reset() noexcept;

    int fd_ = -1;
    bool owned_ = true;
};

// Gives the file `fd` the owner and group and then the permission bits of
// `from`, as far as allowed: another owner is for root only, and the file
// then stays the user's own. Best effort, for a file that replaces another.
void TakeModeAndOwner(int fd, const struct stat& from);

// Writes all `size` bytes at the file's position; throws WriteError.
void WriteAll(int fd, const uint8_t* data, size_t size);
// Writes all `size` bytes at `offset`; throws WriteError.
void WriteAllAt(int fd, uint64_t offset, const uint8_t* data, size_t size);
// Reads what one read(2) gives, up to `size`; 0 at the end. Throws ReadError.
size_t ReadSome(int fd, uint8_t* data, size_t size);
// Reads up to `size` bytes at `offset`, fewer only at the file's end.
size_t ReadAllAt(int fd, uint64_t offset, uint8_t* data, size_t size);
