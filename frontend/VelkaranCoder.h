// The main window: mode choice, input and output paths with their choosers,
// and the action button that packs or unpacks the input into the output.
#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <memory>

#include "UserDialogs.h"

class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
struct PackSummary;

namespace Ui {
class TForm1;
}

// The summary box's text for one compression: the ratio and both sizes, one
// per line, lines ending in "\r\n" but the last.
QString SummaryText(const PackSummary& summary);

// A file chooser that remembers the file name last confirmed in it (empty
// until one is): the window compares it with the input path.
class TFileDialog : public QObject {
public:
    TFileDialog(UserDialogs& dialogs, FileDialogKind kind, QWidget* parent);

    // Shows the chooser; true when the user confirmed a file.
    bool Execute();
    const QString& FileName() const { return fileName_; }

private:
    UserDialogs& dialogs_;
    const FileDialogKind kind_;
    QWidget* const owner_;
    QString fileName_;
};

// Stands for drawing in the desktop's native style. Qt's platform theme
// already picks that style for every widget; this names the one in use.
class TXPManifest : public QObject {
public:
    explicit TXPManifest(QObject* parent) : QObject(parent) {}
    QString StyleName() const;
};

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Message boxes and file dialogs go through `dialogs`; `applicationTitle`
    // titles the "Select file!!!" box.
    TForm1(UserDialogs& dialogs, QString applicationTitle, QWidget* parent = nullptr);
    ~TForm1() override;

    // Components of the form description, and the two choosers.
    QPushButton* Button1 = nullptr;
    TFileDialog* OpenDlg = nullptr;
    TFileDialog* SaveDlg = nullptr;
    QLineEdit* OpenP = nullptr;
    QLineEdit* SaveP = nullptr;
    QToolButton* OpenB = nullptr;
    QToolButton* SaveB = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* Pack = nullptr;
    QRadioButton* Unpack = nullptr;
    TXPManifest* XPManifest1 = nullptr;

    // Packs the file named in OpenP into the file named in SaveP and shows
    // the summary. File and codec errors leave as exceptions.
    void DPack();
    // Unpacks the file named in OpenP into the file named in SaveP.
    void DUnpack();

    void OpenBClick();
    void SaveBClick();
    void PackClick();
    void UnpackClick();
    void Button1Click();

private:
    void ConnectHandlers();

    std::unique_ptr<Ui::TForm1> ui_;
    UserDialogs& dialogs_;
    const QString applicationTitle_;
};
