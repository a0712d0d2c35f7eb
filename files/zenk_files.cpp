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
#include <signal.h>
#include <atomic>
#include <iterator>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>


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

// The described texts, followed by the system's reason for the last failure.
FileError ReadError(int error = errno) {
    return FileError(std::string("Stream read error. ") + std::strerror(error));
}
FileError WriteError(int error = errno) {
    return FileError(std::string("Stream write error. ") + std::strerror(error));
}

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

// The temporary files of the outputs in flight, for the signal handler to
// remove: a fixed table, since the handler may neither allocate nor lock. A
// slot is Claimed while its path is written and Active once it is complete.
struct InFlightSlot {
    enum State { Free, Claimed, Active };
    std::atomic<int> state{Free};
    char path[PATH_MAX];
};
InFlightSlot inFlight[16];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the table");

// Returns the slot now holding `path`, or -1 when the table is full (the
// file is then only removed by the normal paths).
int RegisterInFlight(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int slot = 0; slot < int(std::size(inFlight)); ++slot) {
        int expected = InFlightSlot::Free;
        if (!inFlight[slot].state.compare_exchange_strong(expected, InFlightSlot::Claimed)) continue;
        std::memcpy(inFlight[slot].path, path.c_str(), path.size() + 1);
        inFlight[slot].state = InFlightSlot::Active;
        return slot;
    }
    return -1;
}

void UnregisterInFlight(int slot) {
    if (slot >= 0) inFlight[slot].state = InFlightSlot::Free;
}

extern "C" void RemoveInFlightAndRaise(int signal) {
    for (InFlightSlot& slot : inFlight)
        if (slot.state.load() == InFlightSlot::Active) unlink(slot.path);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// A new, empty file in the folder of `target`, named after it: ".NAME.N.tmp",
// with NAME cut short where the whole would pass the folder's name limit.
// `slot` receives its slot among the files in flight.
int CreateTemporaryBeside(const std::string& target, std::string& temporary, int& slot) {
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
        temporary = (folder / ("." + name + '.' + std::to_string(random() % 1000000000) + ".tmp"))
                        .string();
        slot = RegisterInFlight(temporary);
        const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        const int error = errno;
        UnregisterInFlight(slot);
        slot = -1;
        errno = error;
        if (error != EEXIST) return -1;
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

// Writes all `size` bytes at the file's position.
void WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw WriteError(put < 0 ? errno : EIO);
        data += put;
        size -= size_t(put);
    }
}

void WriteAllAt(int fd, uint64_t offset, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t put = pwrite(fd, data, size, off_t(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw WriteError(put < 0 ? errno : EIO);
        data += put;
        size -= size_t(put);
        offset += uint64_t(put);
    }
}

// Reads up to `size` bytes at `offset`, fewer only at the file's end.
size_t ReadAllAt(int fd, uint64_t offset, uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, data + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ReadError();
        if (got == 0) break;
        done += size_t(got);
    }
    return done;
}

void CheckCancel(const ActionControl& control) {
    if (control.cancel != nullptr && control.cancel->load(std::memory_order_relaxed))
        throw ActionCancelled();
}

constexpr size_t kCopyPiece = size_t(1) << 20;

}  // namespace

// Disk in place of memory for bytes that must wait: an unlinked file in the
// temporary folder, gone when it is closed, also after a crash.
class ScratchFile {
public:
    ScratchFile() {
        const char* folder = std::getenv("TMPDIR");
        if (folder == nullptr || *folder == '\0') folder = "/tmp";
        fd_ = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
            std::string name = std::string(folder) + "/zenk-scratch-XXXXXX";
            fd_ = mkostemp(name.data(), O_CLOEXEC);
            if (fd_ >= 0) unlink(name.c_str());
        }
        if (fd_ < 0)
            throw FileError(CreateError(std::string(folder) + "/", std::strerror(errno)));
    }
    ~ScratchFile() { close(fd_); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void WriteAt(uint64_t offset, const uint8_t* data, size_t size) {
        WriteAllAt(fd_, offset, data, size);
    }
    size_t ReadAt(uint64_t offset, uint8_t* data, size_t size) const {
        return ReadAllAt(fd_, offset, data, size);
    }
    void Clear() {
        if (ftruncate(fd_, 0) != 0) throw WriteError();
    }

private:
    int fd_ = -1;
};

namespace {

// A whole stream in a scratch file.
class ScratchSink final : public StreamSink {
public:
    void Write(const uint8_t* data, size_t size) override {
        file_.WriteAt(size_, data, size);
        size_ += size;
    }
    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override {
        file_.WriteAt(offset, data, size);
    }
    // Appends the stream to `sink`.
    void CopyTo(StreamSink& sink) const {
        std::vector<uint8_t> piece(kCopyPiece);
        for (uint64_t offset = 0; offset < size_;) {
            const size_t got = file_.ReadAt(offset, piece.data(),
                                            size_t(std::min<uint64_t>(piece.size(), size_ - offset)));
            if (got == 0) throw ReadError(EIO);
            sink.Write(piece.data(), got);
            offset += got;
        }
    }

private:
    ScratchFile file_;
    uint64_t size_ = 0;
};

// Unpacked bytes that go nowhere.
class DiscardSink final : public StreamSink {
public:
    void Write(const uint8_t*, size_t) override {}
};

// Compares the bytes it is given with the next ones `plain` reads.
class ComparingSink final : public StreamSink {
public:
    explicit ComparingSink(const ReadFunction& plain) : plain_(plain), piece_(kCopyPiece) {}
    void Write(const uint8_t* data, size_t size) override {
        while (size > 0) {
            const size_t want = std::min(size, piece_.size());
            size_t got = 0;
            while (got < want) {
                const size_t more = plain_(piece_.data() + got, want - got);
                if (more == 0) throw FileError(kVerifyError);
                got += more;
            }
            if (std::memcmp(piece_.data(), data, want) != 0) throw FileError(kVerifyError);
            data += want;
            size -= want;
        }
    }

private:
    const ReadFunction& plain_;
    std::vector<uint8_t> piece_;
};

}  // namespace

std::string WithClosingPeriod(std::string message) {
    if (!message.empty() && message.back() > '.') message += '.';
    return message;
}

std::string ErrorMessage(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "Not enough memory";
    return error.what();
}

void InstallSignalCleanup() {
    struct sigaction action {};
    action.sa_handler = RemoveInFlightAndRaise;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        // A signal ignored by whoever started us (nohup, a background job)
        // stays ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
}

void GuardStandardStreams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one.
        const int guard = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (guard >= 0 && guard != fd) close(guard);
    }
}

// ---------------------------------------------------------------------------

InputFile::InputFile(int fd, std::string path, bool owned)
    : fd_(fd), path_(std::move(path)), owned_(owned) {
    struct stat info;
    if (fstat(fd_, &info) == 0) {
        device_ = info.st_dev;
        inode_ = info.st_ino;
        const off_t start = lseek(fd_, 0, SEEK_CUR);
        seekable_ = S_ISREG(info.st_mode) && start >= 0;
        if (seekable_ && info.st_size > start) sizeHint_ = uint64_t(info.st_size - start);
        if (S_ISREG(info.st_mode)) metadata_ = info;
    }
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), owned_(other.owned_),
      seekable_(other.seekable_), sizeHint_(other.sizeHint_), startOffset_(other.startOffset_),
      device_(other.device_),
      inode_(other.inode_), copy_(std::move(other.copy_)), copyEnd_(other.copyEnd_),
      fromCopy_(other.fromCopy_), copyPos_(other.copyPos_), metadata_(other.metadata_) {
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

size_t InputFile::Read(uint8_t* data, size_t size) {
    if (fromCopy_) {
        const size_t got = copy_->ReadAt(copyPos_, data,
                                         size_t(std::min<uint64_t>(size, copyEnd_ - copyPos_)));
        copyPos_ += got;
        return got;
    }
    // What one read gives: a pipe's bytes go on as they come.
    size_t done = 0;
    for (;;) {
        const ssize_t got = read(fd_, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ReadError();
        done = size_t(got);
        break;
    }
    if (copy_ != nullptr) {
        copy_->WriteAt(copyEnd_, data, done);
        copyEnd_ += done;
    }
    return done;
}

void InputFile::KeepCopy() {
    if (seekable_) {
        startOffset_ = uint64_t(lseek(fd_, 0, SEEK_CUR));
        return;
    }
    if (copy_ == nullptr) copy_ = std::make_unique<ScratchFile>();
}

void InputFile::Rewind() {
    if (copy_ != nullptr) {
        fromCopy_ = true;
        copyPos_ = 0;
    } else if (!seekable_ || lseek(fd_, off_t(startOffset_), SEEK_SET) < 0) {
        throw ReadError(seekable_ ? errno : ESPIPE);
    }
}

// ---------------------------------------------------------------------------

OutputFile::OutputFile(int fd, std::string target, std::string temporary, Replace replace,
                       int inFlightSlot)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)), replace_(replace),
      inFlightSlot_(inFlightSlot) {}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_), target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)), replace_(other.replace_),
      written_(other.written_), forwarded_(other.forwarded_), settled_(other.settled_),
      holdAll_(other.holdAll_), spill_(std::move(other.spill_)), spillBase_(other.spillBase_),
      inFlightSlot_(other.inFlightSlot_), metadata_(other.metadata_) {
    other.fd_ = -1;
    other.temporary_.clear();
    other.inFlightSlot_ = -1;
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() noexcept {
    if (target_.empty()) return;  // standard output is not ours to close
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    UnregisterInFlight(inFlightSlot_);
    inFlightSlot_ = -1;
}

// stat() follows every link, to the file that writing through `path` would
// reach; only a regular file or a missing one is replaced, through the
// temporary file beside the end of the link chain.
OutputFile OutputFile::Create(const std::string& path, const InputFile& input, Replace replace) {
    if (path.empty()) throw FileError(CreateError(path, std::strerror(ENOENT)));
    struct stat existing;
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (!exists && errno == ELOOP) throw FileError(CreateError(path, std::strerror(ELOOP)));
    if (exists && existing.st_dev == input.Device() && existing.st_ino == input.Inode())
        throw FileError(CreateError(path, "It is the input file"));
    if (exists && S_ISDIR(existing.st_mode))
        throw FileError(CreateError(path, std::strerror(EISDIR)));
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or a pipe holds no file to lose, and renaming over it
        // would replace the device node itself: write to it directly, by the
        // path as given, which also reaches /dev/stdout and /dev/fd/N. A
        // block device holds a file system's worth of data: only with -f.
        if (S_ISBLK(existing.st_mode) && replace == Replace::Never)
            throw FileError(CreateError(path, std::strerror(EEXIST)));
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) throw FileError(CreateError(path, std::strerror(errno)));
        return OutputFile(fd, path, std::string(), replace);
    }
    if (exists && replace == Replace::Never)
        throw FileError(CreateError(path, std::strerror(EEXIST)));

    const std::string target = ResolveTarget(path);
    std::string temporary;
    int slot = -1;
    const int fd = CreateTemporaryBeside(target, temporary, slot);
    if (fd < 0) throw FileError(CreateError(path, std::strerror(errno)));
    // A replaced file keeps its permissions and, where allowed, its owner.
    if (exists) {
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0) {
            // Another owner is for root only; the file stays the user's own.
        }
        fchmod(fd, existing.st_mode & 07777);
    }
    return OutputFile(fd, target, temporary, replace, slot);
}

OutputFile OutputFile::StandardOutput() {
    return OutputFile(STDOUT_FILENO, std::string(), std::string(), Replace::Always);
}

// Into a file, bytes go straight to it. Written directly, bytes that are
// settled go out unless an earlier one still waits; the rest wait in the
// spill until Settle lets them out.
void OutputFile::Write(const uint8_t* data, size_t size) {
    if (!Direct()) {
        WriteAll(fd_, data, size);
        written_ += size;
        return;
    }
    if (!holdAll_ && forwarded_ == written_ && settled_ > written_) {
        const size_t now = size_t(std::min<uint64_t>(size, settled_ - written_));
        WriteAll(fd_, data, now);
        written_ += now;
        forwarded_ = written_;
        data += now;
        size -= now;
    }
    if (size == 0) return;
    if (spill_ == nullptr) spill_ = std::make_unique<ScratchFile>();
    if (forwarded_ == written_) spillBase_ = written_;
    spill_->WriteAt(written_ - spillBase_, data, size);
    written_ += size;
}

void OutputFile::Overwrite(uint64_t offset, const uint8_t* data, size_t size) {
    if (!Direct()) {
        WriteAllAt(fd_, offset, data, size);
        return;
    }
    if (offset < forwarded_ || spill_ == nullptr)
        throw std::logic_error("OutputFile: overwrite of bytes already written out");
    spill_->WriteAt(offset - spillBase_, data, size);
}

void OutputFile::Settle(uint64_t end) {
    settled_ = std::max(settled_, end);
    if (Direct() && !holdAll_) Forward(std::min(settled_, written_));
}

// Lets the spilled bytes below `end` out.
void OutputFile::Forward(uint64_t end) {
    if (forwarded_ >= end) return;
    std::vector<uint8_t> piece(size_t(std::min<uint64_t>(kCopyPiece, end - forwarded_)));
    while (forwarded_ < end) {
        const size_t want = size_t(std::min<uint64_t>(piece.size(), end - forwarded_));
        const size_t got = spill_->ReadAt(forwarded_ - spillBase_, piece.data(), want);
        if (got != want) throw ReadError(EIO);
        WriteAll(fd_, piece.data(), got);
        forwarded_ += got;
    }
    if (forwarded_ == written_) {
        spill_->Clear();
        spillBase_ = forwarded_;
    }
}

// Mode first, then owner: a successful chown clears the set-user and
// set-group bits, which are then only set again for the same owner.
void OutputFile::TakeMetadataOf(const InputFile& input) {
    if (Direct() || !input.Metadata()) return;
    const struct stat& info = *input.Metadata();
    metadata_ = info;
    fchmod(fd_, info.st_mode & 0777);
    if (fchown(fd_, info.st_uid, info.st_gid) == 0) fchmod(fd_, info.st_mode & 07777);
}

size_t OutputFile::ReadBack(uint64_t offset, uint8_t* data, size_t size) {
    if (offset >= written_) return 0;
    size = size_t(std::min<uint64_t>(size, written_ - offset));
    if (!Direct()) return ReadAllAt(fd_, offset, data, size);
    if (offset < forwarded_)
        throw std::logic_error("OutputFile: read back of bytes already written out");
    return spill_->ReadAt(offset - spillBase_, data, size);
}

void OutputFile::Restart() {
    if (!Direct()) {
        if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) throw WriteError();
    } else {
        if (forwarded_ != 0) throw std::logic_error("OutputFile: restart after bytes went out");
        if (spill_ != nullptr) spill_->Clear();
    }
    written_ = 0;
    settled_ = 0;
}

void OutputFile::Commit() {
    if (Direct()) {
        if (written_ > forwarded_) Forward(written_);
        if (target_.empty() || fd_ < 0) return;
    }
    if (fd_ < 0) return;
    const bool direct = Direct();
    if (!direct && metadata_) {
        // Times last, as every write before sets the modification time.
        const struct timespec times[2] = {metadata_->st_atim, metadata_->st_mtim};
        futimens(fd_, times);
    }
    if (!direct && fsync(fd_) != 0) throw WriteError();
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw WriteError();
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
    UnregisterInFlight(inFlightSlot_);
    inFlightSlot_ = -1;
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

// The decoded bytes are compared as they come, so a faulty stream costs no
// more than the input's size before it fails.
void VerifyPacked(const ReadFunction& packed, const ReadFunction& plain) {
    ComparingSink comparison(plain);
    try {
        UnpackStream decoder(comparison);
        std::vector<uint8_t> piece(kCopyPiece);
        while (!decoder.Ended()) {
            const size_t got = packed(piece.data(), piece.size());
            if (got == 0) break;
            decoder.Write(piece.data(), got);
        }
        decoder.Finish();
    } catch (const CodecError&) {
        throw FileError(kVerifyError);
    }
    uint8_t more;
    if (plain(&more, 1) != 0) throw FileError(kVerifyError);
}

namespace {

// Reads the `size` bytes at `data` in order.
ReadFunction ReadMemory(const uint8_t* data, size_t size) {
    return [data, size, pos = size_t(0)](uint8_t* out, size_t want) mutable {
        const size_t count = std::min(want, size - pos);
        if (count > 0) std::memcpy(out, data + pos, count);  // an empty array's data may be null
        pos += count;
        return count;
    };
}

}  // namespace

void VerifyPacked(const TDynArr& plain, const TDynArr& packed, uint32_t count) {
    VerifyPacked(ReadMemory(packed.data(), std::min<size_t>(count, packed.size())),
                 ReadMemory(plain.data(), plain.size()));
}

// --best packs both ways at once, the greedy stream into a scratch file, and
// keeps the smaller; until then nothing may leave for a device or pipe.
// --verify reads the input a second time and the stream back.
PackSummary PackFile(InputFile& input, OutputFile& output, const PackOptions& options,
                     const ActionControl& control) {
    const bool best = options.parse == Parse::Optimal;
    if (options.verify) input.KeepCopy();
    if (options.verify || best) output.HoldUntilCommit();

    PackSettings settings;
    settings.parse = options.parse;
    settings.holdLimit = options.holdLimit;
    settings.threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
    PackStream stream(output, settings);
    std::unique_ptr<ScratchSink> greedyBytes;
    std::unique_ptr<PackStream> greedy;
    if (best) {
        settings.parse = Parse::Greedy;
        greedyBytes = std::make_unique<ScratchSink>();
        greedy = std::make_unique<PackStream>(*greedyBytes, settings);
    }

    const std::unique_ptr<uint8_t[]> piece = std::make_unique_for_overwrite<uint8_t[]>(control.pieceSize);
    for (;;) {
        CheckCancel(control);
        const size_t got = input.Read(piece.get(), control.pieceSize);
        if (got == 0) break;
        stream.Write(piece.get(), got);
        if (greedy) greedy->Write(piece.get(), got);
        if (control.report) control.report(stream.PlainSize(), input.SizeHint());
    }
    stream.Finish();
    PackSummary summary{stream.PlainSize(), stream.PackedSize()};
    if (greedy) {
        greedy->Finish();
        if (GreedyIsSmaller(stream, *greedy)) {
            output.Restart();
            greedyBytes->CopyTo(output);
            output.Settle(greedy->PackedSize());
            summary.packedSize = greedy->PackedSize();
        }
    }
    if (options.verify) {
        CheckCancel(control);
        input.Rewind();
        uint64_t readBack = 0;
        VerifyPacked(
            [&](uint8_t* data, size_t size) {
                const size_t got = output.ReadBack(readBack, data, size);
                readBack += got;
                return got;
            },
            [&](uint8_t* data, size_t size) { return input.Read(data, size); });
    }
    CheckCancel(control);
    output.Commit();
    return summary;
}

namespace {

// Feeds `input` to `decoder` up to its end marker; returns the plain size.
uint64_t Unpack(InputFile& input, UnpackStream& decoder, const ActionControl& control) {
    std::vector<uint8_t> piece(control.pieceSize);
    uint64_t done = 0;
    while (!decoder.Ended()) {
        CheckCancel(control);
        const size_t got = input.Read(piece.data(), piece.size());
        if (got == 0) break;
        decoder.Write(piece.data(), got);
        done += got;
        if (control.report) control.report(done, input.SizeHint());
    }
    decoder.Finish();
    return decoder.PlainSize();
}

}  // namespace

TestResult TestFile(InputFile& input, const ActionControl& control) {
    DiscardSink nowhere;
    UnpackStream decoder(nowhere);
    TestResult result;
    result.plainSize = Unpack(input, decoder, control);
    result.streamSize = decoder.PackedSize();
    // What the decoder was given beyond the stream, and what is left unread.
    result.bytesAfter = decoder.BytesGiven() - result.streamSize;
    std::vector<uint8_t> piece(control.pieceSize);
    while (const size_t got = input.Read(piece.data(), piece.size())) result.bytesAfter += got;
    return result;
}

uint64_t UnpackFile(InputFile& input, OutputFile& output, const ActionControl& control) {
    output.Settle(kNoPlainLimit);  // plain bytes are final as they come
    UnpackStream decoder(output);
    const uint64_t plainSize = Unpack(input, decoder, control);
    CheckCancel(control);
    output.Commit();
    return plainSize;
}
