// Temporary files beside their targets, and putting them in place.
#include "temporary_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <utility>

#include "file_messages.h"
#include "in_flight.h"

std::string ResolveTarget(const std::string& path) {
    std::filesystem::path target(path);
    std::error_code error;
    for (int hop = 0; hop < 40 && std::filesystem::is_symlink(target, error); ++hop) {
        const std::filesystem::path link = std::filesystem::read_symlink(target, error);
        if (error) break;
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target.string();
}

// NAME is cut short where the whole would pass the folder's name limit.
TemporaryFile TemporaryFile::CreateBeside(const std::string& target) {
    const std::filesystem::path targetPath(target);
    const std::filesystem::path folder = targetPath.parent_path();
    const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    const size_t nameMax = limit > 0 ? size_t(limit) : NAME_MAX;
    constexpr size_t kDecoration = 1 + 1 + 9 + 4;  // '.', '.', the number, ".tmp"
    std::string name = targetPath.filename().string();
    if (name.size() + kDecoration > nameMax) name.resize(nameMax - kDecoration);
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        TemporaryFile file;
        file.path_ = (folder / ("." + name + '.' + std::to_string(random() % 1000000000) + ".tmp")).string();
        // Entered before it exists, so that no moment has it on disk unknown
        // to the signal handler.
        file.inFlightSlot_ = RegisterInFlight(file.path_);
        const int fd = open(file.path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file.file_ = FileDescriptor(fd);
            return file;
        }
        const int error = errno;
        file.path_.clear();  // not ours to remove
        file.Remove();
        errno = error;
        if (error != EEXIST) return {};
    }
    return {};
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : file_(std::move(other.file_)), path_(std::exchange(other.path_, std::string())),
      inFlightSlot_(std::exchange(other.inFlightSlot_, -1)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        Remove();
        file_ = std::move(other.file_);
        path_ = std::exchange(other.path_, std::string());
        inFlightSlot_ = std::exchange(other.inFlightSlot_, -1);
    }
    return *this;
}

void TemporaryFile::Remove() noexcept {
    file_ = FileDescriptor();
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
    UnregisterInFlight(inFlightSlot_);
    inFlightSlot_ = -1;
}

void TemporaryFile::PutInPlace(const std::string& target, Replace replace) {
    // Closed already only by a call that failed after it: then synced too.
    if (file_.valid()) {
        if (fsync(file_.get()) != 0) throw WriteError();
        file_.Close();
    }
    if (replace == Replace::Always) {
        if (rename(path_.c_str(), target.c_str()) != 0) throw FileError(CreateError(target, std::strerror(errno)));
    } else {
        // link() refuses an existing name atomically, where rename() would
        // replace a file created since the output looked.
        if (link(path_.c_str(), target.c_str()) != 0) throw FileError(CreateError(target, std::strerror(errno)));
        unlink(path_.c_str());
    }
    path_.clear();
    UnregisterInFlight(inFlightSlot_);
    inFlightSlot_ = -1;
    SyncFolderOf(target);
}

void SyncFolderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // best effort: the rename is already done
    close(fd);
}
