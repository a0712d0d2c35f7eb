// What the window's test under Wine does from the Windows side, which a
// tool on the X side cannot:
//   window_test_helper drop TITLE PATH   drops PATH on the window titled TITLE
//   window_test_helper feed NAME         feeds \\.\pipe\NAME with bytes
// A drop is the WM_DROPFILES message that DragAcceptFiles asks for, its
// DROPFILES block written into the window's process, where the system's own
// drop would put it. The feeder writes a piece every few milliseconds until
// its reader goes away, for a job that lasts as long as the test needs.
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Drop(const wchar_t* title, const wchar_t* path) {
    const HWND window = FindWindowW(nullptr, title);
    if (window == nullptr) {
        std::fprintf(stderr, "no window titled %ls\n", title);
        return 1;
    }
    // DROPFILES, then the wide path, then the empty name that ends the list.
    const size_t pathBytes = (std::wcslen(path) + 2) * sizeof(wchar_t);
    std::vector<char> block(sizeof(DROPFILES) + pathBytes, 0);
    DROPFILES header{};
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    std::memcpy(block.data(), &header, sizeof header);
    std::memcpy(block.data() + sizeof header, path, pathBytes - 2 * sizeof(wchar_t));

    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    const HANDLE target = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, process);
    void* remote = target ? VirtualAllocEx(target, nullptr, block.size(), MEM_COMMIT, PAGE_READWRITE) : nullptr;
    if (remote == nullptr || !WriteProcessMemory(target, remote, block.data(), block.size(), nullptr) ||
        !PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0)) {
        std::fprintf(stderr, "cannot drop on the window: error %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(target);
    return 0;
}

int Feed(const wchar_t* name) {
    const std::wstring path = std::wstring(L"\\\\.\\pipe\\") + name;
    const HANDLE pipe = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                         1 << 16, 1 << 16, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot make %ls: error %lu\n", path.c_str(), GetLastError());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
    std::vector<unsigned char> piece(4096);
    unsigned state = 12345;
    // At most a minute: a test that went wrong ends all the same.
    for (int k = 0; k < 3000; ++k) {
        for (unsigned char& byte : piece) byte = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
        DWORD written = 0;
        if (!WriteFile(pipe, piece.data(), DWORD(piece.size()), &written, nullptr)) break;  // the reader went away
        Sleep(20);
    }
    CloseHandle(pipe);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wcscmp(argv[1], L"drop") == 0) return Drop(argv[2], argv[3]);
    if (argc == 3 && std::wcscmp(argv[1], L"feed") == 0) return Feed(argv[2]);
    std::fprintf(stderr, "usage: window_test_helper drop TITLE PATH | feed NAME\n");
    return 2;
}
