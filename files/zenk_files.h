// Whole-file packing and unpacking, shared by the command line and the window.
//
// An action opens its input, creates its output, reads the input whole, runs
// one codec operation and writes the result. Nothing is ever lost on the way:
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
#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/types.h>

#include "ZENKCOMPRESS.h"

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A message as the tool shows it: with a period appended when its last
// character sorts after the period (a letter or digit, not a space, '!' or
// '.').
std::string WithClosingPeriod(std::string message);

class InputFile {
public:
    // Throws FileError "Cannot open file "<full path>". <reason>".
    static InputFile Open(const std::string& path);
    static InputFile StandardInput();

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    ~InputFile();

    // The whole contents. Throws FileError "Stream read error" when the file
    // gives fewer bytes than its size, and when it exceeds kMaxDataSize.
    TDynArr ReadAll();

    // The file's identity, to tell whether an output names the same file.
    dev_t Device() const { return device_; }
    ino_t Inode() const { return inode_; }

private:
    InputFile(int fd, std::string path, bool owned);

    int fd_ = -1;
    std::string path_;
    bool owned_ = true;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

enum class Replace { Always, Never };

class OutputFile {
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
    ~OutputFile();

    // Throws FileError "Stream write error" when not all bytes are written.
    void Write(const uint8_t* data, size_t count);

    // Puts the complete file in place of the target.
    void Commit();

private:
    OutputFile(int fd, std::string target, std::string temporary, Replace replace);
    void Discard() noexcept;

    int fd_ = -1;
    std::string target_;     // empty for standard output
    std::string temporary_;  // empty once committed, and for a device written directly
    Replace replace_ = Replace::Always;
};

struct PackSummary {
    uint32_t plainSize = 0;
    uint32_t packedSize = 0;
};

// plainSize * 100 / packedSize, rounded to the nearest integer, ties to even.
long RatioPercent(const PackSummary& summary);

// The three lines of the compression summary.
std::array<std::string, 3> SummaryLines(const PackSummary& summary);

struct PackOptions {
    Parse parse = Parse::Greedy;
    // Unpack the stream and compare it with the input before anything is
    // written; a difference throws FileError and leaves no output.
    bool verify = false;
};

// Throws FileError "Verification failed: ..." unless the first `count` bytes
// of `packed` unpack to exactly `plain`.
void VerifyPacked(const TDynArr& plain, const TDynArr& packed, uint32_t count);

// Reads `input` whole, packs it, writes the stream to `output` and commits it.
PackSummary PackFile(InputFile& input, OutputFile& output, const PackOptions& options = {});

// Reads `input` whole, unpacks it, writes the plain bytes to `output` and
// commits it. Returns the plain size.
uint32_t UnpackFile(InputFile& input, OutputFile& output);

// Reads `input` whole and unpacks it to the end marker, keeping nothing.
// Returns the plain size; a stream outside the format throws CodecError.
uint32_t TestFile(InputFile& input);
