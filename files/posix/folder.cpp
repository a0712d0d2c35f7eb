// Folders by their descriptors: opening, listing, and the folders under them.
#include "folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_messages.h"
#include "posix_status.h"

// The descriptors are O_PATH: they serve every *at call and the listing,
// and need no read permission of a folder that a user may only write to.
std::optional<Folder> Folder::TryOpen(const std::string& path) {
    FileHandle fd(open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    return Folder(std::move(fd), path);
}

Folder Folder::Child(const std::string& name, bool create) const {
    const std::string path = PathOf(name);
    if (create && mkdirat(fd_.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
        throw FileError(FolderError(path, std::strerror(errno)));
    FileHandle fd(openat(fd_.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) throw FileError(FolderError(path, std::strerror(errno == ELOOP ? ENOTDIR : errno)));
    return Folder(std::move(fd), path);
}

std::vector<Folder::Entry> Folder::List() const {
    // fdopendir takes its descriptor over, so it gets a copy; the listing
    // starts at the folder's start whatever was read before.
    const int copy = openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) throw FileError(FolderError(path_, std::strerror(errno)));
    DIR* const listing = fdopendir(copy);
    if (listing == nullptr) {
        const int error = errno;
        close(copy);
        throw FileError(FolderError(path_, std::strerror(error)));
    }
    std::vector<Entry> entries;
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* const entry = readdir(listing);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        Entry found{name, Type::Other};
        struct stat info;
        if (fstatat(fd_.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISREG(info.st_mode)) {
                found.type = Type::File;
                found.size = info.st_size > 0 ? uint64_t(info.st_size) : 0;
            } else if (S_ISDIR(info.st_mode)) found.type = Type::Folder;
            else if (S_ISLNK(info.st_mode)) found.type = Type::Link;
        } else {
            found.error = errno;
        }
        entries.push_back(found);
    }
    closedir(listing);
    if (error != 0) throw FileError(FolderError(path_, std::strerror(error)));
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

void Folder::Sync() const {
    const int fd = openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

Folder Folder::Copy() const {
    FileHandle fd(fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd.valid()) throw FileError(FolderError(path_, std::strerror(errno)));
    return Folder(std::move(fd), path_);
}

std::optional<FileStatus> Folder::StatusOf(const std::string& name) const {
    struct stat info;
    if (fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return StatusFromStat(info);
}

bool Folder::Remove(const std::string& name) const { return unlinkat(fd_.get(), name.c_str(), 0) == 0; }

NativeFile Folder::OpenToRead(const std::string& name) const {
    const int fd = openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // None of the flags that F_SETFL sets was asked for but O_NONBLOCK: no
    // F_GETFL needed to keep the others.
    if (fd >= 0) fcntl(fd, F_SETFL, 0);
    return fd;
}

NativeFile Folder::OpenToWrite(const std::string& name) const {
    return openat(fd_.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
}
