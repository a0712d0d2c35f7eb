// Whole files in and out, for the tests that look at what the programs leave behind.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "ZENKCOMPRESS.h"

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline TDynArr ReadBytes(const std::filesystem::path& path) {
    const std::string text = ReadText(path);
    return TDynArr(text.begin(), text.end());
}

// Writes `data` as the whole file, making its folder first.
inline void WriteBytes(const std::filesystem::path& path, const TDynArr& data) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Makes a new empty folder of its own for a test, named `prefix` and a unique
// suffix, in the system's temporary folder; the test removes it.
inline std::filesystem::path MakeTestFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    return pattern;
}
