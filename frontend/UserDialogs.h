// The modal boxes and file choosers the window shows, behind one interface so
// that tests can answer them without a person at the screen.
#pragma once

#include <QString>
#include <optional>

class QWidget;

enum class MessageIcon { None, Information, Stop };

enum class FileDialogKind { Open, Save };

class UserDialogs {
public:
    virtual ~UserDialogs() = default;

    // A box with one OK button, centred on the screen; returns once it is
    // closed. `text` may hold "\r\n" line breaks.
    virtual void ShowMessage(MessageIcon icon, const QString& title, const QString& text) = 0;

    // Lets the user choose a file, starting at `current` when not empty.
    // Returns its full path, or nothing when the user cancels.
    virtual std::optional<QString> ChooseFile(QWidget* parent, FileDialogKind kind,
                                              const QString& current) = 0;
};

// QMessageBox and QFileDialog.
class QtUserDialogs : public UserDialogs {
public:
    void ShowMessage(MessageIcon icon, const QString& title, const QString& text) override;
    std::optional<QString> ChooseFile(QWidget* parent, FileDialogKind kind,
                                      const QString& current) override;
};
