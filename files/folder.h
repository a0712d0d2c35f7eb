// A folder held by its descriptor, and what lies in it reached one name at
// a time, never through a symbolic link: so that a tree deeper than
// PATH_MAX walks as any other, and a name swapped for a link after the
// listing reaches nothing outside the tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_handle.h"
#include "platform.h"

class Folder {
public:
    // The folder at `path` as the user named it, links and all. Throws
    // FileError "Cannot open folder "<full path>". <reason>".
    static Folder Open(const std::string& path);
    // The same, empty with the error set where it cannot be opened.
    static std::optional<Folder> TryOpen(const std::string& path);

    // The folder `name` in this one, never through a link; with `create`,
    // made first where it is missing. Throws FileError as Open does.
    Folder Child(const std::string& name, bool create = false) const;

    enum class Type { File, Folder, Link, Other };
    struct Entry {
        std::string name;
        Type type;
        int error = 0;  // why its type could not be read, then Other
        uint64_t size = 0;  // of a file, as listed
    };
    // The entries, without "." and "..", in name order. Throws FileError as
    // Open does.
    std::vector<Entry> List() const;

    // What lies at `name`, never through a link; empty with the error set.
    std::optional<FileStatus> StatusOf(const std::string& name) const;
    // Removes the file `name`; false with the error set.
    bool Remove(const std::string& name) const;
    // Opens the file `name` to read it, never through a link, without
    // waiting on a pipe put there; NoFile() with the error set.
    NativeFile OpenToRead(const std::string& name) const;
    // Opens the existing device or pipe `name` to write to it, never
    // through a link; NoFile() with the error set.
    NativeFile OpenToWrite(const std::string& name) const;

    // The system's handle on the folder, for the platform's own files.
    NativeFile native() const { return fd_.get(); }
    // The folder's path as messages show it; may be longer than PATH_MAX.
    const std::string& path() const { return path_; }
    // The path of `name` in this folder, as messages show it.
    std::string PathOf(const std::string& name) const;

    // Makes the renames in this folder durable; best effort.
    void Sync() const;

    // Another handle on the same folder.
    Folder Copy() const;

private:
    Folder(FileHandle fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

    FileHandle fd_;
    std::string path_;
};

// Makes the folder at `path` and those above it where missing. Best effort:
// a folder that cannot be made shows when it is opened.
void MakeFolders(const std::string& path);

// The error for a folder that cannot be opened.
std::string FolderError(const std::string& path, const std::string& reason);
