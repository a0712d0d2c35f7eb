// The file layer's system calls on POSIX: descriptors, read(2) and write(2)
// with EINTR retried and short transfers continued, stat(2), the process's
// standard streams and its heap.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cancel_signal.h"
#include "file_messages.h"
#include "platform.h"
#include "posix_status.h"

int LastSystemError() { return errno; }

std::string NameAsCompared(const std::string& name) { return name; }

std::string SystemReason(int error) { return std::strerror(error); }

int KnownError(KnownReason reason) {
    switch (reason) {
    case KnownReason::Exists: return EEXIST;
    case KnownReason::IsFolder: return EISDIR;
    case KnownReason::NotFound: return ENOENT;
    case KnownReason::LinkLoop: return ELOOP;
    case KnownReason::Unsupported: break;
    }
    return EOPNOTSUPP;
}

namespace {

FileKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISLNK(mode)) return FileKind::Link;
    if (S_ISCHR(mode)) return FileKind::CharacterDevice;
    if (S_ISBLK(mode)) return FileKind::BlockDevice;
    if (S_ISFIFO(mode) || S_ISSOCK(mode)) return FileKind::Pipe;
    return FileKind::Other;
}

}  // namespace

FileStatus StatusFromStat(const struct stat& info) {
    FileStatus status;
    status.kind = KindOf(info.st_mode);
    status.identity = {uint64_t(info.st_dev), uint64_t(info.st_ino)};
    status.size = info.st_size > 0 ? uint64_t(info.st_size) : 0;
    status.permissions = info.st_mode & 07777;
    status.owner = info.st_uid;
    status.group = info.st_gid;
    status.accessTime = info.st_atim.tv_sec;
    status.accessTimeFine = info.st_atim.tv_nsec;
    status.modifyTime = info.st_mtim.tv_sec;
    status.modifyTimeFine = info.st_mtim.tv_nsec;
    return status;
}

std::optional<FileStatus> StatusOf(NativeFile file) {
    struct stat info;
    if (fstat(file, &info) != 0) return std::nullopt;
    return StatusFromStat(info);
}

std::optional<FileStatus> StatusOfPath(const std::string& path, bool followLinks) {
    struct stat info;
    if ((followLinks ? stat(path.c_str(), &info) : lstat(path.c_str(), &info)) != 0) return std::nullopt;
    return StatusFromStat(info);
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool CloseFile(NativeFile file) { return close(file) == 0; }

void WriteAll(NativeFile file, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t put = write(file, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw WriteError(put < 0 ? errno : EIO);
        data += put;
        size -= size_t(put);
    }
}

void WriteAllAt(NativeFile file, uint64_t offset, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t put = pwrite(file, data, size, off_t(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw WriteError(put < 0 ? errno : EIO);
        data += put;
        size -= size_t(put);
        offset += uint64_t(put);
    }
}

size_t ReadSome(NativeFile file, uint8_t* data, size_t size) {
    for (;;) {
        const ssize_t got = read(file, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ReadError();
        return size_t(got);
    }
}

size_t ReadAllAt(NativeFile file, uint64_t offset, uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(file, data + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ReadError();
        if (got == 0) break;
        done += size_t(got);
    }
    return done;
}

std::optional<uint64_t> PositionOf(NativeFile file) {
    const off_t position = lseek(file, 0, SEEK_CUR);
    if (position < 0) return std::nullopt;
    return uint64_t(position);
}

bool SeekTo(NativeFile file, uint64_t offset) { return lseek(file, off_t(offset), SEEK_SET) == off_t(offset); }

bool Empty(NativeFile file) { return ftruncate(file, 0) == 0 && lseek(file, 0, SEEK_SET) == 0; }

bool SyncFile(NativeFile file) { return fsync(file) == 0; }

// Opened without waiting: a named pipe with no writer yet would hold open()
// until one comes, beyond the reach of a cancel. The first read waits for
// the writer instead (WaitForBytes).
NativeFile OpenToRead(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // None of the flags that F_SETFL sets was asked for but O_NONBLOCK: no
    // F_GETFL needed to keep the others.
    if (fd >= 0) fcntl(fd, F_SETFL, 0);
    return fd;
}

NativeFile OpenToWrite(const std::string& path) { return open(path.c_str(), O_WRONLY | O_CLOEXEC); }

// A named pipe opened before its writer reads as ended until the writer
// comes, where poll() waits for the writer.
void WaitForBytes(NativeFile file, const CancelSignal* cancel) {
    const int wake = cancel != nullptr ? cancel->Wake() : -1;
    pollfd waits[2] = {{file, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        if (cancel != nullptr && cancel->Requested()) throw ActionCancelled();
        const int ready = poll(waits, wake >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;  // the read says what is wrong
        if (wake >= 0 && waits[1].revents != 0) throw ActionCancelled();
        if (waits[0].revents != 0) return;
    }
}

NativeFile StandardHandle(StandardStream stream) {
    switch (stream) {
    case StandardStream::Input: return STDIN_FILENO;
    case StandardStream::Output: return STDOUT_FILENO;
    case StandardStream::Error: break;
    }
    return STDERR_FILENO;
}

bool IsTerminal(StandardStream stream) { return isatty(StandardHandle(stream)) == 1; }

void TakeModeAndOwner(NativeFile file, const FileStatus& from) {
    if (fchown(file, from.owner, from.group) != 0) {
        // Another owner is for root only.
    }
    fchmod(file, from.permissions);
}

// Mode first, then owner: a successful chown clears the set-user and
// set-group bits, which are then only set again for the same owner; a mode
// without those bits (or the sticky bit) is complete after the first call.
std::vector<MetadataFailure> TakeOwnership(NativeFile file, const FileStatus& from) {
    std::vector<MetadataFailure> failures;
    const bool modeSet = fchmod(file, from.permissions & 0777) == 0;
    if (!modeSet) failures.push_back({"permissions", errno});
    if (fchown(file, from.owner, from.group) == 0) {
        if (modeSet && (from.permissions & ~0777u) != 0 && fchmod(file, from.permissions) != 0)
            failures.push_back({"permissions", errno});
    } else if (geteuid() == 0) {
        failures.push_back({"owner", errno});
    }
    return failures;
}

int TakeTimes(NativeFile file, const FileStatus& from) {
    const struct timespec times[2] = {{time_t(from.accessTime), long(from.accessTimeFine)},
                                      {time_t(from.modifyTime), long(from.modifyTimeFine)}};
    return futimens(file, times) == 0 ? 0 : errno;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

// glibc keeps freed memory in its arenas for the next allocation; other C
// libraries give it back on their own or not at all.
void ReleaseFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
