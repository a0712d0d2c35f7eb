// The file layer's system calls on Windows: handles, ReadFile and WriteFile
// with short transfers continued, file information by handle, the
// process's standard streams, its UTF-16 command line and its heap.
#include <algorithm>
#include <cwctype>
#include <windows.h>

#include <shellapi.h>  // after windows.h, which it needs

#include "cancel_signal.h"
#include "file_messages.h"
#include "platform.h"
#include "wide.h"

std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(std::max(size, 0)), L'\0');
    if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), size);
    return wide;
}

std::string Utf8FromWide(const wchar_t* text, size_t length) {
    if (length == 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(std::max(size, 0)), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, int(length), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* start) { return text.rfind(start, 0) == 0; }

// The names Windows keeps for its devices in every folder: CON, PRN, AUX,
// NUL, COM1 to COM9, LPT1 to LPT9, and the console's CONIN$ and CONOUT$.
bool IsDeviceName(std::wstring name) {
    for (wchar_t& letter : name) letter = wchar_t(towupper(letter));
    if (name == L"CON" || name == L"PRN" || name == L"AUX" || name == L"NUL" || name == L"CONIN$" ||
        name == L"CONOUT$")
        return true;
    return name.size() == 4 && (name.rfind(L"COM", 0) == 0 || name.rfind(L"LPT", 0) == 0) && name[3] >= L'1' &&
           name[3] <= L'9';
}

// `wide` absolute in the long form, every name in it as written.
std::wstring LongForm(const std::wstring& wide) {
    std::wstring full = AbsolutePath(std::filesystem::path(wide)).wstring();
    if (full.empty()) return wide;
    std::replace(full.begin(), full.end(), L'/', L'\\');
    if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace

// Not GetFullPathNameW: it drops a trailing dot or space from a name ("x."
// would open "x") and takes "con.txt" in any folder for the device.
std::wstring WidePath(const std::string& path) {
    std::wstring wide = WideFromUtf8(path.empty() ? std::string(".") : path);
    if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;  // taken as they are
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    if (!IsDeviceName(wide)) return LongForm(wide);
    // A device's name given alone is the device, unless the current folder
    // holds a file of that name (made through the long form): then the file.
    std::wstring file = LongForm(wide);
    if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) return file;
    return L"\\\\.\\" + wide;
}

std::wstring WideFilePath(const std::string& path) {
    std::wstring wide = WideFromUtf8(path.empty() ? std::string(".") : path);
    if (StartsWith(wide, L"\\\\?\\")) return wide;
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return LongForm(wide);
}

HANDLE OpenPath(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, flags, nullptr);
}

bool DeletePath(const std::wstring& path) {
    if (DeleteFileW(path.c_str())) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (DeleteFileW(path.c_str())) return true;
    const DWORD error = GetLastError();
    SetFileAttributesW(path.c_str(), attributes);
    SetLastError(error);
    return false;
}

// Windows 8's code for an operation on a folder that needs a file, which
// MinGW's headers do not name.
constexpr DWORD kErrorFolderNotSupported = 336;

int LastSystemError() { return int(GetLastError()); }

// Upper-cased by the invariant locale, one UTF-16 unit for one, as a
// folder's table of upper cases maps names.
std::string NameAsCompared(const std::string& name) {
    const std::wstring wide = WideFromUtf8(name);
    if (wide.empty()) return name;
    std::wstring upper(wide.size(), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), int(wide.size()), upper.data(),
                      int(upper.size()), nullptr, nullptr, 0) != int(wide.size()))
        return name;
    return Utf8FromWide(upper);
}

// The system's own text, as FormatMessageW has it, without its line end.
std::string SystemReason(int error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = length > 0 ? Utf8FromWide(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    if (!reason.empty()) return reason;
    // Windows 8's text for its code, where the system has none (Wine).
    if (DWORD(error) == kErrorFolderNotSupported) return "An operation is not supported on a directory.";
    return "Error " + std::to_string(DWORD(error));
}

int KnownError(KnownReason reason) {
    switch (reason) {
    case KnownReason::Exists: return ERROR_FILE_EXISTS;
    case KnownReason::IsFolder: return kErrorFolderNotSupported;
    case KnownReason::NotFound: return ERROR_FILE_NOT_FOUND;
    case KnownReason::LinkLoop: return ERROR_CANT_RESOLVE_FILENAME;
    case KnownReason::Unsupported: break;
    }
    return ERROR_NOT_SUPPORTED;
}

namespace {

// A symbolic link or a junction, opened as itself: a name that leads
// elsewhere. Other reparse points (a cloud file, a deduplicated one) are
// the file they hold.
bool IsNameLink(HANDLE file, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return true;
    return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

}  // namespace

std::optional<FileStatus> StatusOfHandle(HANDLE file) {
    FileStatus status;
    switch (GetFileType(file)) {
    case FILE_TYPE_CHAR:
        status.kind = FileKind::CharacterDevice;
        return status;
    case FILE_TYPE_PIPE:
        status.kind = FileKind::Pipe;
        return status;
    case FILE_TYPE_DISK:
        break;
    default:
        if (GetLastError() != NO_ERROR) return std::nullopt;
        return status;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
    status.kind = IsNameLink(file, info.dwFileAttributes)                     ? FileKind::Link
                  : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Folder
                  : (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0    ? FileKind::CharacterDevice
                                                                            : FileKind::Regular;
    status.identity = {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    status.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.attributes = info.dwFileAttributes;
    status.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    status.accessTime = int64_t((uint64_t(info.ftLastAccessTime.dwHighDateTime) << 32) |
                                info.ftLastAccessTime.dwLowDateTime);
    status.modifyTime = int64_t((uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
    return status;
}

std::optional<FileStatus> StatusOf(NativeFile file) { return StatusOfHandle(file); }

// A link's own status with FILE_FLAG_OPEN_REPARSE_POINT; folders open only
// with FILE_FLAG_BACKUP_SEMANTICS, which asks for no access here.
std::optional<FileStatus> StatusOfPath(const std::string& path, bool followLinks) {
    return StatusOfWidePath(WidePath(path), followLinks);
}

std::optional<FileStatus> StatusOfWidePath(const std::wstring& path, bool followLinks) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE file = OpenPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_PATH_NOT_FOUND) SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    std::optional<FileStatus> status = StatusOfHandle(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return status;
}

bool RemoveFile(const std::string& path) { return DeletePath(WidePath(path)); }

bool CloseFile(NativeFile file) { return CloseHandle(file) != 0; }

namespace {

// One call moves at most this much: the counts are DWORDs.
constexpr size_t kMostAtOnce = size_t(1) << 30;

// The calls with an offset move a synchronous handle's position, which the
// POSIX ones leave: it is put back, for the writes at the position.
class KeptPosition {
public:
    explicit KeptPosition(HANDLE file) : file_(file) {
        LARGE_INTEGER zero{};
        kept_ = SetFilePointerEx(file, zero, &position_, FILE_CURRENT) != 0;
    }
    ~KeptPosition() {
        if (kept_) SetFilePointerEx(file_, position_, nullptr, FILE_BEGIN);
    }

private:
    HANDLE file_;
    LARGE_INTEGER position_{};
    bool kept_ = false;
};

OVERLAPPED At(uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    return at;
}

}  // namespace

void WriteAll(NativeFile file, const uint8_t* data, size_t size) {
    while (size > 0) {
        DWORD put = 0;
        if (!WriteFile(file, data, DWORD(std::min(size, kMostAtOnce)), &put, nullptr)) throw WriteError();
        if (put == 0) throw WriteError(ERROR_WRITE_FAULT);
        data += put;
        size -= put;
    }
}

void WriteAllAt(NativeFile file, uint64_t offset, const uint8_t* data, size_t size) {
    const KeptPosition kept(file);
    while (size > 0) {
        OVERLAPPED at = At(offset);
        DWORD put = 0;
        if (!WriteFile(file, data, DWORD(std::min(size, kMostAtOnce)), &put, &at)) throw WriteError();
        if (put == 0) throw WriteError(ERROR_WRITE_FAULT);
        data += put;
        size -= put;
        offset += put;
    }
}

// A pipe whose writer is gone has ended.
size_t ReadSome(NativeFile file, uint8_t* data, size_t size) {
    DWORD got = 0;
    if (ReadFile(file, data, DWORD(std::min(size, kMostAtOnce)), &got, nullptr)) return got;
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    throw ReadError(int(error));
}

size_t ReadAllAt(NativeFile file, uint64_t offset, uint8_t* data, size_t size) {
    const KeptPosition kept(file);
    size_t done = 0;
    while (done < size) {
        OVERLAPPED at = At(offset + done);
        DWORD got = 0;
        if (!ReadFile(file, data + done, DWORD(std::min(size - done, kMostAtOnce)), &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            throw ReadError();
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

std::optional<uint64_t> PositionOf(NativeFile file) {
    if (GetFileType(file) != FILE_TYPE_DISK) return std::nullopt;
    LARGE_INTEGER zero{}, position{};
    if (!SetFilePointerEx(file, zero, &position, FILE_CURRENT)) return std::nullopt;
    return uint64_t(position.QuadPart);
}

bool SeekTo(NativeFile file, uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = LONGLONG(offset);
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

bool Empty(NativeFile file) { return SeekTo(file, 0) && SetEndOfFile(file) != 0; }

bool SyncFile(NativeFile file) { return FlushFileBuffers(file) != 0; }

// A folder opens only with backup semantics: it is refused as what it is.
NativeFile OpenToRead(const std::string& path) {
    const HANDLE file = OpenPath(WidePath(path), GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
        SetLastError(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                         ? KnownError(KnownReason::IsFolder)
                         : ERROR_ACCESS_DENIED);
    }
    return file;
}

NativeFile OpenToWrite(const std::string& path) {
    return OpenPath(WidePath(path), GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

// An anonymous pipe cannot be waited on with a cancel beside it: the read
// waits, and a cancel takes effect once it returns.
void WaitForBytes(NativeFile, const CancelSignal* cancel) {
    if (cancel != nullptr && cancel->Requested()) throw ActionCancelled();
}

NativeFile StandardHandle(StandardStream stream) {
    switch (stream) {
    case StandardStream::Input: return GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::Output: return GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::Error: break;
    }
    return GetStdHandle(STD_ERROR_HANDLE);
}

// NUL is a character device too, but no console.
bool IsTerminal(StandardStream stream) {
    const HANDLE handle = StandardHandle(stream);
    DWORD mode = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

namespace {

// The attributes an output takes over; the read-only one is set with the
// times, once the file is complete.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

bool SetBasicInformation(HANDLE file, const FileStatus* times, DWORD attributes) {
    FILE_BASIC_INFO info{};  // a time of 0 leaves that time as it is
    if (times != nullptr) {
        info.LastAccessTime.QuadPart = times->accessTime;
        info.LastWriteTime.QuadPart = times->modifyTime;
    }
    info.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info) != 0;
}

}  // namespace

// Permissions and owner are the folder's to give on Windows, as for any new
// file: only the attributes carry over.
void TakeModeAndOwner(NativeFile file, const FileStatus& from) {
    SetBasicInformation(file, nullptr, from.attributes & kKeptAttributes);
}

std::vector<MetadataFailure> TakeOwnership(NativeFile, const FileStatus&) { return {}; }

int TakeTimes(NativeFile file, const FileStatus& from) {
    const DWORD attributes = from.attributes & (kKeptAttributes | FILE_ATTRIBUTE_READONLY);
    return SetBasicInformation(file, &from, attributes) ? 0 : int(GetLastError());
}

std::vector<std::string> ProgramArguments(int, char**) {
    int count = 0;
    wchar_t** const words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int k = 1; words != nullptr && k < count; ++k) arguments.push_back(Utf8FromWide(std::wstring(words[k])));
    if (words != nullptr) LocalFree(words);
    return arguments;
}

void ReleaseFreeMemory() { HeapCompact(GetProcessHeap(), 0); }
