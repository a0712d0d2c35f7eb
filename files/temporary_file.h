// The new file beside a target that an output is written to, and putting it
// in place of the target once it is complete: a failure at any point leaves
// neither a partial file nor a damaged old one.
#pragma once

#include <string>

#include "descriptor.h"

enum class Replace { Always, Never };

// The file that writing to `path` should replace: the target of a symbolic
// link, so that the link itself survives. A link whose target does not exist
// yet is followed too: its target is the file to create.
std::string ResolveTarget(const std::string& path);

// A new, empty file in the folder of its target, named after it
// (".NAME.N.tmp"), entered in the table of files in flight. It is removed
// when the handle goes, unless PutInPlace succeeded.
class TemporaryFile {
public:
    TemporaryFile() = default;
    // Creates it beside `target`; sets errno and returns an empty handle
    // when the folder cannot take it.
    static TemporaryFile CreateBeside(const std::string& target);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    ~TemporaryFile() { Remove(); }

    bool valid() const { return file_.valid(); }
    int fd() const { return file_.get(); }

    // Syncs and closes the file and puts it in place of `target`: by rename
    // with Replace::Always, and with Replace::Never by link, which refuses a
    // name that exists by now atomically. Throws FileError "Cannot create
    // file" for the target, or WriteError for the sync and close.
    void PutInPlace(const std::string& target, Replace replace);

private:
    void Remove() noexcept;

    FileDescriptor file_;
    std::string path_;  // empty once in place
    int inFlightSlot_ = -1;
};

// Makes a rename in the folder of `path` durable; best effort.
void SyncFolderOf(const std::string& path);
