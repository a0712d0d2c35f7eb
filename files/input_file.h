// An action's input: a file, a device, a pipe or standard input, read in
// pieces to its end, and read again from its start where an action must.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "file_handle.h"
#include "folder.h"

class CancelSignal;
class ScratchFile;

class InputFile {
public:
    // Throws FileError "Cannot open file "<full path>". <reason>".
    static InputFile Open(const std::string& path);
    // The regular file `name` in `folder`, never through a link, nor a pipe
    // or device put there after the listing (they are refused without
    // waiting on them); `shown` names it in messages.
    static InputFile OpenIn(const Folder& folder, const std::string& name, const std::string& shown);
    static InputFile StandardInput();

    InputFile(InputFile&&) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    ~InputFile();

    // Reads up to `size` bytes: what the file has ready, as one read
    // gives it; 0 once the end is reached. Throws FileError "Stream read
    // error". A file is read to its end whatever size it reports (files
    // under /proc report none).
    size_t Read(uint8_t* data, size_t size);

    // The size the file reports, 0 when it reports none: for progress only.
    uint64_t SizeHint() const { return sizeHint_; }

    // Lets a wait for a pipe's bytes end as soon as `cancel` is requested,
    // with ActionCancelled; null for none.
    void WatchCancel(const CancelSignal* cancel) { cancel_ = cancel; }

    // Makes Rewind possible: a pipe keeps a copy of what is read from now on
    // in a scratch file; a regular file can simply be read again.
    void KeepCopy();
    // Reads again from the start (after KeepCopy, before the first Read).
    void Rewind();

    // The file's identity, to tell whether an output names the same file.
    const FileIdentity& Identity() const { return identity_; }
    // Mode, owner and times, of a regular file only.
    const std::optional<FileStatus>& Metadata() const { return metadata_; }

private:
    // `status` is the system's word on `fd`, if it had one; `start` the
    // position reading begins at, where the file has one.
    InputFile(FileHandle fd, std::string path, const std::optional<FileStatus>& status,
              std::optional<uint64_t> start);

    FileHandle fd_;
    std::string path_;
    bool seekable_ = false;
    uint64_t sizeHint_ = 0;
    uint64_t startOffset_ = 0;  // where Rewind goes back to
    FileIdentity identity_;
    std::unique_ptr<ScratchFile> copy_;  // what a pipe gave, after KeepCopy
    uint64_t copyEnd_ = 0;
    bool fromCopy_ = false;  // reading the copy, after Rewind
    uint64_t copyPos_ = 0;
    std::optional<FileStatus> metadata_;
    const CancelSignal* cancel_ = nullptr;
};
