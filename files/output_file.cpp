// Writing an output in its mode, holding what may still be overwritten, and
// committing it.
#include "output_file.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "file_messages.h"
#include "input_file.h"
#include "scratch_file.h"

OutputFile::OutputFile(Mode mode, FileHandle fd, std::string target, Replace replace, TemporaryFile temporary)
    : mode_(mode), target_(std::move(target)), replace_(replace), temporary_(std::move(temporary)),
      fd_(std::move(fd)) {}

// Out of line, where ScratchFile is complete.
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

namespace {

// What the name of an output holds now, if anything.
struct Existing {
    std::optional<FileStatus> status;
    bool link() const { return status && status->kind == FileKind::Link; }
};

// Throws where the existing file must not be replaced by this output; returns
// whether it is a device or pipe, written directly.
bool CheckExisting(const Existing& existing, const std::string& shown, const InputFile& input, Replace replace) {
    if (!existing.status) return false;
    const FileStatus& status = *existing.status;
    if (status.identity == input.Identity()) throw FileError(CreateError(shown, "It is the input file"));
    if (status.kind == FileKind::Folder) throw FileError(CreateError(shown, ReasonText(KnownReason::IsFolder)));
    const bool direct = status.kind != FileKind::Regular && !existing.link();
    // A block device holds a file system's worth of data: only with -f.
    if ((direct && status.kind == FileKind::BlockDevice && replace == Replace::Never) ||
        (!direct && replace == Replace::Never))
        throw FileError(CreateError(shown, ReasonText(KnownReason::Exists)));
    return direct;
}

// The regular file an output replaces, whose mode and owner it keeps.
const FileStatus* Replaced(const Existing& existing) {
    return existing.status && !existing.link() ? &*existing.status : nullptr;
}

}  // namespace

// Following links, the status is of the file that writing through `path`
// would reach; only a regular file or a missing one is replaced, through the
// temporary file beside the end of the link chain. Not following them, a
// link is the file to replace, beside itself. A device or a pipe holds no
// file to lose, and renaming over it would replace the device node itself:
// it is written directly, by the path as given, which also reaches
// /dev/stdout and /dev/fd/N (and NUL and CON on Windows).
OutputFile OutputFile::Create(const std::string& path, const InputFile& input, Replace replace, Links links) {
    if (path.empty()) throw FileError(CreateError(path, ReasonText(KnownReason::NotFound)));
    if (links == Links::Replace) {
        // A name the program made is a name in its folder, as CreateIn has
        // it: on Windows too, where "nul" given alone would reach the device
        // and a batch's output would go there while its input is removed.
        const std::filesystem::path target = PathFromUtf8(path);
        std::optional<Folder> folder = Folder::TryOpen(Utf8FromPath(target.parent_path()));
        if (!folder) throw FileError(CreateError(path, SystemReason(LastSystemError())));
        return CreateIn(std::move(*folder), Utf8FromPath(target.filename()), input, replace);
    }
    Existing existing{StatusOfPath(path, true)};
    // A loop of links reaches no file to write.
    if (!existing.status && LastSystemError() == KnownError(KnownReason::LinkLoop))
        throw FileError(CreateError(path, ReasonText(KnownReason::LinkLoop)));
    if (CheckExisting(existing, path, input, replace)) {
        FileHandle fd(OpenToWrite(path));
        if (!fd.valid()) throw FileError(CreateError(path, SystemReason(LastSystemError())));
        return OutputFile(Mode::Direct, std::move(fd), path, replace);
    }
    const std::filesystem::path target = PathFromUtf8(ResolveTarget(path));
    const std::string folderPath = Utf8FromPath(target.parent_path());
    std::optional<Folder> folder = Folder::TryOpen(folderPath);
    if (!folder) throw FileError(CreateError(path, SystemReason(LastSystemError())));
    return Beside(std::make_shared<const Folder>(std::move(*folder)), Utf8FromPath(target.filename()), path,
                  Replaced(existing), replace);
}

OutputFile OutputFile::CreateIn(Folder folder, const std::string& name, const InputFile& input, Replace replace) {
    return CreateIn(std::make_shared<const Folder>(std::move(folder)), name, input, replace);
}

OutputFile OutputFile::CreateIn(std::shared_ptr<const Folder> folder, const std::string& name, const InputFile& input,
                                Replace replace) {
    const std::string shown = folder->PathOf(name);
    const Existing existing{folder->StatusOf(name)};
    if (CheckExisting(existing, shown, input, replace)) {
        FileHandle fd(folder->OpenToWrite(name));
        if (!fd.valid()) throw FileError(CreateError(shown, SystemReason(LastSystemError())));
        return OutputFile(Mode::Direct, std::move(fd), shown, replace);
    }
    return Beside(std::move(folder), name, shown, Replaced(existing), replace);
}

// A replaced file keeps its permissions and, where allowed, its owner.
OutputFile OutputFile::Beside(std::shared_ptr<const Folder> folder, const std::string& name, const std::string& shown,
                              const FileStatus* replaced, Replace replace) {
    std::string target = folder->PathOf(name);
    TemporaryFile temporary = TemporaryFile::CreateIn(std::move(folder), name);
    if (!temporary.valid()) throw FileError(CreateError(shown, SystemReason(LastSystemError())));
    if (replaced != nullptr) TakeModeAndOwner(temporary.native(), *replaced);
    OutputFile output(Mode::Beside, FileHandle(), std::move(target), replace, std::move(temporary));
    output.replacesFile_ = replaced != nullptr;
    return output;
}

OutputFile OutputFile::StandardOutput() {
    return OutputFile(Mode::StandardOutput, FileHandle::Borrow(StandardHandle(StandardStream::Output)),
                      std::string(), Replace::Always);
}

void OutputFile::CheckNotInput(const InputFile& input) const {
    if (Written() || !fd_.valid() || !input.Metadata()) return;
    const std::optional<FileStatus> status = ::StatusOf(fd_.get());
    if (status && status->kind == FileKind::Regular && status->identity == input.Identity())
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
        WriteAll(file(), data, size);
        written_ += size;
        return;
    }
    if (!holdAll_ && forwarded_ == written_ && settled_ > written_) {
        const size_t now = size_t(std::min<uint64_t>(size, settled_ - written_));
        WriteAll(file(), data, now);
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
        WriteAllAt(file(), offset, data, size);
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
        WriteAll(file(), piece.data(), got);
        forwarded_ += got;
    }
    if (forwarded_ == written_) {
        spill_->Clear();
        spillBase_ = forwarded_;
    }
}

void OutputFile::TakeMetadataOf(const InputFile& input) {
    if (!Written() || !input.Metadata()) return;
    metadata_ = *input.Metadata();
    for (const MetadataFailure& failure : TakeOwnership(file(), *metadata_)) {
        warnings_.push_back(std::string("Cannot set the ") + failure.what + " of \"" + FullPath(target_) + "\". " +
                            SystemReason(failure.error));
        metadataKept_ = false;
    }
}

size_t OutputFile::ReadBack(uint64_t offset, uint8_t* data, size_t size) {
    CheckOpen();
    if (offset >= written_) return 0;
    size = size_t(std::min<uint64_t>(size, written_ - offset));
    if (Written()) return ReadAllAt(file(), offset, data, size);
    if (offset < forwarded_) throw std::logic_error("OutputFile: read back of bytes already written out");
    return spill_->ReadAt(offset - spillBase_, data, size);
}

void OutputFile::Restart() {
    CheckOpen();
    if (Written()) {
        if (!Empty(file())) throw WriteError();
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
            if (const int error = TakeTimes(file(), *metadata_); error != 0) {
                warnings_.push_back("Cannot set the times of \"" + FullPath(target_) + "\". " + SystemReason(error));
                metadataKept_ = false;
            }
            metadata_.reset();  // a Commit that fails later and is tried again sets them once
        }
        const Sync sync = durability_ == Durability::Always ? Sync::ContentsAndName
                          : replacesFile_                   ? Sync::Contents
                                                            : Sync::Nothing;
        if (std::string warning = temporary_.PutInPlace(replace_, sync); !warning.empty())
            warnings_.push_back(std::move(warning));
        mode_ = Mode::Committed;
        return;
    }
}
