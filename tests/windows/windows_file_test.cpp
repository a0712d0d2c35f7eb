// The file layer's Windows side, called directly: what an output takes over
// from its input, and the removal of files in flight that the console's
// control handler makes.
#include <gtest/gtest.h>

#include "test_data.h"
#include "windows_tools.h"
#include "zenk_files.h"

namespace {

FILETIME WriteTimeOf(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(Long(path).c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

// The modification time and the read-only attribute of the input reach the
// output, which is then complete and in place.
TEST(WindowsFileTest, OutputTakesTheInputsTimeAndAttributes) {
    TestFolder folder;
    const fs::path in = folder.path() / L"\u00e9t\u00e9.txt";
    WriteBytes(in, Generate(Shape::Text, 4000));
    const HANDLE file = CreateFileW(Long(in).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME past{};
    past.dwHighDateTime = 0x01d00000;  // in 2014
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &past));
    CloseHandle(file);
    ASSERT_TRUE(SetFileAttributesW(Long(in).c_str(), FILE_ATTRIBUTE_READONLY));

    const std::string inPath = Utf8(in.wstring());
    InputFile input = InputFile::Open(inPath);
    OutputFile output = OutputFile::Create(inPath + ".zenk", input, Replace::Never);
    output.TakeMetadataOf(input);
    PackFile(input, output);
    EXPECT_TRUE(output.Warnings().empty()) << output.Warnings().front();

    const fs::path out = folder.path() / L"\u00e9t\u00e9.txt.zenk";
    const FILETIME kept = WriteTimeOf(out);
    EXPECT_EQ(kept.dwHighDateTime, past.dwHighDateTime);
    EXPECT_EQ(kept.dwLowDateTime, past.dwLowDateTime);
    EXPECT_NE(GetFileAttributesW(Long(out).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    for (const fs::path& made : {in, out}) SetFileAttributesW(Long(made).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Ctrl+C, Ctrl+Break and closing the console end the process through one
// handler. Wine gives a process started here no console to send those
// events to, so a child (this program, running the test below) takes the
// handler's own path while it writes an output: the temporary file is gone
// once it has ended, with the status of a process that Ctrl+C ends, and
// the target was never made.
TEST(WindowsFileTest, InterruptRemovesTheTemporaryFileInFlight) {
    TestFolder folder;
    WriteBytes(folder.path() / L"in", Generate(Shape::Text, 4000));
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) +
                        L"\" --gtest_also_run_disabled_tests --gtest_filter=WindowsFileChild.*";
    SetEnvironmentVariableW(L"ZENK_TEST_FOLDER", folder.path().wstring().c_str());
    STARTUPINFOW start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &child));
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    EXPECT_EQ(status, DWORD(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(Names(folder.path()), std::vector<std::wstring>{L"in"});
}

// The child of the test above: interrupted with its output in flight.
TEST(WindowsFileChild, DISABLED_InterruptedWhileWriting) {
    wchar_t folder[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(L"ZENK_TEST_FOLDER", folder, MAX_PATH), 0u);
    InstallSignalCleanup();
    InputFile input = InputFile::Open(Utf8((fs::path(folder) / L"in").wstring()));
    OutputFile output = OutputFile::Create(Utf8((fs::path(folder) / L"out").wstring()), input, Replace::Never);
    const uint8_t some[] = {1, 2, 3};
    output.Write(some, sizeof some);
    ASSERT_EQ(Names(folder).size(), 2u);  // the input and the temporary file
    EndAsInterrupted();
}

// The identity that tells an output from its input: the same through a hard
// link, another for a copy.
TEST(WindowsFileTest, IdentityFollowsHardLinksNotCopies) {
    TestFolder folder;
    const fs::path in = folder.path() / L"in";
    WriteBytes(in, Bytes("same"));
    WriteBytes(folder.path() / L"copy", Bytes("same"));
    ASSERT_TRUE(CreateHardLinkW(Long(folder.path() / L"link").c_str(), Long(in).c_str(), nullptr));
    const auto identity = [&](const wchar_t* name) {
        return StatusOfPath(Utf8((folder.path() / name).wstring()), true).value().identity;
    };
    EXPECT_EQ(identity(L"link"), identity(L"in"));
    EXPECT_NE(identity(L"copy"), identity(L"in"));
}

}  // namespace
