// zenk.exe: the desktop window that packs and unpacks ZENK data files, on
// the Win32 API and the common controls. `zenk.exe FILE` opens the window
// with FILE as its input ("Open with"); `zenk.exe --help` and `--version`
// answer on the console it was started from.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include "VelkaranCoder.h"
#include "UserDialogs.h"
#include "win32/wide.h"
#include "window_model.h"
#include "zenk_files.h"

namespace {

constexpr char kProgram[] = "zenk";

// The program's title, from its file's name: "Zenk" for zenk.exe.
std::string ProgramTitle() {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    while ((length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()))) == path.size())
        path.resize(path.size() * 2);
    path.resize(length);
    return ApplicationTitle(Utf8FromWide(path));
}

// A program of the window's kind has no console of its own: its answer goes
// to standard output or error where they lead somewhere (a pipe, a file),
// else to the console of the program that started it, else into a box.
void Answer(const std::string& text, bool error, const std::string& title) {
    const StandardStream stream = error ? StandardStream::Error : StandardStream::Output;
    NativeFile out = StandardHandle(stream);
    HANDLE console = INVALID_HANDLE_VALUE;
    if ((out == nullptr || out == NoFile()) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
        out = console;
    }
    bool written = false;
    if (out != nullptr && out != NoFile()) {
        try {
            WriteAll(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
            written = true;
        } catch (const std::exception&) {
        }
    }
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    if (!written) ShowMessage(nullptr, {error ? MessageIcon::Stop : MessageIcon::Information, title, text});
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string title = ProgramTitle();
    const CommandLine line = ReadCommandLine(ProgramArguments(argc, argv));
    switch (line.request) {
    case CommandLine::Request::Help: Answer(UsageText(kProgram), false, title); return 0;
    case CommandLine::Request::Version: Answer(VersionText(kProgram), false, title); return 0;
    case CommandLine::Request::Error:
        Answer(std::string(kProgram) + ": " + line.error + "\nTry '" + kProgram + " --help' for more information.\n",
               true, title);
        return 2;
    case CommandLine::Request::Window: break;
    }

    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    // The file dialogs are COM objects of the window's thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    int status = 1;
    {
        TForm1 Form1(GetModuleHandleW(nullptr), title);
        if (Form1.Handle() != nullptr) {
            Form1.TakeInputFile(line.input);
            Form1.Show();
            MSG message;
            BOOL got;
            while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
                if (Form1.TakeKeys(message)) continue;
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            status = got == 0 ? int(message.wParam) : 1;
        }
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return status;
}
