// The modal boxes and file choosers of the Win32 window, each owned by the
// window that shows it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "window_model.h"

// A box with one OK button, owned by `owner` and centred over it; returns
// once it is closed. Lines may end in "\r\n".
void ShowMessage(HWND owner, const Message& message);

enum class FileDialogKind { Open, Save };

// The system's open or save dialog, starting at `current` when not empty:
// no filter, no default extension, the file need not exist, and an existing
// one is replaced without asking. The chosen file's full path, or nothing
// when the user cancels.
std::optional<std::string> ChooseFile(HWND owner, FileDialogKind kind, const std::string& current);
