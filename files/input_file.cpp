// Reading an input to its end, and again from its start.
#include "input_file.h"

#include <algorithm>

#include "cancel_signal.h"
#include "file_messages.h"
#include "scratch_file.h"

InputFile::InputFile(FileHandle fd, std::string path, const std::optional<FileStatus>& status,
                     std::optional<uint64_t> start)
    : fd_(std::move(fd)), path_(std::move(path)) {
    if (!status) return;
    identity_ = status->identity;
    seekable_ = status->kind == FileKind::Regular && start.has_value();
    if (seekable_ && status->size > *start) sizeHint_ = status->size - *start;
    if (status->kind == FileKind::Regular) metadata_ = status;
}

// Out of line, where ScratchFile is complete.
InputFile::InputFile(InputFile&&) noexcept = default;
InputFile::~InputFile() = default;

InputFile InputFile::Open(const std::string& path) {
    FileHandle fd(OpenToRead(path));
    if (!fd.valid()) throw FileError(OpenError(path, SystemReason(LastSystemError())));
    const std::optional<FileStatus> status = ::StatusOf(fd.get());
    if (status && status->kind == FileKind::Folder) throw FileError(OpenError(path, ReasonText(KnownReason::IsFolder)));
    // Opened here, a file is read from its start.
    return InputFile(std::move(fd), path, status, uint64_t(0));
}

InputFile InputFile::OpenIn(const Folder& folder, const std::string& name, const std::string& shown) {
    FileHandle fd(folder.OpenToRead(name));
    if (!fd.valid()) throw FileError(OpenError(shown, SystemReason(LastSystemError())));
    const std::optional<FileStatus> status = ::StatusOf(fd.get());
    if (!status) throw FileError(OpenError(shown, SystemReason(LastSystemError())));
    if (status->kind != FileKind::Regular) throw FileError(OpenError(shown, "Not a regular file"));
    return InputFile(std::move(fd), shown, status, uint64_t(0));
}

InputFile InputFile::StandardInput() {
    // Standard input may be a file whose reading began before the program.
    FileHandle fd = FileHandle::Borrow(StandardHandle(StandardStream::Input));
    const std::optional<FileStatus> status = ::StatusOf(fd.get());
    const std::optional<uint64_t> start = status ? PositionOf(fd.get()) : std::nullopt;
    return InputFile(std::move(fd), "-", status, start);
}

size_t InputFile::Read(uint8_t* data, size_t size) {
    if (fromCopy_) {
        const size_t got = copy_->ReadAt(copyPos_, data, size_t(std::min<uint64_t>(size, copyEnd_ - copyPos_)));
        copyPos_ += got;
        return got;
    }
    // What one read gives: a pipe's bytes go on as they come. A pipe is
    // waited on first, for its bytes, its end, or a cancel.
    if (!seekable_) WaitForBytes(fd_.get(), cancel_);
    const size_t done = ReadSome(fd_.get(), data, size);
    if (copy_ != nullptr) {
        copy_->WriteAt(copyEnd_, data, done);
        copyEnd_ += done;
    }
    return done;
}

void InputFile::KeepCopy() {
    if (seekable_) {
        startOffset_ = PositionOf(fd_.get()).value_or(0);
        return;
    }
    if (copy_ == nullptr) copy_ = std::make_unique<ScratchFile>();
}

void InputFile::Rewind() {
    if (copy_ != nullptr) {
        fromCopy_ = true;
        copyPos_ = 0;
    } else if (!seekable_ || !SeekTo(fd_.get(), startOffset_)) {
        throw ReadError(seekable_ ? LastSystemError() : KnownError(KnownReason::Unsupported));
    }
}
