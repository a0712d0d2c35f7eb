#include "VelkaranCoder.h"

#include <commctrl.h>
#include <shellapi.h>

#include <vector>

#include "UserDialogs.h"
#include "resource_ids.h"
#include "win32/wide.h"

namespace {

// Posted by a job's thread to the form.
constexpr UINT kJobProgressed = WM_APP + 1;
constexpr UINT kJobFinished = WM_APP + 2;
constexpr UINT_PTR kProgressTimer = 1;

// The form as laid out at 96 pixels per inch: its outer size, its place on
// the screen, and its controls' places in its client area. The radio buttons
// sit in the group box at 16, 16 and 16, 48 of its own.
constexpr SIZE kFormSize{275, 275};
constexpr POINT kFormPosition{235, 112};
constexpr int kFontHeight = -11;  // "MS Sans Serif", 8 points
struct Placement {
    int id;
    RECT pixels;  // left, top, width, height
};
constexpr Placement kPlacements[] = {
    {IDC_GROUPBOX1, {32, 24, 185, 73}}, {IDC_PACK, {32 + 16, 24 + 16, 113, 17}},
    {IDC_UNPACK, {32 + 16, 24 + 48, 113, 17}}, {IDC_OPENP, {37, 112, 121, 21}},
    {IDC_OPENB, {173, 112, 40, 22}}, {IDC_SAVEP, {37, 144, 121, 21}},
    {IDC_SAVEB, {173, 144, 40, 22}}, {IDC_BUTTON1, {88, 176, 75, 25}},
    {IDC_INFORM, {30, 205, 190, 22}},
};
// The controls that could start or change a job, disabled while one runs.
constexpr int kJobControls[] = {IDC_BUTTON1, IDC_OPENP, IDC_SAVEP, IDC_OPENB,
                                IDC_SAVEB, IDC_GROUPBOX1, IDC_PACK, IDC_UNPACK};

// The window's DPI: GetDpiForWindow where the system has it (Windows 10),
// else the screen's.
UINT WindowDpi(HWND window) {
    using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpiForWindow != nullptr) {
        const UINT dpi = getDpiForWindow(window);
        if (dpi != 0) return dpi;
    }
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? UINT(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// The form places its controls itself at every DPI: the system's scaling of
// a dialog's template on a change of monitor is turned off where it has one.
void KeepDialogFromRescaling(HWND window) {
    using SetBehaviourCall = BOOL(WINAPI*)(HWND, int, int);
    const auto setBehaviour = reinterpret_cast<SetBehaviourCall>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetDialogDpiChangeBehavior")));
    constexpr int kDisableAll = 1;  // DDC_DISABLE_ALL
    if (setBehaviour != nullptr) setBehaviour(window, kDisableAll, kDisableAll);
}

// The choosers are speed buttons, which take no focus: a click leaves it
// where it was.
LRESULT CALLBACK KeepFocusAway(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_SETFOCUS && wParam != 0 && IsWindow(reinterpret_cast<HWND>(wParam))) {
        SetFocus(reinterpret_cast<HWND>(wParam));
        return 0;
    }
    return DefSubclassProc(button, message, wParam, lParam);
}

// `path` made absolute as the file layer makes it, but a device's or the
// long form's path ("\\.\pipe\NAME", "\\?\C:\...") kept as written: the
// standard library would take its "." or "?" for a name.
std::string FullPathOf(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("\\\\?\\", 0) == 0) return path;
    return Utf8FromPath(AbsolutePath(PathFromUtf8(path)));
}

}  // namespace

TForm1::TForm1(HINSTANCE instance, const std::string& applicationTitle)
    : instance_(instance), model_(applicationTitle), jobModel_(applicationTitle) {
    keys_ = LoadAcceleratorsW(instance_, MAKEINTRESOURCEW(IDA_FORM1));
    window_ = CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_FORM1), nullptr, Procedure,
                                 reinterpret_cast<LPARAM>(this));
    if (window_ == nullptr) return;
    KeepDialogFromRescaling(window_);
    bigIcon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDI_ZENK), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDI_ZENK), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    for (const int id : {IDC_OPENB, IDC_SAVEB}) SetWindowSubclass(GetDlgItem(window_, id), KeepFocusAway, 0, 0);
    SetWindowPos(window_, nullptr, kFormPosition.x, kFormPosition.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    LayOut(WindowDpi(window_));
    DragAcceptFiles(window_, TRUE);
    ShowModel();
}

void TForm1::Show() {
    ShowWindow(window_, SW_SHOWNORMAL);
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(window_, IDC_BUTTON1)), TRUE);
}

// A job still running is cancelled, and its thread joined, by ~BackgroundJob.
TForm1::~TForm1() {
    progress_.reset();
    if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
    job_.reset();
    if (font_ != nullptr) DeleteObject(font_);
    if (bigIcon_ != nullptr) DestroyIcon(bigIcon_);
    if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
}

void TForm1::LayOut(UINT dpi) {
    const auto scale = [dpi](LONG pixels) { return MulDiv(pixels, int(dpi), USER_DEFAULT_SCREEN_DPI); };
    const HFONT font = CreateFontW(scale(kFontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                   DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
    for (const Placement& placement : kPlacements) {
        const HWND control = GetDlgItem(window_, placement.id);
        SetWindowPos(control, nullptr, scale(placement.pixels.left), scale(placement.pixels.top),
                     scale(placement.pixels.right), scale(placement.pixels.bottom), SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    SetWindowPos(window_, nullptr, 0, 0, scale(kFormSize.cx), scale(kFormSize.cy),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (font_ != nullptr) DeleteObject(font_);
    font_ = font;
}

bool TForm1::TakeKeys(MSG& message) {
    if (progress_ && IsDialogMessageW(progress_->Handle(), &message)) return true;
    if (message.hwnd != window_ && !IsChild(window_, message.hwnd)) return false;
    if (!jobModel_.Busy() && TranslateAcceleratorW(window_, keys_, &message)) return true;
    return IsDialogMessageW(window_, &message);
}

INT_PTR CALLBACK TForm1::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<TForm1*>(lParam)->window_ = window;
        return FALSE;  // the constructor sets the focus
    }
    auto* self = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, DWLP_USER));
    return self != nullptr ? self->Handle(message, wParam, lParam) : FALSE;
}

INT_PTR TForm1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: Command(LOWORD(wParam), HIWORD(wParam)); return TRUE;
    case WM_DROPFILES: Dropped(reinterpret_cast<HDROP>(wParam)); return TRUE;
    case WM_TIMER:
        if (wParam == kProgressTimer) ShowProgress();
        return TRUE;
    case kJobProgressed: TakeProgress(); return TRUE;
    case kJobFinished: FinishJob(); return TRUE;
    case WM_SETCURSOR:
        if (!jobModel_.Busy() || LOWORD(lParam) != HTCLIENT) return FALSE;
        SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
        SetWindowLongPtrW(window_, DWLP_MSGRESULT, TRUE);
        return TRUE;
    case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        LayOut(HIWORD(wParam));
        return TRUE;
    }
    case WM_CLOSE: Close(); return TRUE;
    case WM_DESTROY: PostQuitMessage(0); return TRUE;
    default: return FALSE;
    }
}

void TForm1::Command(int id, int code) {
    switch (id) {
    case IDC_BUTTON1:
        if (code == BN_CLICKED) Button1Click();
        break;
    case IDC_OPENB:  // also Ctrl+O
        if (code == BN_CLICKED || code == 1) OpenBClick();
        break;
    case IDC_SAVEB:  // also Ctrl+S
        if (code == BN_CLICKED || code == 1) SaveBClick();
        break;
    case IDC_PACK:
        if (code == BN_CLICKED) PackClick();
        break;
    case IDC_UNPACK:
        if (code == BN_CLICKED) UnpackClick();
        break;
    case IDC_OPENP:
        if (code == EN_CHANGE) model_.EditInput(FieldText(IDC_OPENP));
        break;
    case IDC_SAVEP:
        if (code == EN_CHANGE) model_.EditOutput(FieldText(IDC_SAVEP));
        break;
    default: break;  // IDCANCEL, Escape: the form stays open
    }
}

std::string TForm1::FieldText(int id) const {
    const HWND field = GetDlgItem(window_, id);
    std::wstring text(size_t(GetWindowTextLengthW(field)) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(field, text.data(), int(text.size()))));
    return Utf8FromWide(text);
}

void TForm1::ShowModel() {
    CheckRadioButton(window_, IDC_PACK, IDC_UNPACK,
                     model_.CurrentMode() == Mode::Compress ? IDC_PACK : IDC_UNPACK);
    SetDlgItemTextW(window_, IDC_BUTTON1, WideFromUtf8(model_.ActionCaption()).c_str());
    // Set only when changed, so that the caret stays where it is.
    if (FieldText(IDC_OPENP) != model_.InputText())
        SetDlgItemTextW(window_, IDC_OPENP, WideFromUtf8(model_.InputText()).c_str());
    if (FieldText(IDC_SAVEP) != model_.OutputText())
        SetDlgItemTextW(window_, IDC_SAVEP, WideFromUtf8(model_.OutputText()).c_str());
}

void TForm1::TakeInputFile(const std::string& path) {
    if (jobModel_.Busy() || path.empty()) return;
    model_.TakeInputFile(FullPathOf(path));
    ShowModel();
}

void TForm1::Dropped(HDROP drop) {
    std::vector<std::string> paths;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT k = 0; k < count; ++k) {
        std::wstring path(size_t(DragQueryFileW(drop, k, nullptr, 0)) + 1, L'\0');
        path.resize(DragQueryFileW(drop, k, path.data(), UINT(path.size())));
        paths.push_back(Utf8FromWide(path));
    }
    DragFinish(drop);
    if (const std::optional<std::string> path = DroppedFile(paths)) TakeInputFile(*path);
}

void TForm1::OpenBClick() {
    if (jobModel_.Busy()) return;
    if (const std::optional<std::string> path = ChooseFile(window_, FileDialogKind::Open, model_.ConfirmedInput())) {
        model_.ConfirmInput(*path);
        ShowModel();
    }
}

// The chooser starts at the output field's path: the suggested output, in
// the input's folder, unless the user put another there.
void TForm1::SaveBClick() {
    if (jobModel_.Busy()) return;
    const std::string& start = model_.OutputText().empty() ? model_.ConfirmedOutput() : model_.OutputText();
    if (const std::optional<std::string> path = ChooseFile(window_, FileDialogKind::Save, start)) {
        model_.ConfirmOutput(*path);
        ShowModel();
    }
}

void TForm1::PackClick() {
    model_.SetMode(Mode::Compress);
    ShowModel();
}

void TForm1::UnpackClick() {
    model_.SetMode(Mode::Decompress);
    ShowModel();
}

void TForm1::Button1Click() {
    if (jobModel_.Busy()) return;
    switch (model_.PressAction()) {
    case WindowModel::Press::Pack: DPack(); break;
    case WindowModel::Press::Unpack: DUnpack(); break;
    case WindowModel::Press::Refuse: ShowMessage(window_, model_.SelectFileMessage()); break;
    }
}

// The output is written beside its target and put in place only when
// complete, so a failure or a cancel at any step leaves the files as they
// were.
void TForm1::DPack() {
    StartJob(Mode::Compress, PackAction(model_.InputText(), model_.OutputText(), jobSummary_));
}

void TForm1::DUnpack() { StartJob(Mode::Decompress, UnpackAction(model_.InputText(), model_.OutputText())); }

// The controls that could start or change a job are disabled at once, so a
// click made while the job runs is not kept for later. The progress window
// waits a moment: most jobs end before it would be read.
void TForm1::StartJob(Mode mode, BackgroundJob::Action action) {
    if (!jobModel_.Start(mode, model_.InputText(), JobModel::Clock::now())) return;
    focusBeforeJob_ = GetFocus();
    SetJobControlsEnabled(false);
    reportedDone_ = reportedTotal_ = 0;
    reportPosted_ = false;
    const HWND window = window_;
    job_ = std::make_unique<BackgroundJob>(
        [this, window](uint64_t done, uint64_t total) {
            reportedDone_.store(done, std::memory_order_relaxed);
            reportedTotal_.store(total, std::memory_order_relaxed);
            if (!reportPosted_.exchange(true)) PostMessageW(window, kJobProgressed, 0, 0);
        },
        [window] { PostMessageW(window, kJobFinished, 0, 0); });
    SetTimer(window_, kProgressTimer, UINT(JobModel::kProgressDelay.count()), nullptr);
    job_->Start(std::move(action), ActionControl().pieceSize);
}

void TForm1::TakeProgress() {
    reportPosted_ = false;
    jobModel_.Report(reportedDone_.load(std::memory_order_relaxed), reportedTotal_.load(std::memory_order_relaxed),
                     JobModel::Clock::now());
    if (progress_) progress_->Update(jobModel_);
}

void TForm1::ShowProgress() {
    KillTimer(window_, kProgressTimer);
    if (!jobModel_.ProgressWanted() || progress_) return;
    progress_ = std::make_unique<ProgressWindow>(instance_, window_, model_.ApplicationTitle(), [this] { CancelJob(); });
    progress_->Update(jobModel_);
    SetFocus(GetDlgItem(progress_->Handle(), IDCANCEL));
}

void TForm1::CancelJob() {
    if (jobModel_.Cancel() && job_) job_->Cancel();
    if (progress_) progress_->Hide();
}

// The summary and the error boxes come only after the window is back to
// normal: controls enabled, no progress window.
void TForm1::FinishJob() {
    if (!job_) return;
    KillTimer(window_, kProgressTimer);
    progress_.reset();
    SetJobControlsEnabled(true);
    const std::exception_ptr error = job_->Wait();
    job_.reset();
    const JobModel::End end = jobModel_.Finish(error, jobSummary_);
    if (focusBeforeJob_ != nullptr && IsWindowEnabled(focusBeforeJob_)) SetFocus(focusBeforeJob_);
    if (end.closeWindow) {
        DestroyWindow(window_);
        return;
    }
    if (end.message) ShowMessage(window_, *end.message);
}

void TForm1::SetJobControlsEnabled(bool enabled) {
    for (const int id : kJobControls) EnableWindow(GetDlgItem(window_, id), enabled);
}

// Closing waits for the job to stop: cancelled, it ends at its next piece,
// and the window closes then.
void TForm1::Close() {
    if (!jobModel_.Busy()) {
        DestroyWindow(window_);
        return;
    }
    jobModel_.RequestClose();
    if (job_) job_->Cancel();
    if (progress_) progress_->Hide();
}
