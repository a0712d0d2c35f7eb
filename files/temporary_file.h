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

// A new, empty file in the folder of its target. Where the file system can,
// it has no name until it is put in place (O_TMPFILE), so that nothing is
// left behind whatever ends the process; elsewhere it is ".NAME.N.tmp",
// entered in the table of files in flight that a signal removes. Either way
// it is gone when the handle goes, unless PutInPlace succeeded.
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
    // with Replace::Always; with Replace::Never by a way that refuses a name
    // that exists by now atomically: a hard link, or where the file system
    // has none, a rename that does not replace, or the name taken first by
    // an exclusive create. Throws FileError "Cannot create file" for the
    // target, or WriteError for the sync and close. Returns a warning, or an
    // empty text: the output is in place, but a temporary name could not
    // be removed.
    std::string PutInPlace(const std::string& target, Replace replace);

private:
    bool Named() const { return !path_.empty(); }
    // A fresh ".NAME.N.tmp" beside target_, entered in the table.
    bool CreateNamed();
    // Links the unnamed file at `name`; returns 0 or the error.
    int LinkUnnamed(const std::string& name) const;
    // Gives an unnamed file that cannot be linked a name: a named copy.
    void CopyToNamed();
    void CommitNamed(const std::string& target, Replace replace, std::string& warning);
    void Remove() noexcept;

    FileDescriptor file_;
    std::string target_;  // whose folder the file is in, and whose name it takes
    std::string path_;    // its name, while it has one of its own
    int inFlightSlot_ = -1;
};

// Whether `name` (a file name, without folder) is one a TemporaryFile gives:
// ".NAME.N.tmp", left only by a process that was killed outright.
bool IsTemporaryName(const std::string& name);

// Makes a rename in the folder of `path` durable; best effort.
void SyncFolderOf(const std::string& path);
