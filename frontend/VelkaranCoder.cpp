#include "VelkaranCoder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QProgressDialog>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QUrl>
#include <algorithm>
#include <optional>

#include "FileJob.h"
#include "ZenkApplication.h"
#include "ui_VelkaranCoder.h"

namespace {

constexpr QPoint kFormPosition(235, 112);
// Where the form puts the two radio buttons inside GroupBox1.
constexpr QPoint kPackPosition(16, 16);
constexpr int kUnpackTop = 48;
// The action button as the form places it, and the room its caption needs
// on either side inside the button's frame.
constexpr QRect kButton1Geometry(88, 176, 75, 25);
constexpr int kCaptionMargin = 3;

// A path field's text as the file system spells it.
std::string FilePath(const QString& text) { return QFile::encodeName(text).toStdString(); }

// The one local file that a drag carries, if that is what it carries.
std::optional<QString> DraggedFile(const QMimeData* mime) {
    std::vector<std::string> paths;
    for (const QUrl& url : mime ? mime->urls() : QList<QUrl>())
        paths.push_back(url.isLocalFile() ? url.toLocalFile().toStdString() : std::string());
    const std::optional<std::string> path = DroppedFile(paths);
    if (!path) return std::nullopt;
    return QString::fromStdString(*path);
}

}  // namespace

QString SummaryText(const PackSummary& summary) { return QString::fromStdString(::SummaryBoxText(summary)); }

QString SuggestedOutput(const QString& input, bool compress) {
    return QString::fromStdString(
        ::SuggestedOutput(input.toStdString(), compress ? Mode::Compress : Mode::Decompress));
}

// ---------------------------------------------------------------------------

TFileDialog::TFileDialog(UserDialogs& dialogs, FileDialogKind kind, QWidget* parent)
    : QObject(parent), dialogs_(dialogs), kind_(kind), owner_(parent) {}

bool TFileDialog::Execute(const QString& startAt) {
    const std::optional<QString> chosen =
        dialogs_.ChooseFile(owner_, kind_, startAt.isEmpty() ? fileName_ : startAt);
    if (!chosen) return false;
    fileName_ = *chosen;
    return true;
}

QString TXPManifest::StyleName() const { return QApplication::style()->name(); }

// ---------------------------------------------------------------------------

TForm1::TForm1(UserDialogs& dialogs, QString applicationTitle, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()), dialogs_(dialogs),
      model_(applicationTitle.toStdString()), jobModel_(applicationTitle.toStdString()) {
    ui_->setupUi(this);
    Button1 = ui_->Button1;
    OpenDlg = new TFileDialog(dialogs_, FileDialogKind::Open, this);
    OpenDlg->setObjectName(QStringLiteral("OpenDlg"));
    SaveDlg = new TFileDialog(dialogs_, FileDialogKind::Save, this);
    SaveDlg->setObjectName(QStringLiteral("SaveDlg"));
    OpenP = ui_->OpenP;
    SaveP = ui_->SaveP;
    OpenB = ui_->OpenB;
    SaveB = ui_->SaveB;
    GroupBox1 = ui_->GroupBox1;
    Pack = ui_->Pack;
    Unpack = ui_->Unpack;
    XPManifest1 = new TXPManifest(this);
    XPManifest1->setObjectName(QStringLiteral("XPManifest1"));

    // uic takes only the size from the form's geometry; the position is that
    // of the window's frame.
    move(kFormPosition);
    // The form has a fixed size: no maximize button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setBackgroundRole(QPalette::Button);
    // A file dropped anywhere on the window is its input; the path fields
    // would otherwise take it as text.
    setAcceptDrops(true);
    OpenP->setAcceptDrops(false);
    SaveP->setAcceptDrops(false);
    // The credit line is a label: the mouse passes through it, so it never
    // lights up as a button would.
    ui_->Inform->setAttribute(Qt::WA_TransparentForMouseEvents);
    FitToStyle();

    progressDelay_.setSingleShot(true);
    progressDelay_.setTimerType(Qt::PreciseTimer);
    progressDelay_.setInterval(JobModel::kProgressDelay);
    ConnectHandlers();
    ShowModel();
}

// A job still running is cancelled, and its thread joined, by ~FileJob.
TForm1::~TForm1() {
    if (job_) QApplication::restoreOverrideCursor();
}

void TForm1::ConnectHandlers() {
    using Guarded = GuardedHandler<TForm1>;
    connect(OpenB, &QToolButton::clicked, this, Guarded(this, &TForm1::OpenBClick));
    connect(SaveB, &QToolButton::clicked, this, Guarded(this, &TForm1::SaveBClick));
    connect(Pack, &QRadioButton::clicked, this, Guarded(this, &TForm1::PackClick));
    connect(Unpack, &QRadioButton::clicked, this, Guarded(this, &TForm1::UnpackClick));
    connect(Button1, &QPushButton::clicked, this, Guarded(this, &TForm1::Button1Click));
    connect(&progressDelay_, &QTimer::timeout, this, &TForm1::ShowProgress);
    // Typed or set: the model holds what the fields show.
    connect(OpenP, &QLineEdit::textChanged, this, &TForm1::InputEdited);
    connect(SaveP, &QLineEdit::textChanged, this, &TForm1::OutputEdited);
}

void TForm1::InputEdited(const QString& text) { model_.EditInput(text.toStdString()); }
void TForm1::OutputEdited(const QString& text) { model_.EditOutput(text.toStdString()); }

void TForm1::ShowModel() {
    const bool compress = model_.CurrentMode() == Mode::Compress;
    Pack->setChecked(compress);
    Unpack->setChecked(!compress);
    Button1->setText(QString::fromUtf8(model_.ActionCaption()));
    const QString input = QString::fromStdString(model_.InputText());
    const QString output = QString::fromStdString(model_.OutputText());
    if (OpenP->text() != input) OpenP->setText(input);
    if (SaveP->text() != output) SaveP->setText(output);
}

void TForm1::ShowMessage(const Message& message) {
    dialogs_.ShowMessage(message.icon, QString::fromStdString(message.title),
                         QString::fromStdString(message.text));
}

// Qt's styles draw the group box's title above its frame, where the form puts
// the first radio button: the buttons move into the box's contents, as little
// as the style asks, and as close to the form's spacing as the box allows.
// Called again when the style or the font changes.
void TForm1::FitToStyle() {
    QStyleOptionGroupBox option;
    option.initFrom(GroupBox1);
    option.text = GroupBox1->title();
    option.textAlignment = GroupBox1->alignment();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect inside = GroupBox1->style()->subControlRect(
        QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxContents, GroupBox1);

    const int left = std::max(kPackPosition.x(), inside.left());
    const int packTop = std::max(kPackPosition.y(), inside.top());
    const int lowestUnpackTop = inside.bottom() + 1 - Unpack->height();
    const int unpackTop = std::max(packTop + Pack->height(), std::min(kUnpackTop, lowestUnpackTop));
    Pack->move(left, packTop);
    Unpack->move(left, unpackTop);

    // The action button grows about its centre when a large font needs it
    // for the longer of its two captions.
    const QFontMetrics metrics = Button1->fontMetrics();
    const int caption = std::max(metrics.horizontalAdvance(Pack->text()),
                                 metrics.horizontalAdvance(Unpack->text()));
    const int width = std::max(kButton1Geometry.width(), caption + 2 * kCaptionMargin);
    Button1->setGeometry(kButton1Geometry.x() - (width - kButton1Geometry.width()) / 2,
                         kButton1Geometry.y(), width, kButton1Geometry.height());
}

void TForm1::changeEvent(QEvent* event) {
    // setupUi sets the form's font before the group box exists.
    if (GroupBox1 && (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange))
        FitToStyle();
    QWidget::changeEvent(event);
}

// The output is written beside its target and put in place only when complete,
// so a failure or a cancel at any step leaves the files as they were.
void TForm1::DPack() {
    StartJob(Mode::Compress, PackAction(FilePath(OpenP->text()), FilePath(SaveP->text()), jobSummary_));
}

void TForm1::DUnpack() {
    StartJob(Mode::Decompress, UnpackAction(FilePath(OpenP->text()), FilePath(SaveP->text())));
}

// The controls that could start or change a job are disabled at once, so a
// click made while the job runs is not kept for later. The progress dialog
// waits a moment: most jobs end before it would be read.
void TForm1::StartJob(Mode mode, BackgroundJob::Action action) {
    if (!jobModel_.Start(mode, OpenP->text().toStdString(), JobModel::Clock::now())) return;
    focusBeforeJob_ = focusWidget();
    SetJobControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);

    job_ = std::make_unique<FileJob>();
    connect(job_.get(), &FileJob::Progressed, this, &TForm1::UpdateProgress);
    connect(job_.get(), &FileJob::Finished, this,
            GuardedHandler<TForm1>(this, &TForm1::FinishJob));
    progressDelay_.start();
    job_->Start(std::move(action), pieceSize_);
}

// The summary and the error boxes come only after the window is back to
// normal: controls enabled, no busy cursor, no progress dialog.
void TForm1::FinishJob() {
    const std::unique_ptr<FileJob> job = std::move(job_);
    progressDelay_.stop();
    delete std::exchange(progress_, nullptr);
    SetJobControlsEnabled(true);
    if (focusBeforeJob_) focusBeforeJob_->setFocus();
    QApplication::restoreOverrideCursor();

    const JobModel::End end = jobModel_.Finish(job->Wait(), jobSummary_);
    if (end.closeWindow) {
        close();
        return;
    }
    if (end.message) ShowMessage(*end.message);
}

void TForm1::CancelJob() {
    if (jobModel_.Cancel() && job_) job_->Cancel();
    if (progress_) progress_->hide();
}

void TForm1::SetJobControlsEnabled(bool enabled) {
    for (QWidget* control : {static_cast<QWidget*>(Button1), static_cast<QWidget*>(OpenB),
                             static_cast<QWidget*>(SaveB), static_cast<QWidget*>(OpenP),
                             static_cast<QWidget*>(SaveP), static_cast<QWidget*>(GroupBox1)})
        control->setEnabled(enabled);
}

void TForm1::ShowProgress() {
    if (!jobModel_.ProgressWanted()) return;
    progress_ = new QProgressDialog(this);
    progress_->setObjectName(QStringLiteral("Progress"));
    progress_->setWindowTitle(QString::fromStdString(model_.ApplicationTitle()));
    progress_->setWindowModality(Qt::NonModal);
    progress_->setCancelButtonText(tr("Cancel"));
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(0);
    // Cancel, Escape and the dialog's close button.
    connect(progress_, &QProgressDialog::canceled, this, &TForm1::CancelJob);
    UpdateProgress(jobModel_.Done(), jobModel_.Total());
    progress_->show();
}

// A range of 0 to 0 shows a busy bar, for an input that reports no size.
void TForm1::UpdateProgress(quint64 done, quint64 total) {
    jobModel_.Report(done, total, JobModel::Clock::now());
    if (!progress_) return;
    const std::optional<int> perMille = jobModel_.PerMille();
    progress_->setLabelText(QString::fromStdString(jobModel_.Label() + "\n" + jobModel_.DetailText()));
    progress_->setMaximum(perMille ? JobModel::kProgressSteps : 0);
    if (perMille) progress_->setValue(*perMille);
}

// Closing waits for the job to stop: cancelled, it ends at its next piece,
// and the window closes then.
void TForm1::closeEvent(QCloseEvent* event) {
    if (!Busy()) {
        QWidget::closeEvent(event);
        return;
    }
    jobModel_.RequestClose();
    if (job_) job_->Cancel();
    if (progress_) progress_->hide();
    event->ignore();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!Busy() && DraggedFile(event->mimeData())) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    const std::optional<QString> path = DraggedFile(event->mimeData());
    if (Busy() || !path) return;
    TakeInputFile(*path);
    event->acceptProposedAction();
}

void TForm1::TakeInputFile(const QString& path) {
    if (Busy()) return;
    const QString fullPath = QFileInfo(path).absoluteFilePath();
    OpenDlg->SetFileName(fullPath);
    model_.TakeInputFile(fullPath.toStdString());
    ShowModel();
}

void TForm1::TakeCommandLine(const QStringList& arguments) {
    std::vector<std::string> words;
    for (qsizetype i = 1; i < arguments.size(); ++i) words.push_back(arguments[i].toStdString());
    const CommandLine line = ReadCommandLine(words);
    if (line.request == CommandLine::Request::Window && !line.input.empty())
        TakeInputFile(QString::fromStdString(line.input));
}

void TForm1::OpenBClick() {
    if (!OpenDlg->Execute()) return;
    model_.ConfirmInput(OpenDlg->FileName().toStdString());
    ShowModel();
}

// The chooser starts at the output field's path: the suggested output, in
// the input's folder, unless the user put another there.
void TForm1::SaveBClick() {
    if (!SaveDlg->Execute(SaveP->text())) return;
    model_.ConfirmOutput(SaveDlg->FileName().toStdString());
    ShowModel();
}

void TForm1::PackClick() {
    model_.SetMode(Mode::Compress);
    ShowModel();
}

void TForm1::UnpackClick() {
    model_.SetMode(Mode::Decompress);
    ShowModel();
}

void TForm1::Button1Click() {
    switch (model_.PressAction()) {
    case WindowModel::Press::Pack: DPack(); break;
    case WindowModel::Press::Unpack: DUnpack(); break;
    case WindowModel::Press::Refuse: ShowMessage(model_.SelectFileMessage()); break;
    }
}
