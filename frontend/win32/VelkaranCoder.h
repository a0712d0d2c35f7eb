// The main window on the Win32 API: the form of the resource script, its
// controls placed at the form's pixels for the monitor's DPI, and the
// handlers that the window model decides for. A job runs on a worker thread
// and reports to the window by posted messages.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <memory>
#include <string>

#include "ProgressWindow.h"
#include "background_job.h"
#include "window_model.h"

class TForm1 {
public:
    TForm1(HINSTANCE instance, const std::string& applicationTitle);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND Handle() const { return window_; }
    // Shows the window, the action button focused.
    void Show();
    // The keys of the form and of the progress window: Tab, Return, Space,
    // the arrows in the mode group, Escape, Ctrl+O and Ctrl+S. True when
    // `message` was one of theirs and has been handled.
    bool TakeKeys(MSG& message);

    // Takes `path` as the input as if confirmed in the open dialog, with the
    // mode its name suggests and the suggested output: for a dropped file and
    // the program's command line.
    void TakeInputFile(const std::string& path);

    // Pack or unpack the input field's file into the output field's on a
    // worker thread; the summary or the error box follows its end.
    void DPack();
    void DUnpack();

    void OpenBClick();
    void SaveBClick();
    void PackClick();
    void UnpackClick();
    void Button1Click();

private:
    static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Command(int id, int code);

    void LayOut(UINT dpi);
    void ShowModel();
    std::string FieldText(int id) const;
    void Close();
    void Dropped(HDROP drop);

    void StartJob(Mode mode, BackgroundJob::Action action);
    void FinishJob();
    void CancelJob();
    void ShowProgress();
    void TakeProgress();
    void SetJobControlsEnabled(bool enabled);

    const HINSTANCE instance_;
    WindowModel model_;
    JobModel jobModel_;
    HWND window_ = nullptr;
    HACCEL keys_ = nullptr;
    HFONT font_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;

    std::unique_ptr<BackgroundJob> job_;
    PackSummary jobSummary_;  // written by the job, read once it has ended
    // The job's last report, taken by the window when the message posted
    // for it arrives; one such message is in the queue at a time.
    std::atomic<uint64_t> reportedDone_{0};
    std::atomic<uint64_t> reportedTotal_{0};
    std::atomic<bool> reportPosted_{false};
    HWND focusBeforeJob_ = nullptr;
    std::unique_ptr<ProgressWindow> progress_;
};
