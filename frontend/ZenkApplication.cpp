#include "ZenkApplication.h"

#include <QFont>
#include <QIcon>

#include "zenk_files.h"

QString ApplicationTitle(const QString& programPath) {
    return QString::fromStdString(::ApplicationTitle(programPath.toStdString()));
}

ZenkApplication::ZenkApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      title_(ApplicationTitle(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString())) {
    // The form asks for "MS Sans Serif", which few desktops outside Windows have.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Sans Serif"));
    // The installed theme icon, or the one built in (a resource of a static
    // library is registered by hand).
    Q_INIT_RESOURCE(zenk_icons);
    QIcon builtIn;
    for (const int size : {16, 32, 48, 64, 128, 256})
        builtIn.addFile(QStringLiteral(":/icons/zenk-%1.png").arg(size), QSize(size, size));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("zenk"), builtIn));
}

void ZenkApplication::HandleException(const std::exception& error) {
    dialogs_->ShowMessage(MessageIcon::Stop, title_, QString::fromStdString(ErrorText(error)));
}
