// UTF-8 and UTF-16 for the Windows side: every path the program holds is
// UTF-8, every path a Win32 call takes is UTF-16 in its long form.
#pragma once

#include <string>
#include <windows.h>

#include "platform.h"

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const wchar_t* text, size_t length);
inline std::string Utf8FromWide(const std::wstring& text) { return Utf8FromWide(text.data(), text.size()); }

// `path` as Win32 calls take it: absolute, with backslashes, and in the
// form "\\?\C:\..." ("\\?\UNC\server\...") that lifts the MAX_PATH limit
// and keeps every name as written: "x." is not "x", and "con.txt" or "nul"
// in a folder is a file. A device's name given alone ("NUL", "CON", "COM1")
// is the device, "\\.\NUL", unless the current folder holds a file of that
// name; "\\.\" and "\\?\" paths are taken as they are.
std::wstring WidePath(const std::string& path);
// The same for a name in a folder (a folder's path and the name): always the
// file, a device's name too, as a listing of the folder shows it.
std::wstring WideFilePath(const std::string& path);

// The layer's FileStatus of an open handle, and of what `path` (a WidePath)
// names.
std::optional<FileStatus> StatusOfHandle(HANDLE file);
std::optional<FileStatus> StatusOfWidePath(const std::wstring& path, bool followLinks);

// Opens `path` (a WidePath) with CreateFileW; INVALID_HANDLE_VALUE and the error
// set where it cannot. Shared for every kind of open, so that they all see
// the same sharing: others may read, write and rename what is open.
HANDLE OpenPath(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags);

// Deletes a file, also one with the read-only attribute.
bool DeletePath(const std::wstring& path);
