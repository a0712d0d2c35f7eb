// Temporary files beside their targets, and putting them in place.
#include "temporary_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "file_messages.h"
#include "in_flight.h"

namespace fs = std::filesystem;

namespace {

std::string FolderOf(const std::string& path) {
    const std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// ".NAME.N.tmp" beside `target`, with NAME cut short where the whole would
// pass the folder's name limit.
std::string TemporaryName(const std::string& target, std::mt19937_64& random) {
    const fs::path targetPath(target);
    const long limit = pathconf(FolderOf(target).c_str(), _PC_NAME_MAX);
    const size_t nameMax = limit > 0 ? size_t(limit) : NAME_MAX;
    constexpr size_t kDecoration = 1 + 1 + 9 + 4;  // '.', '.', the number, ".tmp"
    std::string name = targetPath.filename().string();
    if (name.size() + kDecoration > nameMax) name.resize(nameMax - kDecoration);
    return (targetPath.parent_path() / ("." + name + '.' + std::to_string(random() % 1000000000) + ".tmp")).string();
}

std::mt19937_64 Random() {
    std::random_device seed;
    return std::mt19937_64(seed());
}

}  // namespace

std::string ResolveTarget(const std::string& path) {
    fs::path target(path);
    std::error_code error;
    for (int hop = 0; hop < 40 && fs::is_symlink(target, error); ++hop) {
        const fs::path link = fs::read_symlink(target, error);
        if (error) break;
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target.string();
}

TemporaryFile TemporaryFile::CreateBeside(const std::string& target) {
    TemporaryFile file;
    file.target_ = target;
    const int fd = open(FolderOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        file.file_ = FileDescriptor(fd);
        return file;
    }
    // A file system or kernel without unnamed files; other errors are the
    // folder's, which a named file would meet too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return {};
    if (!file.CreateNamed()) return {};
    return file;
}

bool TemporaryFile::CreateNamed() {
    std::mt19937_64 random = Random();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName(target_, random);
        // Entered before it exists, so that no moment has it on disk unknown
        // to the signal handler.
        const int slot = RegisterInFlight(name);
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file_ = FileDescriptor(fd);
            path_ = name;
            inFlightSlot_ = slot;
            return true;
        }
        const int error = errno;
        UnregisterInFlight(slot);
        errno = error;
        if (error != EEXIST) return false;
    }
    return false;
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : file_(std::move(other.file_)), target_(std::move(other.target_)),
      path_(std::exchange(other.path_, std::string())), inFlightSlot_(std::exchange(other.inFlightSlot_, -1)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        Remove();
        file_ = std::move(other.file_);
        target_ = std::move(other.target_);
        path_ = std::exchange(other.path_, std::string());
        inFlightSlot_ = std::exchange(other.inFlightSlot_, -1);
    }
    return *this;
}

void TemporaryFile::Remove() noexcept {
    file_ = FileDescriptor();
    if (Named()) unlink(path_.c_str());
    path_.clear();
    UnregisterInFlight(inFlightSlot_);
    inFlightSlot_ = -1;
}

// Through /proc, which any user may do; AT_EMPTY_PATH needs a privilege.
int TemporaryFile::LinkUnnamed(const std::string& name) const {
    const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT || access("/proc/self/fd", F_OK) == 0) return errno;
    return linkat(file_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// The copy takes the mode, the owner and the times the output was given.
void TemporaryFile::CopyToNamed() {
    FileDescriptor unnamed = std::move(file_);
    struct stat info;
    if (fstat(unnamed.get(), &info) != 0) throw WriteError();
    if (!CreateNamed()) throw FileError(CreateError(target_, std::strerror(errno)));
    std::vector<uint8_t> piece(size_t(1) << 20);
    for (uint64_t offset = 0;;) {
        const size_t got = ReadAllAt(unnamed.get(), offset, piece.data(), piece.size());
        if (got == 0) break;
        WriteAllAt(file_.get(), offset, piece.data(), got);
        offset += got;
    }
    if (fchown(file_.get(), info.st_uid, info.st_gid) != 0) {
        // Another owner is for root only; the copy stays the user's own.
    }
    fchmod(file_.get(), info.st_mode & 07777);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    futimens(file_.get(), times);
    if (fsync(file_.get()) != 0) throw WriteError();
}

std::string TemporaryFile::PutInPlace(const std::string& target, Replace replace) {
    std::string warning;
    // Closed already only by a call that failed after it: then synced too.
    if (file_.valid()) {
        if (fsync(file_.get()) != 0) throw WriteError();
        if (!Named()) {
            if (replace == Replace::Never) {
                const int error = LinkUnnamed(target);
                if (error == 0) {
                    file_.Close();
                    SyncFolderOf(target);
                    return warning;
                }
                if (error == EEXIST) throw FileError(CreateError(target, std::strerror(EEXIST)));
                CopyToNamed();
            } else {
                // A name of its own first, then the rename over the target.
                std::mt19937_64 random = Random();
                int error = EEXIST;
                for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
                    const std::string name = TemporaryName(target_, random);
                    const int slot = RegisterInFlight(name);
                    error = LinkUnnamed(name);
                    if (error == 0) {
                        path_ = name;
                        inFlightSlot_ = slot;
                    } else {
                        UnregisterInFlight(slot);
                    }
                }
                if (error != 0) CopyToNamed();
            }
        }
        file_.Close();
    }
    CommitNamed(target, replace, warning);
    return warning;
}

void TemporaryFile::CommitNamed(const std::string& target, Replace replace, std::string& warning) {
    if (replace == Replace::Always) {
        if (rename(path_.c_str(), target.c_str()) != 0) throw FileError(CreateError(target, std::strerror(errno)));
    } else if (link(path_.c_str(), target.c_str()) == 0) {
        // A hard link refuses an existing name atomically, where rename()
        // would replace a file created since the output looked.
        if (unlink(path_.c_str()) != 0)
            warning = "Cannot remove the temporary file \"" + FullPath(path_) + "\". " + std::strerror(errno);
    } else if (errno == EEXIST) {
        throw FileError(CreateError(target, std::strerror(EEXIST)));
    } else if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        // A file system without hard links, and without a rename that
        // refuses an existing name: the name is taken by an exclusive create
        // first, and the rename replaces only that empty file.
        if (errno == EEXIST) throw FileError(CreateError(target, std::strerror(EEXIST)));
        const int placeholder = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (placeholder < 0) throw FileError(CreateError(target, std::strerror(errno)));
        close(placeholder);
        if (rename(path_.c_str(), target.c_str()) != 0) {
            const int error = errno;
            unlink(target.c_str());
            throw FileError(CreateError(target, std::strerror(error)));
        }
    }
    path_.clear();
    UnregisterInFlight(inFlightSlot_);
    inFlightSlot_ = -1;
    SyncFolderOf(target);
}

bool IsTemporaryName(const std::string& name) {
    constexpr size_t kTail = 4;  // ".tmp"
    if (name.size() < 1 + 1 + 1 + 1 + kTail || name[0] != '.' || name.compare(name.size() - kTail, kTail, ".tmp") != 0)
        return false;
    size_t digits = name.size() - kTail;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    const size_t count = name.size() - kTail - digits;
    return count >= 1 && count <= 9 && digits > 2 && name[digits - 1] == '.';
}

void SyncFolderOf(const std::string& path) {
    const int fd = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // best effort: the rename is already done
    close(fd);
}
