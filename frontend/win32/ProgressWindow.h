// The progress window of a job: the file's name, a bar, the percent, the
// bytes done of the total and the time left, and Cancel (also Escape and
// the close box). Owned by the form and shown over it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "window_model.h"

class ProgressWindow {
public:
    ProgressWindow(HINSTANCE instance, HWND owner, const std::string& title, std::function<void()> cancel);
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    HWND Handle() const { return window_; }
    // Shows what `job` tells: a marquee for an input with no size.
    void Update(const JobModel& job);
    void Hide() { ShowWindow(window_, SW_HIDE); }

private:
    static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::function<void()> cancel_;
    HWND window_ = nullptr;
    bool marquee_ = false;
};
