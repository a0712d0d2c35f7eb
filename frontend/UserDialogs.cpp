#include "UserDialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

QMessageBox::Icon QtIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Stop: return QMessageBox::Critical;
    case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

void QtUserDialogs::ShowMessage(MessageIcon icon, const QString& title, const QString& text) {
    // A box with a parent is centred over it, and stays above it. A label
    // breaks lines at "\n" and would draw the "\r" of a "\r\n" pair as a
    // glyph.
    QMessageBox box(QtIcon(icon), title, QString(text).replace(QStringLiteral("\r\n"), "\n"),
                    QMessageBox::Ok, owner_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<QString> QtUserDialogs::ChooseFile(QWidget* parent, FileDialogKind kind,
                                                 const QString& current) {
    // No filter and no default extension; the chosen file need not exist, and
    // an existing one is replaced without asking.
    QFileDialog dialog(parent);
    dialog.setAcceptMode(kind == FileDialogKind::Open ? QFileDialog::AcceptOpen
                                                      : QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!current.isEmpty()) {
        // In the file's folder, with its name ready to confirm, also when the
        // file does not exist yet.
        const QFileInfo file(current);
        dialog.setDirectory(file.absolutePath());
        dialog.selectFile(file.fileName());
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) return std::nullopt;
    return files.first();
}
