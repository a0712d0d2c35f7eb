// What every platform's folders share: their messages and their paths.
#include "folder.h"

#include <filesystem>
#include <system_error>

#include "file_messages.h"

std::string FolderError(const std::string& path, const std::string& reason) {
    return "Cannot open folder \"" + FullPath(path) + "\". " + reason;
}

void MakeFolders(const std::string& path) {
    std::error_code ignored;
    // Errors are dropped: a folder still missing shows when it is opened.
    std::filesystem::create_directories(PathFromUtf8(path), ignored);
}

Folder Folder::Open(const std::string& path) {
    std::optional<Folder> folder = TryOpen(path);
    // TryOpen leaves the system error set, so it is read here before any other call.
    if (!folder) throw FileError(FolderError(path, SystemReason(LastSystemError())));
    return std::move(*folder);
}

std::string Folder::PathOf(const std::string& name) const {
    // The current folder adds no prefix: a message shows "a.txt", not "./a.txt".
    if (path_.empty() || path_ == ".") return name;
    const char last = path_.back();
    // A trailing separator is not doubled: with '/' as separator, "out/" and "out" both give
    // "out/a".
    return last == '/' || last == kPathSeparator ? path_ + name : path_ + kPathSeparator + name;
}
