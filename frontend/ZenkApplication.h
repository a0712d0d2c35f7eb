// The application object: its title and the one handler for errors that
// leave an event handler.
//
// An error must not unwind through Qt: Qt Widgets is built without exception
// support, so its frames would be left without running their destructors.
// Every handler therefore runs through GuardedHandler, which hands what it
// throws to the application's error handler before it reaches Qt.
#pragma once

#include <QApplication>
#include <QString>
#include <exception>

#include "UserDialogs.h"

// The window model's ApplicationTitle, in Qt's strings.
QString ApplicationTitle(const QString& programPath);

class ZenkApplication : public QApplication {
    Q_OBJECT

public:
    ZenkApplication(int& argc, char** argv);

    // Taken from argv[0]; titles the "Select file!!!" box and the error boxes.
    const QString& Title() const { return title_; }

    // The dialogs that show the error boxes; Qt's own unless replaced.
    UserDialogs& Dialogs() const { return *dialogs_; }
    void SetDialogs(UserDialogs& dialogs) { dialogs_ = &dialogs; }
    // The window that Qt's own boxes belong to and are centred over.
    void SetMainWindow(QWidget* window) { qtDialogs_.SetOwner(window); }

    // The application's error handler: shows `error` in an error box (stop
    // icon, titled with Title()); the program carries on.
    void HandleException(const std::exception& error);

private:
    QString title_;
    QtUserDialogs qtDialogs_;
    UserDialogs* dialogs_ = &qtDialogs_;
};

// An event handler to connect() in place of `handler`: runs it, and shows an
// exception it throws through the ZenkApplication's error handler, so that
// the action is abandoned and the window stays usable.
template <class Receiver>
class GuardedHandler {
public:
    GuardedHandler(Receiver* receiver, void (Receiver::*handler)())
        : receiver_(receiver), handler_(handler) {}

    void operator()() const {
        try {
            (receiver_->*handler_)();
        } catch (const std::exception& error) {
            auto* application = qobject_cast<ZenkApplication*>(QCoreApplication::instance());
            if (!application) throw;
            application->HandleException(error);
        }
    }

private:
    Receiver* receiver_;
    void (Receiver::*handler_)();
};
