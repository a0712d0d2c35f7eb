// Reading an input to its end, and again from its start.
#include "input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "cancel_signal.h"
#include "file_messages.h"
#include "scratch_file.h"

InputFile::InputFile(FileDescriptor fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {
    struct stat info;
    if (fstat(fd_.get(), &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
        const off_t start = lseek(fd_.get(), 0, SEEK_CUR);
        seekable_ = S_ISREG(info.st_mode) && start >= 0;
        if (seekable_ && info.st_size > start) sizeHint_ = uint64_t(info.st_size - start);
        if (S_ISREG(info.st_mode)) metadata_ = info;
    }
}

// Out of line, where ScratchFile is complete.
InputFile::InputFile(InputFile&&) noexcept = default;
InputFile::~InputFile() = default;

// Opened without waiting: a named pipe with no writer yet would hold open()
// until one comes, beyond the reach of a cancel. The first Read waits for
// the writer instead.
InputFile InputFile::Open(const std::string& path) {
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) throw FileError(OpenError(path, std::strerror(errno)));
    struct stat info;
    if (fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) throw FileError(OpenError(path, std::strerror(EISDIR)));
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return InputFile(std::move(fd), path);
}

InputFile InputFile::OpenIn(const Folder& folder, const std::string& name, const std::string& shown) {
    FileDescriptor fd(openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) throw FileError(OpenError(shown, std::strerror(errno)));
    struct stat info;
    if (fstat(fd.get(), &info) != 0) throw FileError(OpenError(shown, std::strerror(errno)));
    if (!S_ISREG(info.st_mode)) throw FileError(OpenError(shown, "Not a regular file"));
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return InputFile(std::move(fd), shown);
}

InputFile InputFile::StandardInput() { return InputFile(FileDescriptor::Borrow(STDIN_FILENO), "-"); }

size_t InputFile::Read(uint8_t* data, size_t size) {
    if (fromCopy_) {
        const size_t got = copy_->ReadAt(copyPos_, data, size_t(std::min<uint64_t>(size, copyEnd_ - copyPos_)));
        copyPos_ += got;
        return got;
    }
    // What one read gives: a pipe's bytes go on as they come. A pipe is
    // waited on first, for its bytes, its end, or a cancel; a named pipe
    // opened before its writer reads as ended until the writer comes, where
    // poll() waits for the writer.
    if (!seekable_) WaitForBytes();
    const size_t done = ReadSome(fd_.get(), data, size);
    if (copy_ != nullptr) {
        copy_->WriteAt(copyEnd_, data, done);
        copyEnd_ += done;
    }
    return done;
}

void InputFile::WaitForBytes() const {
    const int wake = cancel_ != nullptr ? cancel_->WakeDescriptor() : -1;
    pollfd waits[2] = {{fd_.get(), POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        if (cancel_ != nullptr && cancel_->Requested()) throw ActionCancelled();
        const int ready = poll(waits, wake >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;  // the read says what is wrong
        if (wake >= 0 && waits[1].revents != 0) throw ActionCancelled();
        if (waits[0].revents != 0) return;
    }
}

void InputFile::KeepCopy() {
    if (seekable_) {
        startOffset_ = uint64_t(lseek(fd_.get(), 0, SEEK_CUR));
        return;
    }
    if (copy_ == nullptr) copy_ = std::make_unique<ScratchFile>();
}

void InputFile::Rewind() {
    if (copy_ != nullptr) {
        fromCopy_ = true;
        copyPos_ = 0;
    } else if (!seekable_ || lseek(fd_.get(), off_t(startOffset_), SEEK_SET) < 0) {
        throw ReadError(seekable_ ? errno : ESPIPE);
    }
}
