// The descriptor handle and the read and write loops.
#include "descriptor.h"

#include <cerrno>
#include <unistd.h>

#include "file_messages.h"

void FileDescriptor::Close() {
    if (fd_ < 0) return;
    // fd_ is cleared before close(2) runs, so a throwing close leaves nothing for a second Close
    // or the destructor to close again.
    const int fd = std::exchange(fd_, -1);
    if (owned_ && close(fd) != 0) throw WriteError();
}

// Errors from close(2) are ignored here, as the destructor and move assignment cannot throw.
void FileDescriptor::Reset() noexcept {
    if (fd_ >= 0 && owned_) close(fd_);
    fd_ = -1;
}

void TakeModeAndOwner(int fd, const struct stat& from) {
    if (fchown(fd, from.st_uid, from.st_gid) != 0) {
        // Another owner is for root only.
    }
    // fchmod runs after fchown, which may clear set-ID bits. The mask keeps the permission, set-ID
    // and sticky bits and drops the file type.
    fchmod(fd, from.st_mode & 07777);
}

void WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        // A write(2) that returns 0 becomes EIO, so the loop cannot spin forever.
        if (put <= 0) throw WriteError(put < 0 ? errno : EIO);
        data += put;
        size -= size_t(put);
    }
}

void WriteAllAt(int fd, uint64_t offset, const uint8_t* data, size_t size) {
    while (size > 0) {
        // pwrite(2) leaves the file position unchanged, so this loop can run beside positioned
        // reads and writes.
        const ssize_t put = pwrite(fd, data, size, off_t(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw WriteError(put < 0 ? errno : EIO);
        data += put;
        size -= size_t(put);
        offset += uint64_t(put);
    }
}

size_t ReadSome(int fd, uint8_t* data, size_t size) {
    for (;;) {
        const ssize_t got = read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ReadError();
        return size_t(got);
    }
}

size_t ReadAllAt(int fd, uint64_t offset, uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, data + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ReadError();
        // A zero from pread(2) means end of file, and the short count goes back to the caller.
        if (got == 0) break;
        done += size_t(got);
    }
    return done;
}
