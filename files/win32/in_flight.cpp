// The console's control handler and its table of temporary files in flight.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <iterator>
#include <windows.h>

#include "in_flight.h"
#include "wide.h"

namespace {

// A fixed table, as on POSIX: the handler runs on a thread of its own while
// the others go on, and takes no lock. A slot is Claimed while its path is
// written and Active once it is complete. The paths are absolute, in the
// long form: the handler needs no working folder.
constexpr size_t kLongPathMax = 32768;
struct InFlightSlot {
    enum State { Free, Claimed, Active };
    std::atomic<int> state{Free};
    wchar_t path[kLongPathMax];
};
InFlightSlot inFlight[kMaxFilesInFlight];

UINT consoleCodePage = 0;  // the console's own, given back at the end

void RestoreConsole() {
    if (consoleCodePage != 0) SetConsoleOutputCP(consoleCodePage);
}

BOOL WINAPI RemoveInFlightAndExit(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        EndAsInterrupted();
    }
    return FALSE;
}

}  // namespace

// The files are open still: a name that cannot go at once (Wine, older
// Windows) is pending deletion, which the handles closing at the exit
// complete.
void EndAsInterrupted() {
    RemoveFilesInFlight();
    RestoreConsole();
    ExitProcess(DWORD(STATUS_CONTROL_C_EXIT));
}

void RemoveFilesInFlight() {
    for (InFlightSlot& slot : inFlight)
        if (slot.state.load() == InFlightSlot::Active) DeletePath(slot.path);
}

int RegisterInFlight(const std::string& path) {
    const std::wstring wide = WidePath(path);
    if (wide.size() >= kLongPathMax) return -1;
    for (int slot = 0; slot < int(std::size(inFlight)); ++slot) {
        int expected = InFlightSlot::Free;
        if (!inFlight[slot].state.compare_exchange_strong(expected, InFlightSlot::Claimed)) continue;
        std::memcpy(inFlight[slot].path, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
        inFlight[slot].state = InFlightSlot::Active;
        return slot;
    }
    return -1;
}

void UnregisterInFlight(int slot) {
    if (slot >= 0) inFlight[slot].state = InFlightSlot::Free;
}

void InstallSignalCleanup() { SetConsoleCtrlHandler(RemoveInFlightAndExit, TRUE); }

// Windows has no SIGPIPE: a write to a pipe whose reader went away fails.
void IgnoreBrokenPipes() {}

void GuardStandardStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const UINT current = GetConsoleOutputCP();
    if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        consoleCodePage = current;
        std::atexit(RestoreConsole);
    }
}
