// Temporary files beside their targets, and putting them in place; every
// step relative to the folder's descriptor.
#include "temporary_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "file_messages.h"
#include "in_flight.h"
#include "posix_status.h"
#include "temporary_name.h"

namespace {

// The longest name the folder `fd` takes.
size_t NameMax(int fd) {
    const long limit = fpathconf(fd, _PC_NAME_MAX);
    return limit > 0 ? size_t(limit) : NAME_MAX;
}

}  // namespace

TemporaryFile TemporaryFile::CreateIn(std::shared_ptr<const Folder> folder, const std::string& name) {
    TemporaryFile file;
    file.Aim(std::move(folder), name);
    const int fd = openat(file.folder_->native(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) {
        file.file_ = FileHandle(fd);
        return file;
    }
    // A file system or kernel without unnamed files; other errors are the
    // folder's, which a named file would meet too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return {};
    if (!file.CreateNamed()) return {};
    return file;
}

bool TemporaryFile::CreateNamed() {
    std::mt19937_64 random = TemporaryNameRandom();
    const size_t nameMax = NameMax(folder_->native());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName(target_, nameMax, random);
        // Entered before it exists, so that no moment has it on disk unknown
        // to the signal handler.
        Register(name);
        const int fd = openat(folder_->native(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file_ = FileHandle(fd);
            name_ = name;
            return true;
        }
        const int error = errno;
        UnregisterInFlight(inFlightSlot_);
        inFlightSlot_ = -1;
        errno = error;
        if (error != EEXIST) return false;
    }
    return false;
}

void TemporaryFile::Remove() noexcept {
    file_ = FileHandle();
    if (Named() && folder_) unlinkat(folder_->native(), name_.c_str(), 0);
    name_.clear();
    UnregisterInFlight(inFlightSlot_);
    inFlightSlot_ = -1;
}

// Through /proc, which any user may do; AT_EMPTY_PATH needs a privilege.
int TemporaryFile::LinkUnnamed(int fd, const std::string& name) const {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), folder_->native(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT || access("/proc/self/fd", F_OK) == 0) return errno;
    return linkat(fd, "", folder_->native(), name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// The copy takes the mode, the owner and the times the output was given; it
// is synced and closed, ready for CommitNamed.
void TemporaryFile::CopyToNamed(int unnamed) {
    struct stat info;
    if (fstat(unnamed, &info) != 0) throw WriteError();
    if (!CreateNamed()) throw FileError(CreateError(folder_->PathOf(target_), std::strerror(errno)));
    std::vector<uint8_t> piece(size_t(1) << 20);
    for (uint64_t offset = 0;;) {
        const size_t got = ReadAllAt(unnamed, offset, piece.data(), piece.size());
        if (got == 0) break;
        WriteAllAt(file_.get(), offset, piece.data(), got);
        offset += got;
    }
    TakeModeAndOwner(file_.get(), StatusFromStat(info));
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    futimens(file_.get(), times);
    if (fsync(file_.get()) != 0) throw WriteError();
    file_.Close();
}

// The file is closed before it takes any name that a commit gives, and a
// failed close (a write the system could not finish) stops the commit.
std::string TemporaryFile::PutInPlace(Replace replace, Sync sync) {
    std::string warning;
    const std::string shown = folder_->PathOf(target_);
    // Closed already only by a call that failed after it: then synced too.
    if (file_.valid()) {
        if (sync != Sync::Nothing && fsync(file_.get()) != 0) throw WriteError();
        if (Named()) {
            file_.Close();
        } else {
            // A link needs the unnamed file open: a second descriptor keeps
            // it so while the first is closed.
            const FileHandle unnamed(dup(file_.get()));
            if (!unnamed.valid()) throw WriteError();
            file_.Close();
            if (replace == Replace::Never) {
                const int error = LinkUnnamed(unnamed.get(), target_);
                if (error == 0) {
                    if (sync == Sync::ContentsAndName) folder_->Sync();
                    return warning;
                }
                if (error == EEXIST) throw FileError(CreateError(shown, std::strerror(EEXIST)));
                CopyToNamed(unnamed.get());
            } else {
                // A name of its own first, then the rename over the target.
                std::mt19937_64 random = TemporaryNameRandom();
                const size_t nameMax = NameMax(folder_->native());
                int error = EEXIST;
                for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
                    const std::string name = TemporaryName(target_, nameMax, random);
                    Register(name);
                    error = LinkUnnamed(unnamed.get(), name);
                    if (error == 0) name_ = name;
                }
                if (error != 0) {
                    UnregisterInFlight(inFlightSlot_);
                    inFlightSlot_ = -1;
                    CopyToNamed(unnamed.get());
                }
            }
        }
    }
    CommitNamed(replace, sync, warning);
    return warning;
}

void TemporaryFile::CommitNamed(Replace replace, Sync sync, std::string& warning) {
    const int folder = folder_->native();
    const char* const from = name_.c_str();
    const char* const to = target_.c_str();
    const std::string shown = folder_->PathOf(target_);
    if (replace == Replace::Always) {
        if (renameat(folder, from, folder, to) != 0) throw FileError(CreateError(shown, std::strerror(errno)));
    } else if (linkat(folder, from, folder, to, 0) == 0) {
        // A hard link refuses an existing name atomically, where rename()
        // would replace a file created since the output looked.
        if (unlinkat(folder, from, 0) != 0)
            warning = "Cannot remove the temporary file \"" + FullPath(folder_->PathOf(name_)) + "\". " +
                      std::strerror(errno);
    } else if (errno == EEXIST) {
        throw FileError(CreateError(shown, std::strerror(EEXIST)));
    } else if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) != 0) {
        // A file system without hard links, and without a rename that
        // refuses an existing name: the name is taken by an exclusive create
        // first, and the rename replaces only that empty file. The
        // placeholder is in the table from its create to the rename, so that
        // a signal removes it with the temporary file; neither step has a
        // moment apart from its entry there.
        if (errno == EEXIST) throw FileError(CreateError(shown, std::strerror(EEXIST)));
        int placeholderSlot = -1;
        {
            const SignalsHeld held;
            const int placeholder = openat(folder, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (placeholder < 0) throw FileError(CreateError(shown, std::strerror(errno)));
            close(placeholder);
            placeholderSlot = RegisterInFlight(shown);
        }
        const SignalsHeld held;
        const int renamed = renameat(folder, from, folder, to);
        const int error = errno;
        UnregisterInFlight(placeholderSlot);
        if (renamed != 0) {
            unlinkat(folder, to, 0);
            throw FileError(CreateError(shown, std::strerror(error)));
        }
    }
    name_.clear();
    UnregisterInFlight(inFlightSlot_);
    inFlightSlot_ = -1;
    if (sync == Sync::ContentsAndName) folder_->Sync();
}
