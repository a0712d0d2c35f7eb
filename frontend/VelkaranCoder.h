// The main window: mode choice, input and output paths with their choosers,
// and the action button that packs or unpacks the input into the output.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QTimer>
#include <memory>

#include "UserDialogs.h"
#include "background_job.h"
#include "window_model.h"
#include "zenk_files.h"

class FileJob;
class QGroupBox;
class QLineEdit;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace Ui {
class TForm1;
}

// The window model's SummaryBoxText and SuggestedOutput, in Qt's strings.
QString SummaryText(const PackSummary& summary);
QString SuggestedOutput(const QString& input, bool compress);

// A file chooser that remembers the file name last confirmed in it (empty
// until one is): the window compares it with the input path.
class TFileDialog : public QObject {
public:
    TFileDialog(UserDialogs& dialogs, FileDialogKind kind, QWidget* parent);

    // Shows the chooser, starting at `startAt` (the file name last confirmed
    // when empty); true when the user confirmed a file.
    bool Execute(const QString& startAt = QString());
    const QString& FileName() const { return fileName_; }
    // Takes `fileName` as if the user had confirmed it in the chooser.
    void SetFileName(const QString& fileName) { fileName_ = fileName; }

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

    // Packs the file named in OpenP into the file named in SaveP on a worker
    // thread, then shows the summary. File and codec errors are shown in the
    // application's error box once the job has ended.
    void DPack();
    // Unpacks the file named in OpenP into the file named in SaveP on a
    // worker thread, silently unless it fails.
    void DUnpack();

    // Takes `path` as the input as if it had been confirmed in OpenDlg, with
    // the mode its name suggests (".zenk": Decompress) and the suggested
    // output: for a dropped file and the program's command line.
    void TakeInputFile(const QString& path);
    // Takes the file named by the program's first argument, if any;
    // `arguments` as QCoreApplication::arguments() gives them.
    void TakeCommandLine(const QStringList& arguments);

    // Whether a job runs; while it does, the controls that start or change a
    // job are disabled.
    bool Busy() const { return jobModel_.Busy(); }
    // Stops the running job before its next piece; its files stay as they
    // were and no box is shown.
    void CancelJob();
    // Input bytes a job reads at a time: smaller pieces report and stop
    // sooner.
    void SetPieceSize(size_t bytes) { pieceSize_ = bytes; }

    void OpenBClick();
    void SaveBClick();
    void PackClick();
    void UnpackClick();
    void Button1Click();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void ConnectHandlers();
    void FitToStyle();
    void InputEdited(const QString& text);
    void OutputEdited(const QString& text);
    // Shows the model's mode and paths in the controls.
    void ShowModel();
    void ShowMessage(const Message& message);

    // Runs `action` of `mode` on a worker thread; FinishJob follows on this
    // thread.
    void StartJob(Mode mode, BackgroundJob::Action action);
    void FinishJob();
    void SetJobControlsEnabled(bool enabled);
    void ShowProgress();
    void UpdateProgress(quint64 done, quint64 total);

    std::unique_ptr<Ui::TForm1> ui_;
    UserDialogs& dialogs_;
    WindowModel model_;
    JobModel jobModel_;

    std::unique_ptr<FileJob> job_;
    size_t pieceSize_ = ActionControl().pieceSize;
    PackSummary jobSummary_;  // written by the job, read once it has ended
    QPointer<QWidget> focusBeforeJob_;
    QTimer progressDelay_;
    QProgressDialog* progress_ = nullptr;
};
