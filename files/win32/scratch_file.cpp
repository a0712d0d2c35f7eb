// Scratch files in the system's temporary folder, deleted by the system when
// their handle closes, also when the process is killed.
#include <random>
#include <windows.h>

#include "file_messages.h"
#include "scratch_file.h"
#include "wide.h"

ScratchFile::ScratchFile() {
    wchar_t folder[MAX_PATH + 1];
    // GetTempPathW returns the length without the terminator, or the size it needs when the path
    // is longer than the buffer. Such a path, or a failure (0), falls back to ".\\".
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    const std::string folderPath = length > 0 && length <= MAX_PATH ? Utf8FromWide(folder, length) : ".\\";
    std::random_device seed;
    std::mt19937_64 random(seed());
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        const std::string path = folderPath + "zenk-scratch-" + std::to_string(random() % 1000000000) + ".tmp";
        // CREATE_NEW refuses an existing name, and share mode 0 keeps other openers out. With
        // FILE_FLAG_DELETE_ON_CLOSE, the system deletes the file when the handle closes.
        file = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) throw FileError(CreateError(folderPath, SystemReason(LastSystemError())));
    fd_ = FileHandle(file);
}

void ScratchFile::Clear() {
    // A failure reported by Empty is thrown as a write error.
    if (!Empty(fd_.get())) throw WriteError();
}
