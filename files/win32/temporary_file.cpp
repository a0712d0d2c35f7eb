// Temporary files on Windows: ".NAME.N.tmp" beside the target, entered in
// the table that a console's Ctrl+C, Ctrl+Break or close empties, and put in
// place by MoveFileExW, which either replaces the target (with -f) or
// refuses a name that exists by then, in one step.
#include <windows.h>

#include "file_messages.h"
#include "in_flight.h"
#include "temporary_file.h"
#include "temporary_name.h"
#include "wide.h"

namespace {

// A name has at most 255 UTF-16 units, and so at most as many in UTF-8 as
// bytes.
constexpr size_t kNameMax = 255;

}  // namespace

TemporaryFile TemporaryFile::CreateIn(std::shared_ptr<const Folder> folder, const std::string& name) {
    TemporaryFile file;
    file.Aim(std::move(folder), name);
    if (!file.CreateNamed()) return {};
    return file;
}

bool TemporaryFile::CreateNamed() {
    std::mt19937_64 random = TemporaryNameRandom();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryName(target_, kNameMax, random);
        // Entered before it exists, so that no moment has it on disk unknown
        // to the console's handler.
        Register(name);
        const HANDLE file = OpenPath(WideFilePath(folder_->PathOf(name)), GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
        if (file != INVALID_HANDLE_VALUE) {
            file_ = FileHandle(file);
            name_ = name;
            return true;
        }
        const DWORD error = GetLastError();
        UnregisterInFlight(inFlightSlot_);
        inFlightSlot_ = -1;
        SetLastError(error);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

void TemporaryFile::Remove() noexcept {
    file_ = FileHandle();
    if (Named() && folder_) DeletePath(WideFilePath(folder_->PathOf(name_)));
    name_.clear();
    UnregisterInFlight(inFlightSlot_);
    inFlightSlot_ = -1;
}

// The handle is closed first: a file open elsewhere cannot be moved over.
// With Sync::Nothing nothing is flushed, and a crash may lose the new file,
// never an old one: MoveFileExW replaces it in one step. A folder cannot be
// synced later here (Folder::Sync), so a file that is synced at all has its
// move written through at once.
std::string TemporaryFile::PutInPlace(Replace replace, Sync sync) {
    const std::string shown = folder_->PathOf(target_);
    // Closed already only by a call that failed after it: then flushed too.
    if (file_.valid()) {
        if (sync != Sync::Nothing && !SyncFile(file_.get())) throw WriteError();
        file_.Close();
    }
    DWORD flags = sync != Sync::Nothing ? MOVEFILE_WRITE_THROUGH : 0;
    if (replace == Replace::Always) flags |= MOVEFILE_REPLACE_EXISTING;
    if (!MoveFileExW(WideFilePath(folder_->PathOf(name_)).c_str(), WideFilePath(shown).c_str(), flags)) {
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            throw FileError(CreateError(shown, ReasonText(KnownReason::Exists)));
        throw FileError(CreateError(shown, SystemReason(int(error))));
    }
    name_.clear();
    UnregisterInFlight(inFlightSlot_);
    inFlightSlot_ = -1;
    return {};
}
