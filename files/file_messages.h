// The file layer's errors and the texts a user is told, in the tool's own
// wording: "Cannot open file "<full path>". <reason>" and the rest, without
// the closing period, which WithClosingPeriod adds where it belongs.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "platform.h"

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

// The absolute, normalised form of `path`, as messages name files.
std::string FullPath(const std::string& path);

std::string OpenError(const std::string& path, const std::string& reason);
std::string CreateError(const std::string& path, const std::string& reason);

// The described texts, followed by the system's reason for the failure.
FileError ReadError(int error = LastSystemError());
FileError WriteError(int error = LastSystemError());
