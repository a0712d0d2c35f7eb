#include "zenk_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "memory_advice.h"

namespace {

std::string FullPath(const std::string& path) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return absolute.empty() ? path : absolute.lexically_normal().string();
}

std::string OpenError(const std::string& path, const std::string& reason) {
    return "Cannot open file \"" + FullPath(path) + "\". " + reason;
}

std::string CreateError(const std::string& path, const std::string& reason) {
    return "Cannot create file \"" + FullPath(path) + "\". " + reason;
}

const char kReadError[] = "Stream read error";
const char kWriteError[] = "Stream write error";

// The file that writing to `path` should replace: the target of a symbolic
// link, so that the link itself survives. A link whose target does not exist
// yet is followed too: its target is the file to create.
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

// A new, empty file in the folder of `target`, named after it.
int CreateTemporaryBeside(const std::string& target, std::string& temporary) {
    const std::filesystem::path targetPath(target);
    const std::filesystem::path folder = targetPath.parent_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(1, '.');
        name += targetPath.filename().string();
        name += '.' + std::to_string(random() % 1000000000) + ".tmp";
        temporary = (folder / name).string();
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void SyncFolderOf(const std::string& path) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);  // best effort: the rename is already done
    close(fd);
}

const char kVerifyError[] = "Verification failed: the packed data does not restore the input";

}  // namespace

std::string WithClosingPeriod(std::string message) {
    if (!message.empty() && message.back() > '.') message += '.';
    return message;
}

// ---------------------------------------------------------------------------

InputFile::InputFile(int fd, std::string path, bool owned)
    : fd_(fd), path_(std::move(path)), owned_(owned) {
    struct stat info;
    if (fstat(fd_, &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
    }
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), owned_(other.owned_),
      device_(other.device_), inode_(other.inode_) {
    other.fd_ = -1;
}

InputFile::~InputFile() {
    if (fd_ >= 0 && owned_) close(fd_);
}

InputFile InputFile::Open(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(OpenError(path, std::strerror(errno)));
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        throw FileError(OpenError(path, std::strerror(EISDIR)));
    }
    return InputFile(fd, path, true);
}

InputFile InputFile::StandardInput() { return InputFile(STDIN_FILENO, "-", false); }

TDynArr InputFile::ReadAll() {
    struct stat info;
    const bool sized = fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
    if (sized && uint64_t(info.st_size) > kMaxDataSize)
        throw FileError("File \"" + FullPath(path_) + "\" is larger than the limit of " +
                        std::to_string(kMaxDataSize) + " bytes");

    // A regular file is read to the size it has now; a pipe to its end.
    TDynArr data;
    data.reserve(sized ? size_t(info.st_size) : size_t(1) << 16);
    AdviseHugePages(data.data(), data.capacity());  // before the pages are first touched
    data.resize(data.capacity());
    size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            if (sized) break;
            if (data.size() > kMaxDataSize)
                throw FileError("Input is larger than the limit of " +
                                std::to_string(kMaxDataSize) + " bytes");
            data.resize(data.size() * 2);
        }
        const ssize_t got = read(fd_, data.data() + filled, data.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw FileError(kReadError);
        if (got == 0) {
            if (sized) throw FileError(kReadError);
            break;
        }
        filled += size_t(got);
    }
    if (filled > kMaxDataSize)
        throw FileError("Input is larger than the limit of " + std::to_string(kMaxDataSize) +
                        " bytes");
    data.resize(filled);
    return data;
}

// ---------------------------------------------------------------------------

OutputFile::OutputFile(int fd, std::string target, std::string temporary, Replace replace)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)), replace_(replace) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_), target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)), replace_(other.replace_) {
    other.fd_ = -1;
    other.temporary_.clear();
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() noexcept {
    if (target_.empty()) return;  // standard output is not ours to close
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

OutputFile OutputFile::Create(const std::string& path, const InputFile& input, Replace replace) {
    if (path.empty()) throw FileError(CreateError(path, std::strerror(ENOENT)));
    const std::string target = ResolveTarget(path);
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && existing.st_dev == input.Device() && existing.st_ino == input.Inode())
        throw FileError(CreateError(path, "It is the input file"));
    if (exists && S_ISDIR(existing.st_mode))
        throw FileError(CreateError(path, std::strerror(EISDIR)));
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or a pipe holds no file to lose, and renaming over it
        // would replace the device node itself: write to it directly.
        const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) throw FileError(CreateError(path, std::strerror(errno)));
        return OutputFile(fd, target, std::string(), replace);
    }
    if (exists && replace == Replace::Never)
        throw FileError(CreateError(path, std::strerror(EEXIST)));

    std::string temporary;
    const int fd = CreateTemporaryBeside(target, temporary);
    if (fd < 0) throw FileError(CreateError(path, std::strerror(errno)));
    // A replaced file keeps its permissions.
    if (exists) fchmod(fd, existing.st_mode & 07777);
    return OutputFile(fd, target, temporary, replace);
}

OutputFile OutputFile::StandardOutput() {
    return OutputFile(STDOUT_FILENO, std::string(), std::string(), Replace::Always);
}

void OutputFile::Write(const uint8_t* data, size_t count) {
    while (count > 0) {
        const ssize_t put = write(fd_, data, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw FileError(kWriteError);
        data += put;
        count -= size_t(put);
    }
}

void OutputFile::Commit() {
    if (target_.empty() || fd_ < 0) return;
    const bool direct = temporary_.empty();
    if (!direct && fsync(fd_) != 0) throw FileError(kWriteError);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw FileError(kWriteError);
    if (direct) return;

    if (replace_ == Replace::Always) {
        if (rename(temporary_.c_str(), target_.c_str()) != 0)
            throw FileError(CreateError(target_, std::strerror(errno)));
    } else {
        // link() refuses an existing name atomically, where rename() would
        // replace a file created since Create looked.
        if (link(temporary_.c_str(), target_.c_str()) != 0)
            throw FileError(CreateError(target_, std::strerror(errno)));
        unlink(temporary_.c_str());
    }
    temporary_.clear();
    SyncFolderOf(target_);
}

// ---------------------------------------------------------------------------

long RatioPercent(const PackSummary& summary) {
    return std::lrint(double(summary.plainSize) * 100.0 / double(summary.packedSize));
}

std::array<std::string, 3> SummaryLines(const PackSummary& summary) {
    return {"Compression ratio: " + std::to_string(RatioPercent(summary)) + "%",
            "Source  file  size:   " + std::to_string(summary.plainSize) + " bts ",
            "Destination file size:  " + std::to_string(summary.packedSize) + " bts "};
}

// The result may not grow past the plain size, so a faulty stream costs no
// more memory than a sound one.
void VerifyPacked(const TDynArr& plain, const TDynArr& packed, uint32_t count) {
    // Only a longer array needs cutting to the stream; PackFile's never is.
    TDynArr prefix;
    if (count < packed.size()) prefix.assign(packed.begin(), packed.begin() + count);
    const TDynArr& stream = count < packed.size() ? prefix : packed;
    TDynArr restored;
    uint32_t restoredSize = 0;
    try {
        HS_LZSS decoder;
        decoder.SetPlainLimit(uint32_t(plain.size()));
        decoder.Decompress(stream, restored, restoredSize);
    } catch (const CodecError&) {
        throw FileError(kVerifyError);
    }
    if (restoredSize != plain.size() ||
        !std::equal(plain.begin(), plain.end(), restored.begin()))
        throw FileError(kVerifyError);
}

PackSummary PackFile(InputFile& input, OutputFile& output, const PackOptions& options) {
    const TDynArr plain = input.ReadAll();
    TDynArr packed;
    uint32_t count = 0;
    HS_LZSS encoder;
    encoder.SetParse(options.parse);
    encoder.Compress(plain, packed, uint32_t(plain.size()), count);
    if (options.verify) VerifyPacked(plain, packed, count);
    output.Write(packed.data(), count);
    output.Commit();
    return {uint32_t(plain.size()), count};
}

namespace {

// Reads `input` whole and unpacks it into `plain`; returns the plain size.
uint32_t ReadAndUnpack(InputFile& input, TDynArr& plain) {
    const TDynArr packed = input.ReadAll();
    uint32_t count = 0;
    HS_LZSS().Decompress(packed, plain, count);
    return count;
}

}  // namespace

uint32_t TestFile(InputFile& input) {
    TDynArr plain;
    return ReadAndUnpack(input, plain);
}

uint32_t UnpackFile(InputFile& input, OutputFile& output) {
    TDynArr plain;
    const uint32_t count = ReadAndUnpack(input, plain);
    output.Write(plain.data(), count);
    output.Commit();
    return count;
}
