// Packing and unpacking files, shared by the command line and the window.
//
// An action opens its input, creates its output, and moves the data through
// one codec stream piece by piece, so that memory stays bounded whatever the
// file's size. Nothing is ever lost on the way:
//   - the output is written to a temporary file in the target's folder and
//     renamed over the target only once it is complete and on disk, so a
//     failure leaves neither a partial file nor a damaged old one;
//   - an output that is the input file itself (also through a hard or a
//     symbolic link) is refused before anything is written.
//
// Errors are FileError (and the codec's CodecError) with messages in the
// tool's own wording, without the closing period; see WithClosingPeriod.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "ZENKCOMPRESS.h"

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An action stopped at the caller's request; its files are as they were.
class ActionCancelled : public std::runtime_error {
public:
    ActionCancelled() : std::runtime_error("Cancelled") {}
};

// A message as the tool shows it: with a period appended when its last
// character sorts after the period (a letter or digit, not a space, '!' or
// '.').
std::string WithClosingPeriod(std::string message);

// What a user is told of `error`: its message, or "Not enough memory" for an
// allocation that failed; without the closing period.
std::string ErrorMessage(const std::exception& error);

// For a program, once at its start. SIGINT, SIGTERM and SIGHUP remove the
// temporary files of the outputs in flight and then end the process as the
// signal would (the shell sees 128 + the signal); SIGXFSZ is ignored, so that
// a write past the file-size limit fails as an error instead of killing the
// process silently.
void InstallSignalCleanup();

// For a program, before it opens any file: a standard stream that is closed
// gets /dev/null opened the wrong way round in its place, so that a file
// opened later cannot take its number (and a summary printed to it land in
// an output), while reading or writing it still fails with "Bad file
// descriptor" as the closed one would.
void GuardStandardStreams();

class ScratchFile;

class InputFile {
public:
    // Throws FileError "Cannot open file "<full path>". <reason>".
    static InputFile Open(const std::string& path);
    static InputFile StandardInput();

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    ~InputFile();

    // Reads up to `size` bytes: what the file has ready, as one read(2)
    // gives it; 0 once the end is reached. Throws FileError "Stream read error". A file is read to its
    // end whatever size it reports (files under /proc report none).
    size_t Read(uint8_t* data, size_t size);

    // The size the file reports, 0 when it reports none: for progress only.
    uint64_t SizeHint() const { return sizeHint_; }

    // Makes Rewind possible: a pipe keeps a copy of what is read from now on
    // in a scratch file; a regular file can simply be read again.
    void KeepCopy();
    // Reads again from the start (after KeepCopy, before the first Read).
    void Rewind();

    // The file's identity, to tell whether an output names the same file.
    dev_t Device() const { return device_; }
    ino_t Inode() const { return inode_; }
    // Mode, owner and times, of a regular file only.
    const std::optional<struct stat>& Metadata() const { return metadata_; }

private:
    InputFile(int fd, std::string path, bool owned);

    int fd_ = -1;
    std::string path_;
    bool owned_ = true;
    bool seekable_ = false;
    uint64_t sizeHint_ = 0;
    uint64_t startOffset_ = 0;  // where Rewind goes back to
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::unique_ptr<ScratchFile> copy_;  // what a pipe gave, after KeepCopy
    uint64_t copyEnd_ = 0;
    bool fromCopy_ = false;  // reading the copy, after Rewind
    uint64_t copyPos_ = 0;
    std::optional<struct stat> metadata_;
};

enum class Replace { Always, Never };

// Where an action's result goes. A regular target is written to a temporary
// file beside it; a device, a pipe or standard output directly, except for
// bytes the packer may still overwrite, which wait in a scratch file.
class OutputFile final : public StreamSink {
public:
    // Creates the temporary file beside `path`. Throws FileError
    // "Cannot create file "<full path>". <reason>" when the folder cannot take
    // it, when `path` is the input file, and with Replace::Never when `path`
    // exists. An existing device or pipe is written directly: there is no
    // file to lose, and renaming over it would replace the device itself.
    static OutputFile Create(const std::string& path, const InputFile& input, Replace replace);
    static OutputFile StandardOutput();

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile() override;

    // Throw FileError "Stream write error" when not all bytes are written.
    void Write(const uint8_t* data, size_t size) override;
    void Overwrite(uint64_t offset, const uint8_t* data, size_t size) override;
    void Settle(uint64_t end) override;

    // Lets nothing out to a device or pipe before Commit, for a result that
    // may still be checked or replaced.
    void HoldUntilCommit() { holdAll_ = true; }
    // Reads back what was written, into a file or while held.
    size_t ReadBack(uint64_t offset, uint8_t* data, size_t size);
    // Drops everything written so far (into a file or while held).
    void Restart();
    uint64_t Size() const { return written_; }

    // Gives the file the permission bits, the owner and group (where
    // allowed) and the access and modification times of `input`, when that
    // is a regular file and this a file of its own (not a device or pipe).
    void TakeMetadataOf(const InputFile& input);

    // Puts the complete file in place of the target.
    void Commit();

private:
    OutputFile(int fd, std::string target, std::string temporary, Replace replace,
               int inFlightSlot = -1);
    bool Direct() const { return temporary_.empty(); }
    void Forward(uint64_t end);
    void Discard() noexcept;

    int fd_ = -1;
    std::string target_;     // empty for standard output
    std::string temporary_;  // empty once committed, and for a device written directly
    Replace replace_ = Replace::Always;

    uint64_t written_ = 0;  // stream bytes taken
    // Written directly: the bytes below forwarded_ went out; those from it
    // to written_ wait in spill_, which starts at stream offset spillBase_.
    uint64_t forwarded_ = 0;
    uint64_t settled_ = 0;
    bool holdAll_ = false;
    std::unique_ptr<ScratchFile> spill_;
    uint64_t spillBase_ = 0;
    int inFlightSlot_ = -1;  // the temporary file's place among those a signal removes
    std::optional<struct stat> metadata_;  // times to set at Commit
};

struct PackSummary {
    uint64_t plainSize = 0;
    uint64_t packedSize = 0;
};

// plainSize * 100 / packedSize, rounded to the nearest integer, ties to even.
long RatioPercent(const PackSummary& summary);

// The three lines of the compression summary.
std::array<std::string, 3> SummaryLines(const PackSummary& summary);

struct PackOptions {
    Parse parse = Parse::Greedy;
    // Unpack the stream and compare it with the input before the output is
    // committed; a difference throws FileError and leaves no output.
    bool verify = false;
    // Packed bytes held in memory behind a code word still to be filled, at
    // most (see PackSettings); past it they wait in the output or its spill.
    size_t holdLimit = PackSettings().holdLimit;
    // Threads of each parse (see PackSettings), 0 for every core; the
    // bytes never depend on it.
    unsigned threads = 0;
};

// How a caller follows and stops an action.
struct ActionControl {
    // Called after each piece with the input bytes done so far and the
    // input's reported size (0 when it reports none).
    std::function<void(uint64_t done, uint64_t total)> report;
    // Set from any thread to stop the action between two pieces: it throws
    // ActionCancelled, and the output's temporary file goes with the
    // OutputFile.
    const std::atomic<bool>* cancel = nullptr;
    size_t pieceSize = size_t(128) << 10;  // input bytes read at a time
};

// Reads the next bytes of a stream into `data`, up to `size`; 0 at its end.
using ReadFunction = std::function<size_t(uint8_t* data, size_t size)>;

// Throws FileError "Verification failed: ..." unless the packed stream that
// `packed` reads unpacks to exactly the bytes that `plain` reads.
void VerifyPacked(const ReadFunction& packed, const ReadFunction& plain);
// The same for a stream in the first `count` bytes of `packed`.
void VerifyPacked(const TDynArr& plain, const TDynArr& packed, uint32_t count);

// Packs `input` into `output` and commits it.
PackSummary PackFile(InputFile& input, OutputFile& output, const PackOptions& options = {},
                     const ActionControl& control = {});

// Unpacks `input` into `output` and commits it. Returns the plain size.
uint64_t UnpackFile(InputFile& input, OutputFile& output, const ActionControl& control = {});

struct TestResult {
    uint64_t plainSize = 0;
    uint64_t streamSize = 0;  // the packed stream's own bytes
    uint64_t bytesAfter = 0;  // in the file after the stream (joined streams, junk)
};

// Unpacks `input` to the end marker, keeping nothing, and counts what
// follows the stream. A stream outside the format throws CodecError.
TestResult TestFile(InputFile& input, const ActionControl& control = {});
