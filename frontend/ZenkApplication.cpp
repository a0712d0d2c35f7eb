#include "ZenkApplication.h"

#include <QFileInfo>
#include <QFont>
#include <QSocketNotifier>
#include <csignal>
#include <sys/signalfd.h>

#include "zenk_files.h"

int BlockTerminationSignals() {
    sigset_t termination;
    sigemptyset(&termination);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&termination, signal);
    if (pthread_sigmask(SIG_BLOCK, &termination, nullptr) != 0) return -1;
    return signalfd(-1, &termination, SFD_CLOEXEC | SFD_NONBLOCK);
}

QString ApplicationTitle(const QString& programPath) {
    const QString name = QFileInfo(programPath).fileName();
    const QString stem = name.left(name.indexOf('.'));  // the whole name when there is no period
    return stem.left(1) + stem.mid(1).toLower();
}

ZenkApplication::ZenkApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      title_(ApplicationTitle(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString())) {
    // The form asks for "MS Sans Serif", which few desktops outside Windows have.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Sans Serif"));
}

void ZenkApplication::HandleException(const std::exception& error) {
    dialogs_->ShowMessage(MessageIcon::Stop, title_,
                          QString::fromLocal8Bit(WithClosingPeriod(error.what())));
}

void ZenkApplication::QuitOnSignals(int signalDescriptor) {
    if (signalDescriptor < 0) return;
    auto* notifier = new QSocketNotifier(signalDescriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &QCoreApplication::quit);
}
