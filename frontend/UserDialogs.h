// The modal boxes and file choosers the window shows, behind one interface so
// that tests can answer them without a person at the screen.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

#include "window_model.h"

enum class FileDialogKind { Open, Save };

class UserDialogs {
public:
    virtual ~UserDialogs() = default;

    // A box with one OK button, centred over the main window; returns once
    // it is closed. `text` may hold "\r\n" line breaks.
    virtual void ShowMessage(MessageIcon icon, const QString& title, const QString& text) = 0;

    // Lets the user choose a file, starting at `current` when not empty.
    // Returns its full path, or nothing when the user cancels.
    virtual std::optional<QString> ChooseFile(QWidget* parent, FileDialogKind kind,
                                              const QString& current) = 0;
};

// QMessageBox and QFileDialog.
class QtUserDialogs : public UserDialogs {
public:
    // The window the boxes belong to and are centred over; none: the screen.
    void SetOwner(QWidget* owner) { owner_ = owner; }
    void ShowMessage(MessageIcon icon, const QString& title, const QString& text) override;
    std::optional<QString> ChooseFile(QWidget* parent, FileDialogKind kind,
                                      const QString& current) override;

private:
    QPointer<QWidget> owner_;
};
