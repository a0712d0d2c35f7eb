#include "UserDialogs.h"

#include <shobjidl.h>

#include <algorithm>
#include <filesystem>

#include "win32/wide.h"

namespace {

// Marks a box once it has been centred, so that it stays where the user
// moves it when it is activated again.
constexpr wchar_t kCentredMark[] = L"ZenkCentred";

UINT BoxStyle(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information: return MB_ICONINFORMATION;
    case MessageIcon::Stop: return MB_ICONSTOP;
    case MessageIcon::None: break;
    }
    return 0;
}

// MessageBoxW centres its box on the screen: this hook, which lives for one
// box, moves it over its owner as it is first activated, kept within the
// owner's monitor.
LRESULT CALLBACK CentreOverOwner(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        const HWND box = reinterpret_cast<HWND>(wParam);
        const HWND owner = GetWindow(box, GW_OWNER);
        if (owner != nullptr && GetPropW(box, kCentredMark) == nullptr) {
            SetPropW(box, kCentredMark, box);
            RECT boxRect, ownerRect;
            GetWindowRect(box, &boxRect);
            GetWindowRect(owner, &ownerRect);
            MONITORINFO monitor{};
            monitor.cbSize = sizeof monitor;
            GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
            const LONG width = boxRect.right - boxRect.left;
            const LONG height = boxRect.bottom - boxRect.top;
            LONG x = (ownerRect.left + ownerRect.right - width) / 2;
            LONG y = (ownerRect.top + ownerRect.bottom - height) / 2;
            x = std::max(monitor.rcWork.left, std::min(x, monitor.rcWork.right - width));
            y = std::max(monitor.rcWork.top, std::min(y, monitor.rcWork.bottom - height));
            SetWindowPos(box, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A COM interface released when it leaves its scope.
template <class Interface>
class Held {
public:
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (pointer_) pointer_->Release();
    }
    Interface** operator&() { return &pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

private:
    Interface* pointer_ = nullptr;
};

// The dialog opens in the folder of `current` with its name filled in, also
// when the file does not exist yet.
void StartAt(IFileDialog* dialog, const std::string& current) {
    const std::filesystem::path path = AbsolutePath(PathFromUtf8(current));
    Held<IShellItem> folder;
    if (path.has_parent_path() &&
        SUCCEEDED(SHCreateItemFromParsingName(path.parent_path().c_str(), nullptr, IID_PPV_ARGS(&folder))))
        dialog->SetFolder(folder.operator->());
    if (path.has_filename()) dialog->SetFileName(path.filename().c_str());
}

}  // namespace

void ShowMessage(HWND owner, const Message& message) {
    const HHOOK hook = SetWindowsHookExW(WH_CBT, CentreOverOwner, nullptr, GetCurrentThreadId());
    MessageBoxW(owner, WideFromUtf8(message.text).c_str(), WideFromUtf8(message.title).c_str(),
                MB_OK | BoxStyle(message.icon));
    if (hook != nullptr) UnhookWindowsHookEx(hook);
}

std::optional<std::string> ChooseFile(HWND owner, FileDialogKind kind, const std::string& current) {
    Held<IFileDialog> dialog;
    const CLSID& type = kind == FileDialogKind::Open ? CLSID_FileOpenDialog : CLSID_FileSaveDialog;
    if (FAILED(CoCreateInstance(type, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog)))) return std::nullopt;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
    options &= ~(FOS_FILEMUSTEXIST | FOS_OVERWRITEPROMPT);
    dialog->SetOptions(options);
    if (!current.empty()) StartAt(dialog.operator->(), current);
    if (FAILED(dialog->Show(owner))) return std::nullopt;  // cancelled, or no dialog
    Held<IShellItem> chosen;
    wchar_t* path = nullptr;
    if (FAILED(dialog->GetResult(&chosen)) || FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path)))
        return std::nullopt;
    std::string result = Utf8FromWide(std::wstring(path));
    CoTaskMemFree(path);
    if (result.empty()) return std::nullopt;
    return result;
}
