// Folders on Windows: held open by a handle that does not share deletion, so
// that neither the folder nor one above it can be renamed or swapped for a
// junction while the program works in it; what lies in it is reached by
// its path below the folder's, never through a link.
#include <algorithm>
#include <windows.h>

#include "file_messages.h"
#include "folder.h"
#include "wide.h"

namespace {

HANDLE OpenFolderHandle(const std::string& path, bool followLinks) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(WideFilePath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
}

// Whether the open `folder` is a folder of its own, not a link to one;
// sets the error where it is not.
bool IsPlainFolder(HANDLE folder) {
    const std::optional<FileStatus> status = StatusOfHandle(folder);
    if (status && status->kind == FileKind::Folder) return true;
    SetLastError(status ? ERROR_DIRECTORY : GetLastError());
    return false;
}

}  // namespace

std::optional<Folder> Folder::TryOpen(const std::string& path) {
    FileHandle folder(OpenFolderHandle(path.empty() ? "." : path, true));
    if (!folder.valid()) return std::nullopt;
    if (!IsPlainFolder(folder.get())) return std::nullopt;
    return Folder(std::move(folder), path);
}

Folder Folder::Child(const std::string& name, bool create) const {
    const std::string path = PathOf(name);
    if (create && !CreateDirectoryW(WideFilePath(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        throw FileError(FolderError(path, SystemReason(LastSystemError())));
    FileHandle folder(OpenFolderHandle(path, false));
    if (!folder.valid() || !IsPlainFolder(folder.get()))
        throw FileError(FolderError(path, SystemReason(LastSystemError())));
    return Folder(std::move(folder), path);
}

std::vector<Folder::Entry> Folder::List() const {
    std::wstring pattern = WideFilePath(path_);
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE listing =
        FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (listing == INVALID_HANDLE_VALUE) throw FileError(FolderError(path_, SystemReason(LastSystemError())));
    std::vector<Entry> entries;
    DWORD error = ERROR_NO_MORE_FILES;
    do {
        const std::string name = Utf8FromWide(std::wstring(found.cFileName));
        if (name == "." || name == "..") continue;
        const DWORD attributes = found.dwFileAttributes;
        Entry entry{name, Type::File, 0, (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow};
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
            (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT))
            entry.type = Type::Link;
        else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            entry.type = Type::Folder;
        else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
            entry.type = Type::Other;
        entries.push_back(entry);
    } while (FindNextFileW(listing, &found) || (error = GetLastError()) != ERROR_NO_MORE_FILES);
    FindClose(listing);
    if (error != ERROR_NO_MORE_FILES) throw FileError(FolderError(path_, SystemReason(int(error))));
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// A folder cannot be flushed on Windows; the renames into it are made
// durable each by MOVEFILE_WRITE_THROUGH instead.
void Folder::Sync() const {}

Folder Folder::Copy() const {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), fd_.get(), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        throw FileError(FolderError(path_, SystemReason(LastSystemError())));
    return Folder(FileHandle(copy), path_);
}

std::optional<FileStatus> Folder::StatusOf(const std::string& name) const {
    return StatusOfWidePath(WideFilePath(PathOf(name)), false);
}

bool Folder::Remove(const std::string& name) const { return DeletePath(WideFilePath(PathOf(name))); }

NativeFile Folder::OpenToRead(const std::string& name) const {
    return OpenPath(WideFilePath(PathOf(name)), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
}

NativeFile Folder::OpenToWrite(const std::string& name) const {
    return OpenPath(WideFilePath(PathOf(name)), GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
}
