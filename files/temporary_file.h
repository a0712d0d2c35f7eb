// The new file beside a target that an output is written to, and putting it
// in place of the target once it is complete: a failure at any point leaves
// neither a partial file nor a damaged old one.
#pragma once

#include <memory>
#include <string>

#include "file_handle.h"
#include "folder.h"

enum class Replace { Always, Never };

// How much of a file put in place lasts through a crash once PutInPlace
// returns. Nothing: a crash may lose the new file, never an old one it did
// not replace. Contents: its bytes are on disk before it takes the name, so
// that the name holds a whole file, old or new; the caller syncs the folder
// when it suits, for the new name to last. ContentsAndName: the folder is
// synced too.
enum class Sync { Nothing, Contents, ContentsAndName };

// The file that writing to `path` should replace: the target of a symbolic
// link, so that the link itself survives. A link whose target does not exist
// yet is followed too: its target is the file to create.
std::string ResolveTarget(const std::string& path);

// A new, empty file in the folder of its target. Where the file system can,
// it has no name until it is put in place (O_TMPFILE), so that nothing is
// left behind whatever ends the process; elsewhere it is ".NAME.N.tmp",
// entered in the table of files in flight that a signal removes. Either way
// it is gone when the handle goes, unless PutInPlace succeeded.
class TemporaryFile {
public:
    TemporaryFile() = default;
    // Creates it in `folder`, for the target `name` there, holding the
    // folder (which many files may share); sets the system's error and
    // returns an empty handle when the folder cannot take it.
    static TemporaryFile CreateIn(std::shared_ptr<const Folder> folder, const std::string& name);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    ~TemporaryFile() { Remove(); }

    bool valid() const { return file_.valid(); }
    NativeFile native() const { return file_.get(); }
    // The folder of the target; null for an empty handle.
    const std::shared_ptr<const Folder>& folder() const { return folder_; }

    // Syncs and closes the file and puts it in place of its target: by rename
    // with Replace::Always; with Replace::Never by a way that refuses a name
    // that exists by now atomically: a hard link, or where the file system
    // has none, a rename that does not replace, or the name taken first by
    // an exclusive create. Throws FileError "Cannot create file" for the
    // target, or WriteError for the sync and close. Returns a warning, or an
    // empty text: the output is in place, but a temporary name could not
    // be removed. `sync` says what a crash after the call finds.
    std::string PutInPlace(Replace replace, Sync sync = Sync::ContentsAndName);

private:
    bool Named() const { return !name_.empty(); }
    // Holds `folder` for the target `name` there.
    void Aim(std::shared_ptr<const Folder> folder, const std::string& name);
    // A fresh ".NAME.N.tmp" beside the target, entered in the table.
    bool CreateNamed();
    // Links the unnamed file `fd` at `name` in the folder; returns 0 or the
    // error.
    int LinkUnnamed(int fd, const std::string& name) const;
    // Gives the unnamed file `fd` that cannot be linked a name: a named copy,
    // closed.
    void CopyToNamed(int fd);
    void CommitNamed(Replace replace, Sync sync, std::string& warning);
    // Enters `name` of the folder in the table; forgets the slot before.
    void Register(const std::string& name);
    void Remove() noexcept;

    std::shared_ptr<const Folder> folder_;
    std::string target_;  // the name in the folder it takes
    FileHandle file_;
    std::string name_;  // its name in the folder, while it has one of its own
    int inFlightSlot_ = -1;
};

// Whether `name` (a file name, without folder) is one a TemporaryFile gives:
// ".NAME.N.tmp", left only by a process that was killed outright.
bool IsTemporaryName(const std::string& name);

