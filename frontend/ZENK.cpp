// zenk: the desktop window that packs and unpacks ZENK data files.
// `zenk FILE` opens the window with FILE as its input ("Open with").
#include "VelkaranCoder.h"
#include "ZenkApplication.h"
#include "zenk_files.h"

int main(int argc, char* argv[]) {
    // A logout's SIGHUP or SIGTERM during a job takes its temporary file along;
    // a pipe whose reader went away is a write error, not the window's end.
    InstallSignalCleanup();
    IgnoreBrokenPipes();
    ZenkApplication application(argc, argv);
    // Ties the window to its desktop entry, zenk.desktop, for its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("zenk"));
    TForm1 Form1(application.Dialogs(), application.Title());
    Form1.TakeCommandLine(QCoreApplication::arguments());
    Form1.show();
    return application.exec();
}
