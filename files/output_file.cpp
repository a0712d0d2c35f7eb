// Writing an output in its mode, holding what may still be overwritten, and
// committing it.
#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include <filesystem>

#include "file_messages.h"
#include "input_file.h"
#include "scratch_file.h"

OutputFile::OutputFile(Mode mode, FileDescriptor fd, std::string target, Replace replace, TemporaryFile temporary)
    : mode_(mode), target_(std::move(target)), replace_(replace), temporary_(std::move(temporary)),
      fd_(std::move(fd)) {}

// Out of line, where ScratchFile is complete.
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

namespace {

// What the name of an output holds now, and what that asks of the output.
struct Existing {
    bool exists = false;
    bool link = false;
    struct stat info {};
};

// Throws where the existing file must not be replaced by this output; returns
// whether it is a device or pipe, written directly.
bool CheckExisting(const Existing& existing, const std::string& shown, const InputFile& input, Replace replace) {
    if (!existing.exists) return false;
    const struct stat& info = existing.info;
    if (info.st_dev == input.Device() && info.st_ino == input.Inode())
        throw FileError(CreateError(shown, "It is the input file"));
    if (S_ISDIR(info.st_mode)) throw FileError(CreateError(shown, std::strerror(EISDIR)));
    const bool direct = !S_ISREG(info.st_mode) && !existing.link;
    // A block device holds a file system's worth of data: only with -f.
    if ((direct && S_ISBLK(info.st_mode) && replace == Replace::Never) ||
        (!direct && replace == Replace::Never))
        throw FileError(CreateError(shown, std::strerror(EEXIST)));
    return direct;
}

// The regular file an output replaces, whose mode and owner it keeps.
const struct stat* Replaced(const Existing& existing) {
    return existing.exists && !existing.link ? &existing.info : nullptr;
}

}  // namespace

// Following links, stat() reaches the file that writing through `path`
// would; only a regular file or a missing one is replaced, through the
// temporary file beside the end of the link chain. Not following them,
// lstat() sees a link as the file to replace, beside itself. A device or a
// pipe holds no file to lose, and renaming over it would replace the device
// node itself: it is written directly, by the path as given, which also
// reaches /dev/stdout and /dev/fd/N.
OutputFile OutputFile::Create(const std::string& path, const InputFile& input, Replace replace, Links links) {
    if (path.empty()) throw FileError(CreateError(path, std::strerror(ENOENT)));
    Existing existing;
    const bool follow = links == Links::Follow;
    existing.exists = (follow ? stat(path.c_str(), &existing.info) : lstat(path.c_str(), &existing.info)) == 0;
    if (!existing.exists && errno == ELOOP) throw FileError(CreateError(path, std::strerror(ELOOP)));
    existing.link = existing.exists && S_ISLNK(existing.info.st_mode);
    if (CheckExisting(existing, path, input, replace)) {
        FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd.valid()) throw FileError(CreateError(path, std::strerror(errno)));
        return OutputFile(Mode::Direct, std::move(fd), path, replace);
    }
    const std::filesystem::path target(follow ? ResolveTarget(path) : path);
    const std::string folderPath = target.parent_path().string();
    FileDescriptor folder(open(folderPath.empty() ? "." : folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) throw FileError(CreateError(path, std::strerror(errno)));
    return Beside(Folder::Adopt(std::move(folder), folderPath), target.filename().string(), path, Replaced(existing),
                  replace);
}

OutputFile OutputFile::CreateIn(const Folder& folder, const std::string& name, const InputFile& input,
                                Replace replace) {
    const std::string shown = folder.PathOf(name);
    Existing existing;
    existing.exists = fstatat(folder.fd(), name.c_str(), &existing.info, AT_SYMLINK_NOFOLLOW) == 0;
    existing.link = existing.exists && S_ISLNK(existing.info.st_mode);
    if (CheckExisting(existing, shown, input, replace)) {
        FileDescriptor fd(openat(folder.fd(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid()) throw FileError(CreateError(shown, std::strerror(errno)));
        return OutputFile(Mode::Direct, std::move(fd), shown, replace);
    }
    return Beside(folder, name, shown, Replaced(existing), replace);
}

// A replaced file keeps its permissions and, where allowed, its owner.
OutputFile OutputFile::Beside(const Folder& folder, const std::string& name, const std::string& shown,
                              const struct stat* replaced, Replace replace) {
    TemporaryFile temporary = TemporaryFile::CreateIn(folder, name);
    if (!temporary.valid()) throw FileError(CreateError(shown, std::strerror(errno)));
    if (replaced != nullptr) TakeModeAndOwner(temporary.fd(), *replaced);
    OutputFile output(Mode::Beside, FileDescriptor(), folder.PathOf(name), replace, std::move(temporary));
    output.replacesFile_ = replaced != nullptr;
    return output;
}

void SyncFolderOf(const std::string& path) {
    try {
        Folder::Open(path.empty() ? "." : path).Sync();
    } catch (const FileError&) {
        // Best effort: the files are in place already.
    }
}

OutputFile OutputFile::StandardOutput() {
    return OutputFile(Mode::StandardOutput, FileDescriptor::Borrow(STDOUT_FILENO), std::string(), Replace::Always);
}

void OutputFile::CheckNotInput(const InputFile& input) const {
    if (Written() || !fd_.valid() || !input.Metadata()) return;
    struct stat info;
    if (fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == input.Device() &&
        info.st_ino == input.Inode())
        throw FileError(target_.empty() ? std::string("Standard output is the input file")
                                        : CreateError(target_, "It is the input file"));
}

void OutputFile::CheckOpen() const {
    if (mode_ == Mode::Committed) throw std::logic_error("OutputFile: written after Commit");
}

// Into a file, bytes go straight to it. Written directly, bytes that are
// settled go out unless an earlier one still waits; the rest wait in the
// spill until Settle lets them out.
void OutputFile::Write(const uint8_t* data, size_t size) {
    CheckOpen();
    if (Written()) {
        WriteAll(fd(), data, size);
        written_ += size;
        return;
    }
    if (!holdAll_ && forwarded_ == written_ && settled_ > written_) {
        const size_t now = size_t(std::min<uint64_t>(size, settled_ - written_));
        WriteAll(fd(), data, now);
        written_ += now;
        forwarded_ = written_;
        data += now;
        size -= now;
    }
    if (size == 0) return;
    if (spill_ == nullptr) spill_ = std::make_unique<ScratchFile>();
    if (forwarded_ == written_) spillBase_ = written_;
    spill_->WriteAt(written_ - spillBase_, data, size);
    written_ += size;
}

void OutputFile::Overwrite(uint64_t offset, const uint8_t* data, size_t size) {
    CheckOpen();
    if (Written()) {
        WriteAllAt(fd(), offset, data, size);
        return;
    }
    if (offset < forwarded_ || spill_ == nullptr)
        throw std::logic_error("OutputFile: overwrite of bytes already written out");
    spill_->WriteAt(offset - spillBase_, data, size);
}

void OutputFile::Settle(uint64_t end) {
    settled_ = std::max(settled_, end);
    if ((mode_ == Mode::Direct || mode_ == Mode::StandardOutput) && !holdAll_) Forward(std::min(settled_, written_));
}

// Lets the spilled bytes below `end` out.
void OutputFile::Forward(uint64_t end) {
    if (forwarded_ >= end) return;
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(kCopyPiece, end - forwarded_)));
    while (forwarded_ < end) {
        const size_t want = size_t(std::min<uint64_t>(piece.size(), end - forwarded_));
        const size_t got = spill_->ReadAt(forwarded_ - spillBase_, piece.data(), want);
        if (got != want) throw ReadError(EIO);
        WriteAll(fd(), piece.data(), got);
        forwarded_ += got;
    }
    if (forwarded_ == written_) {
        spill_->Clear();
        spillBase_ = forwarded_;
    }
}

// Mode first, then owner: a successful chown clears the set-user and
// set-group bits, which are then only set again for the same owner.
void OutputFile::TakeMetadataOf(const InputFile& input) {
    if (!Written() || !input.Metadata()) return;
    const struct stat& info = *input.Metadata();
    metadata_ = info;
    auto warn = [this](const char* what, int error) {
        warnings_.push_back(std::string("Cannot set the ") + what + " of \"" + FullPath(target_) + "\". " +
                            std::strerror(error));
        metadataKept_ = false;
    };
    const bool modeSet = fchmod(fd(), info.st_mode & 0777) == 0;
    if (!modeSet) warn("permissions", errno);
    if (fchown(fd(), info.st_uid, info.st_gid) == 0) {
        if (modeSet && fchmod(fd(), info.st_mode & 07777) != 0) warn("permissions", errno);
    } else if (geteuid() == 0) {
        warn("owner", errno);
    }
}

size_t OutputFile::ReadBack(uint64_t offset, uint8_t* data, size_t size) {
    CheckOpen();
    if (offset >= written_) return 0;
    size = size_t(std::min<uint64_t>(size, written_ - offset));
    if (Written()) return ReadAllAt(fd(), offset, data, size);
    if (offset < forwarded_) throw std::logic_error("OutputFile: read back of bytes already written out");
    return spill_->ReadAt(offset - spillBase_, data, size);
}

void OutputFile::Restart() {
    CheckOpen();
    if (Written()) {
        if (ftruncate(fd(), 0) != 0 || lseek(fd(), 0, SEEK_SET) != 0) throw WriteError();
    } else {
        if (forwarded_ != 0) throw std::logic_error("OutputFile: restart after bytes went out");
        if (spill_ != nullptr) spill_->Clear();
    }
    written_ = 0;
    settled_ = 0;
}

void OutputFile::Commit() {
    switch (mode_) {
    case Mode::Committed:
        return;
    case Mode::StandardOutput:
        if (written_ > forwarded_) Forward(written_);
        return;
    case Mode::Direct:
        if (written_ > forwarded_) Forward(written_);
        mode_ = Mode::Committed;
        fd_.Close();
        return;
    case Mode::Beside:
        if (metadata_) {
            // Times last, as every write before sets the modification time.
            const struct timespec times[2] = {metadata_->st_atim, metadata_->st_mtim};
            if (futimens(fd(), times) != 0) {
                warnings_.push_back("Cannot set the times of \"" + FullPath(target_) + "\". " + std::strerror(errno));
                metadataKept_ = false;
            }
            metadata_.reset();  // a Commit that fails later and is tried again sets them once
        }
        const bool durable = durability_ == Durability::Always || replacesFile_;
        if (std::string warning = temporary_.PutInPlace(replace_, durable); !warning.empty())
            warnings_.push_back(std::move(warning));
        mode_ = Mode::Committed;
        return;
    }
}
