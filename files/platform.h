// What the file layer asks of the system, in the layer's own terms. One of
// files/posix/ and files/win32/ answers it, chosen at build time; no other
// part of the tree calls the system for files, streams or the console.
//
// Paths are UTF-8 everywhere in the program; the Windows side turns them
// into UTF-16 (and the long form "\\?\") only at its calls.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
using NativeFile = void*;  // a HANDLE
// The handle that is none, INVALID_HANDLE_VALUE.
inline NativeFile NoFile() { return reinterpret_cast<void*>(intptr_t(-1)); }
#else
using NativeFile = int;  // a file descriptor
inline constexpr NativeFile NoFile() { return -1; }
#endif

// What joins a folder and a name in a path the layer makes, and the
// characters that make a name reach beyond itself (another folder, or on
// Windows another stream of the file: "name:stream").
#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
inline constexpr std::string_view kNameBreakers = "/\\:";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr std::string_view kNameBreakers = "/";
#endif

// The system's code of the last failure in this thread (errno,
// GetLastError()), and its reason as a user reads it, in UTF-8.
int LastSystemError();
std::string SystemReason(int error);

// The reasons the layer names itself, in the system's words.
enum class KnownReason { Exists, IsFolder, NotFound, LinkLoop, Unsupported };
int KnownError(KnownReason reason);
inline std::string ReasonText(KnownReason reason) { return SystemReason(KnownError(reason)); }

// A file's identity: the same file has the same one whatever name or hard
// link reaches it (device and inode; volume serial number and file index).
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

enum class FileKind { Regular, Folder, Link, CharacterDevice, BlockDevice, Pipe, Other };

// What the system says of a file: what an output takes over from its input
// and what decides how it is written.
struct FileStatus {
    FileKind kind = FileKind::Other;
    FileIdentity identity;
    uint64_t size = 0;
    uint32_t permissions = 0;  // the mode's bits 07777 (POSIX)
    uint32_t owner = 0;        // user and group (POSIX)
    uint32_t group = 0;
    uint32_t attributes = 0;    // the file's attribute bits (Windows)
    int64_t accessTime = 0;     // in the system's own units
    int64_t accessTimeFine = 0;
    int64_t modifyTime = 0;
    int64_t modifyTimeFine = 0;
};

// Of an open file; empty (with the error set) where the system cannot say.
std::optional<FileStatus> StatusOf(NativeFile file);
// Of a path, through symbolic links or of the link itself.
std::optional<FileStatus> StatusOfPath(const std::string& path, bool followLinks);

// A name as the system compares names in a folder, so that two names that
// give the same key reach one file: the name itself on POSIX, upper-cased
// as Windows folders compare names there.
std::string NameAsCompared(const std::string& name);

// Removes the file at `path`; false with the error set.
bool RemoveFile(const std::string& path);

// Closes a file; false when the system reports a failure of the writes
// before it.
bool CloseFile(NativeFile file);

// Writes all `size` bytes at the file's position; throws WriteError.
void WriteAll(NativeFile file, const uint8_t* data, size_t size);
// Writes all `size` bytes at `offset`; throws WriteError.
void WriteAllAt(NativeFile file, uint64_t offset, const uint8_t* data, size_t size);
// Reads what one read gives, up to `size`; 0 at the end. Throws ReadError.
size_t ReadSome(NativeFile file, uint8_t* data, size_t size);
// Reads up to `size` bytes at `offset`, fewer only at the file's end.
size_t ReadAllAt(NativeFile file, uint64_t offset, uint8_t* data, size_t size);

// The file's position; empty where it has none (a pipe).
std::optional<uint64_t> PositionOf(NativeFile file);
bool SeekTo(NativeFile file, uint64_t offset);
// Cuts the file to no bytes, its position at the start.
bool Empty(NativeFile file);
// Makes what was written to the file durable.
bool SyncFile(NativeFile file);

// Opens `path` to read it, without waiting for a named pipe's writer: the
// first read waits. NoFile() with the error set when it cannot be opened.
NativeFile OpenToRead(const std::string& path);
// Opens an existing device or pipe at `path` to write to it.
NativeFile OpenToWrite(const std::string& path);

class CancelSignal;
// Waits until a pipe `file` has bytes, has ended or has its writer; throws
// ActionCancelled once `cancel` (if any) is requested. Returns at once where
// the system cannot wait (the read then waits).
void WaitForBytes(NativeFile file, const CancelSignal* cancel);

enum class StandardStream { Input, Output, Error };
NativeFile StandardHandle(StandardStream stream);
bool IsTerminal(StandardStream stream);

// For a file that replaces another: the permissions and, as far as allowed,
// the owner of `from`. Best effort.
void TakeModeAndOwner(NativeFile file, const FileStatus& from);

// Gives `file` the permissions and the owner of `from` where the system has
// them; what it refuses is named in `failures` ("permissions", "owner",
// each with its error). Another owner refused to a user who is not the
// system's administrator is no failure: the file stays the user's own.
struct MetadataFailure {
    const char* what;
    int error;
};
std::vector<MetadataFailure> TakeOwnership(NativeFile file, const FileStatus& from);
// Gives `file` the times of `from`, and where the system keeps them there,
// its attributes; last, as every write sets the modification time. Returns
// 0 or the error.
int TakeTimes(NativeFile file, const FileStatus& from);

// The program's arguments in UTF-8, without the program's own name
// (Windows reads its UTF-16 command line; elsewhere they are `argv`).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Hands the free memory of the process's heap back to the system, for a
// program that stays open after a job's buffers are gone. Best effort: a
// C library that keeps no such memory does nothing.
void ReleaseFreeMemory();

// A path given in UTF-8 as the standard library takes it, and back.
inline std::filesystem::path PathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// `path` made absolute against the current folder, its "." and ".." taken
// out by their text, and every name kept as written: unlike Windows's own
// GetFullPathNameW, which drops a trailing dot or space from a name and
// turns "con.txt" into the device CON, so that the name the user gave (or a
// folder listed) would no longer be the file opened.
inline std::filesystem::path AbsolutePath(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    if (path.empty() || path.is_absolute()) return path.lexically_normal();
    std::error_code ignored;
    // "C:a" is below drive C's own current folder, "\\a" below the current
    // drive's root.
    const fs::path base = path.has_root_name() ? fs::absolute(path.root_name(), ignored)
                    : path.has_root_directory() ? fs::current_path(ignored).root_path()
                                                : fs::current_path(ignored);
    if (base.empty()) return {};
    return (base / path.relative_path()).lexically_normal();
}
