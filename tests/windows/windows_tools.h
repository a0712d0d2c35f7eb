// What the Windows tests share: a folder of a test's own, whole files by
// wide path, and zenk-cli.exe run with a UTF-16 command line, its standard
// streams through pipes.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZENKCOMPRESS.h"
#include "platform.h"

namespace fs = std::filesystem;

// A name as the program holds it, in UTF-8.
inline std::string Utf8(const std::wstring& wide) { return Utf8FromPath(fs::path(wide)); }

// `path` in the long form, for the tests' own set-up past MAX_PATH; a path
// in it already is taken as it is, its names as written ("x." is not "x").
inline fs::path Long(const fs::path& path) {
    if (path.wstring().rfind(L"\\\\?\\", 0) == 0) return path;
    return fs::path(L"\\\\?\\" + fs::absolute(path).wstring());
}

inline TDynArr ReadBytes(const fs::path& path) {
    std::ifstream file(Long(path), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string bytes = text.str();
    return TDynArr(bytes.begin(), bytes.end());
}

inline void WriteBytes(const fs::path& path, const TDynArr& data) {
    std::ofstream(Long(path), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

inline TDynArr Bytes(const std::string& text) { return TDynArr(text.begin(), text.end()); }

// The names in `folder`, sorted.
inline std::vector<std::wstring> Names(const fs::path& folder) {
    std::vector<std::wstring> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(Long(folder)))
        names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
}

// A new folder for one test in the system's temporary folder, removed with it.
class TestFolder {
public:
    TestFolder() {
        const fs::path base = fs::temp_directory_path() / L"zenk-windows-tests";
        for (unsigned k = GetCurrentProcessId();; ++k) {
            path_ = base / std::to_wstring(k);
            std::error_code error;
            fs::create_directories(base, error);
            if (fs::create_directory(path_, error)) break;
        }
    }
    ~TestFolder() {
        std::error_code ignored;
        fs::remove_all(Long(path_), ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct Outcome {
    DWORD status = 0;
    std::string out;
    std::string err;
};

// Runs zenk-cli.exe (beside the test program) with `arguments`, each quoted
// as the C runtime reads a command line, in `folder`, with `input` on its
// standard input.
inline Outcome RunCli(const std::vector<std::wstring>& arguments, const fs::path& folder,
                      const TDynArr& input = {}) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const fs::path program = fs::path(self).parent_path() / ZENK_CLI_NAME;
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const std::wstring& argument : arguments) {
        line += L" \"";
        for (const wchar_t c : argument) line += c == L'"' ? std::wstring(L"\\\"") : std::wstring(1, c);
        line += L"\"";
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    CreatePipe(&inRead, &inWrite, &inherit, 0);
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    for (const HANDLE ours : {inWrite, outRead, errRead}) SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = inRead;
    start.hStdOutput = outWrite;
    start.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    Outcome outcome;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.wstring().c_str(), &start,
                        &process)) {
        outcome.status = DWORD(-1);
        outcome.err = "CreateProcessW failed: " + std::to_string(GetLastError());
        return outcome;
    }
    for (const HANDLE theirs : {inRead, outWrite, errWrite}) CloseHandle(theirs);
    auto drain = [](HANDLE from, std::string& into) {
        char piece[4096];
        DWORD got = 0;
        while (ReadFile(from, piece, sizeof piece, &got, nullptr) && got > 0) into.append(piece, got);
        CloseHandle(from);
    };
    std::thread outReader(drain, outRead, std::ref(outcome.out));
    std::thread errReader(drain, errRead, std::ref(outcome.err));
    DWORD put = 0;
    if (!input.empty()) WriteFile(inWrite, input.data(), DWORD(input.size()), &put, nullptr);
    CloseHandle(inWrite);
    outReader.join();
    errReader.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &outcome.status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return outcome;
}
