// The application object: its title and the one handler for errors that
// leave an event handler.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>

#include "UserDialogs.h"

// The title of the program whose file is `programPath`: the file's name up
// to its first period, every character after the first in lower case.
QString ApplicationTitle(const QString& programPath);

class ZenkApplication : public QApplication {
public:
    ZenkApplication(int& argc, char** argv);

    // Taken from argv[0]; titles the "Select file!!!" box and the error boxes.
    const QString& Title() const { return title_; }

    // The dialogs that show the error boxes; Qt's own unless replaced.
    UserDialogs& Dialogs() const { return *dialogs_; }
    void SetDialogs(UserDialogs& dialogs) { dialogs_ = &dialogs; }

    // Delivers the event. An exception from the receiver abandons what it was
    // doing and is shown in an error box; the program carries on.
    bool notify(QObject* receiver, QEvent* event) override;

private:
    void ShowError(const std::exception& error);

    QString title_;
    QtUserDialogs qtDialogs_;
    UserDialogs* dialogs_ = &qtDialogs_;
};
