// zenk: the desktop window that packs and unpacks ZENK data files.
// `zenk FILE` opens the window with FILE as its input ("Open with");
// `zenk --help` and `zenk --version` answer on the console.
#include <cstdio>

#include "VelkaranCoder.h"
#include "ZenkApplication.h"
#include "window_model.h"
#include "zenk_files.h"

namespace {

constexpr char kProgram[] = "zenk";

// Help and version are answered before Qt looks for a display; errors only
// once Qt has taken its own options (-platform, -style) from the arguments.
std::optional<int> AnswerOnConsole(const CommandLine& line, bool withErrors) {
    switch (line.request) {
    case CommandLine::Request::Help: std::fputs(UsageText(kProgram).c_str(), stdout); return 0;
    case CommandLine::Request::Version: std::fputs(VersionText(kProgram).c_str(), stdout); return 0;
    case CommandLine::Request::Error:
        if (!withErrors) break;
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgram, line.error.c_str(),
                     kProgram);
        return 2;
    case CommandLine::Request::Window: break;
    }
    return std::nullopt;
}

std::vector<std::string> WithoutProgram(const QStringList& arguments) {
    std::vector<std::string> words;
    for (qsizetype i = 1; i < arguments.size(); ++i) words.push_back(arguments[i].toStdString());
    return words;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const std::optional<int> status = AnswerOnConsole(ReadCommandLine(ProgramArguments(argc, argv)), false))
        return *status;
    // A logout's SIGHUP or SIGTERM during a job takes its temporary file along;
    // a pipe whose reader went away is a write error, not the window's end.
    InstallSignalCleanup();
    IgnoreBrokenPipes();
    ZenkApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (const std::optional<int> status = AnswerOnConsole(ReadCommandLine(WithoutProgram(arguments)), true))
        return *status;
    // Ties the window to its desktop entry, zenk.desktop, for its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("zenk"));
    TForm1 Form1(application.Dialogs(), application.Title());
    application.SetMainWindow(&Form1);
    Form1.TakeCommandLine(arguments);
    Form1.show();
    return application.exec();
}
