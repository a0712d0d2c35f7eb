// The texts a user is told of a file's failure.
#include "file_messages.h"

#include <filesystem>
#include <new>
#include <system_error>

std::string WithClosingPeriod(std::string message) {
    // A period goes after a last character above '.' in ASCII order: "Not enough memory" gains
    // one, while "Done." and "Stop!" stay as they are, and an empty message stays empty.
    if (!message.empty() && message.back() > '.') message += '.';
    return message;
}

std::string ErrorMessage(const std::exception& error) {
    // The what() text of std::bad_alloc is the library's own, so a failed allocation gets this
    // fixed wording instead.
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "Not enough memory";
    return error.what();
}

std::string FullPath(const std::string& path) {
    const std::filesystem::path absolute = AbsolutePath(PathFromUtf8(path));
    // An empty result from AbsolutePath leaves the path as the caller gave it.
    return absolute.empty() ? path : Utf8FromPath(absolute);
}

std::string OpenError(const std::string& path, const std::string& reason) {
    return "Cannot open file \"" + FullPath(path) + "\". " + reason;
}

std::string CreateError(const std::string& path, const std::string& reason) {
    return "Cannot create file \"" + FullPath(path) + "\". " + reason;
}

FileError ReadError(int error) { return FileError(std::string("Stream read error. ") + SystemReason(error)); }

FileError WriteError(int error) { return FileError(std::string("Stream write error. ") + SystemReason(error)); }
