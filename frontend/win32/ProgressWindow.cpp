/*
 * Shows a job's progress in a modeless dialog centred over its owner. The constructor creates the
 * dialog with `this` as its creation parameter, and Procedure stores it in the dialog's user data.
 * Update refreshes the name, detail, bar and percent from the job model, and switches the bar
 * between marquee and position when the model gains or loses a per-mille value. Cancel, Escape and
 * the close box all call the callback given at construction.
 */
#include "ProgressWindow.h"

#include <commctrl.h>

#include "resource_ids.h"
#include "win32/wide.h"

namespace {

constexpr UINT kMarqueeMs = 30;  // the marquee's step

void SetText(HWND window, int id, const std::string& text) {
    const std::wstring wide = WideFromUtf8(text);
    wchar_t shown[512] = L"";
    GetDlgItemTextW(window, id, shown, 512);
    if (wide != shown) SetDlgItemTextW(window, id, wide.c_str());  // unchanged text does not flicker
}

void CentreOver(HWND window, HWND owner) {
    RECT ownerRect, rect;
    GetWindowRect(owner, &ownerRect);
    GetWindowRect(window, &rect);
    // The window's width is subtracted from the owner's edges before halving: an owner spanning
    // 100 to 500 with a window 200 wide gives x = 200.
    SetWindowPos(window, nullptr, (ownerRect.left + ownerRect.right - (rect.right - rect.left)) / 2,
                 (ownerRect.top + ownerRect.bottom - (rect.bottom - rect.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

ProgressWindow::ProgressWindow(HINSTANCE instance, HWND owner, const std::string& title,
                               std::function<void()> cancel)
    : cancel_(std::move(cancel)) {
    window_ = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_PROGRESS), owner, Procedure,
                                 reinterpret_cast<LPARAM>(this));
    SetWindowTextW(window_, WideFromUtf8(title).c_str());
    SendDlgItemMessageW(window_, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, JobModel::kProgressSteps);
    CentreOver(window_, owner);
}

ProgressWindow::~ProgressWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
}

void ProgressWindow::Update(const JobModel& job) {
    SetText(window_, IDC_PROGRESS_NAME, job.Label());
    SetText(window_, IDC_PROGRESS_DETAIL, job.DetailText());
    const std::optional<int> perMille = job.PerMille();
    const HWND bar = GetDlgItem(window_, IDC_PROGRESS_BAR);
    // The style is toggled only when the per-mille value appears or disappears, not on every
    // update.
    if (marquee_ != !perMille) {
        marquee_ = !perMille;
        const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
        SetWindowLongPtrW(bar, GWL_STYLE, marquee_ ? style | PBS_MARQUEE : style & ~LONG_PTR(PBS_MARQUEE));
        SendMessageW(bar, PBM_SETMARQUEE, marquee_, kMarqueeMs);
    }
    if (perMille) SendMessageW(bar, PBM_SETPOS, WPARAM(*perMille), 0);
    // Per mille is truncated to whole percent, so 457 shows "45%"; the marquee case shows nothing.
    SetText(window_, IDC_PROGRESS_PERCENT, perMille ? std::to_string(*perMille / 10) + "%" : std::string());
    ShowWindow(window_, SW_SHOWNA);
}

INT_PTR CALLBACK ProgressWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // lParam is the `this` passed to CreateDialogParamW; messages that arrive before this one
        // find no pointer and are left unhandled.
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        return TRUE;
    }
    auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr) return FALSE;
    // Cancel, Escape (IDCANCEL) and the close box.
    if ((message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) || message == WM_CLOSE) {
        self->cancel_();
        return TRUE;
    }
    return FALSE;
}
