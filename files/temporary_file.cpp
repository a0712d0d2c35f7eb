// What every platform's temporary files share: the names they take and the
// file an output through a link replaces.
#include "temporary_file.h"

#include <cstdint>
#include <filesystem>
#include <utility>

#include "file_messages.h"
#include "in_flight.h"
#include "temporary_name.h"

namespace fs = std::filesystem;

std::string ResolveTarget(const std::string& path) {
    fs::path target = PathFromUtf8(path);
    std::error_code error;
    // Each link is followed for at most 40 hops, and a relative link is joined to the folder of
    // the link. For example, "out/a" pointing to "../b" gives "out/../b". An is_symlink error
    // stops the loop at the path reached.
    for (int hop = 0; hop < 40 && fs::is_symlink(target, error); ++hop) {
        const fs::path link = fs::read_symlink(target, error);
        if (error) break;
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return Utf8FromPath(target);
}

// The engine starts from a single value of random_device, once for a run of attempts.
std::mt19937_64 TemporaryNameRandom() {
    std::random_device seed;
    return std::mt19937_64(seed());
}

std::string TemporaryName(const std::string& name, size_t nameMax, std::mt19937_64& random) {
    constexpr size_t kDecoration = 1 + 1 + 9 + 4;  // '.', '.', the number, ".tmp"
    std::string base = name;
    // The name is cut to nameMax - 15 bytes. The cut backs up past UTF-8 continuation bytes
    // (10xxxxxx), so no character is split.
    if (base.size() + kDecoration > nameMax) {
        size_t keep = nameMax - kDecoration;
        while (keep > 0 && (uint8_t(base[keep]) & 0xC0) == 0x80) --keep;
        base.resize(keep);
    }
    // N is 0 to 999999999, with no padding; for example ".report.pdf.42.tmp".
    return "." + base + '.' + std::to_string(random() % 1000000000) + ".tmp";
}

bool IsTemporaryName(const std::string& name) {
    constexpr size_t kTail = 4;  // ".tmp"
    // The shortest name it accepts, ".a.1.tmp", has 8 characters.
    if (name.size() < 1 + 1 + 1 + 1 + kTail || name[0] != '.' || name.compare(name.size() - kTail, kTail, ".tmp") != 0)
        return false;
    size_t digits = name.size() - kTail;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    const size_t count = name.size() - kTail - digits;
    // The digit run must be 1 to 9 long, and a '.' must come before it with at least one character
    // after the leading '.'.
    return count >= 1 && count <= 9 && digits > 2 && name[digits - 1] == '.';
}


void TemporaryFile::Aim(std::shared_ptr<const Folder> folder, const std::string& name) {
    folder_ = std::move(folder);
    target_ = name;
}

void TemporaryFile::Register(const std::string& name) {
    // The old slot is freed first, so the handler never removes a name given up by a retry, and a
    // full table gets the slot back.
    UnregisterInFlight(inFlightSlot_);
    inFlightSlot_ = RegisterInFlight(folder_->PathOf(name));
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : folder_(std::move(other.folder_)), target_(std::move(other.target_)), file_(std::move(other.file_)),
      name_(std::exchange(other.name_, std::string())), inFlightSlot_(std::exchange(other.inFlightSlot_, -1)) {
    // The moved-from handle is left with no folder, name or slot, so its destructor removes
    // nothing that now belongs to this one.
    other.folder_.reset();
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        // This object's own file, name and slot are dropped first, so the file it held does not
        // outlive the assignment.
        Remove();
        folder_ = std::move(other.folder_);
        other.folder_.reset();
        target_ = std::move(other.target_);
        file_ = std::move(other.file_);
        name_ = std::exchange(other.name_, std::string());
        inFlightSlot_ = std::exchange(other.inFlightSlot_, -1);
    }
    return *this;
}

