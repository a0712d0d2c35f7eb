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

constexpr int kProgressDelayMs = 500;  // quick jobs end without a dialog
constexpr int kProgressSteps = 1000;

// The file layer's suffix, as the window compares and joins names.
const QString kSuffix = QString::fromUtf8(kPackedSuffix);

// A path field's text as the file system spells it.
std::string FilePath(const QString& text) { return QFile::encodeName(text).toStdString(); }

bool IsPackedName(const QString& path) { return path.endsWith(kSuffix, Qt::CaseInsensitive); }

// The one local file that a drag carries, if that is what it carries.
std::optional<QString> DraggedFile(const QMimeData* mime) {
    const QList<QUrl> urls = mime ? mime->urls() : QList<QUrl>();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return std::nullopt;
    const QString path = urls.first().toLocalFile();
    if (path.isEmpty() || QFileInfo(path).isDir()) return std::nullopt;
    return path;
}

}  // namespace

QString SummaryText(const PackSummary& summary) {
    const std::array<std::string, 3> lines = SummaryLines(summary);
    return QString::fromStdString(lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2]);
}

QString SuggestedOutput(const QString& input, bool compress) {
    if (input.isEmpty()) return QString();
    if (compress) return input + kSuffix;
    if (!IsPackedName(input)) return QString();
    const QString plain = input.chopped(kSuffix.size());
    return QFileInfo(plain).fileName().isEmpty() ? QString() : plain;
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
      applicationTitle_(std::move(applicationTitle)) {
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
    progressDelay_.setInterval(kProgressDelayMs);
    ConnectHandlers();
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
    const std::string input = FilePath(OpenP->text());
    const std::string output = FilePath(SaveP->text());
    PackOptions options;
    options.threads = PackThreadCount(0);  // every core
    StartJob(tr("Compressing %1").arg(QFileInfo(OpenP->text()).fileName()),
             [this, input, output, options](const ActionControl& control) {
                 InputFile in = InputFile::Open(input);
                 OutputFile out = OutputFile::Create(output, in, Replace::Always);
                 jobSummary_ = PackFile(in, out, options, control);
             },
             true);
}

void TForm1::DUnpack() {
    const std::string input = FilePath(OpenP->text());
    const std::string output = FilePath(SaveP->text());
    StartJob(tr("Decompressing %1").arg(QFileInfo(OpenP->text()).fileName()),
             [input, output](const ActionControl& control) {
                 InputFile in = InputFile::Open(input);
                 OutputFile out = OutputFile::Create(output, in, Replace::Always);
                 UnpackFile(in, out, control);
             },
             false);
}

// The controls that could start or change a job are disabled at once, so a
// click made while the job runs is not kept for later. The progress dialog
// waits a moment: most jobs end before it would be read.
void TForm1::StartJob(const QString& label, std::function<void(const ActionControl&)> action,
                      bool showSummary) {
    if (Busy()) return;
    jobShowsSummary_ = showSummary;
    jobLabel_ = label;
    jobDone_ = jobTotal_ = 0;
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

    std::exception_ptr error;
    bool cancelled = false;
    try {
        job->Rethrow();
    } catch (const ActionCancelled&) {
        cancelled = true;  // asked for; the files are as they were
    } catch (...) {
        // A job asked to stop may fail on its way out instead (a pipe that
        // ends early); it leaves the files as they were all the same, and the
        // user asked for no more of it.
        if (job->CancelRequested())
            cancelled = true;
        else
            error = std::current_exception();
    }
    // The job's thread has ended and taken its buffers; this hands the heap
    // it used back to the system, as the window may stay open for long.
    ReleaseFreeMemory();

    if (closeAfterJob_) {
        close();
        return;
    }
    if (error) std::rethrow_exception(error);
    if (!cancelled && jobShowsSummary_)
        dialogs_.ShowMessage(MessageIcon::Information, QStringLiteral("Information"),
                             SummaryText(jobSummary_));
}

void TForm1::CancelJob() {
    if (job_) job_->Cancel();
    if (progress_) progress_->hide();
}

void TForm1::SetJobControlsEnabled(bool enabled) {
    for (QWidget* control : {static_cast<QWidget*>(Button1), static_cast<QWidget*>(OpenB),
                             static_cast<QWidget*>(SaveB), static_cast<QWidget*>(OpenP),
                             static_cast<QWidget*>(SaveP), static_cast<QWidget*>(GroupBox1)})
        control->setEnabled(enabled);
}

void TForm1::ShowProgress() {
    if (!job_ || job_->CancelRequested()) return;
    progress_ = new QProgressDialog(this);
    progress_->setObjectName(QStringLiteral("Progress"));
    progress_->setWindowTitle(applicationTitle_);
    progress_->setWindowModality(Qt::NonModal);
    progress_->setLabelText(jobLabel_);
    progress_->setCancelButtonText(tr("Cancel"));
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(0);
    // Cancel, Escape and the dialog's close button.
    connect(progress_, &QProgressDialog::canceled, this, &TForm1::CancelJob);
    UpdateProgress(jobDone_, jobTotal_);
    progress_->show();
}

// A range of 0 to 0 shows a busy bar, for an input that reports no size.
void TForm1::UpdateProgress(quint64 done, quint64 total) {
    jobDone_ = done;
    jobTotal_ = total;
    if (!progress_) return;
    progress_->setMaximum(total == 0 ? 0 : kProgressSteps);
    if (total != 0) progress_->setValue(int(std::min(done, total) * kProgressSteps / total));
}

// Closing waits for the job to stop: cancelled, it ends at its next piece,
// and the window closes then.
void TForm1::closeEvent(QCloseEvent* event) {
    if (!Busy()) {
        QWidget::closeEvent(event);
        return;
    }
    closeAfterJob_ = true;
    CancelJob();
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
    OpenP->setText(fullPath);
    // The mode handlers suggest the output.
    if (IsPackedName(fullPath))
        UnpackClick();
    else
        PackClick();
}

void TForm1::TakeCommandLine(const QStringList& arguments) {
    if (arguments.size() > 1 && !arguments[1].isEmpty()) TakeInputFile(arguments[1]);
}

// The output follows the input and the mode until the user puts a name of
// their own there.
void TForm1::SuggestOutput() {
    const QString suggestion = SuggestedOutput(OpenP->text(), Pack->isChecked());
    if (SaveP->text().isEmpty() || SaveP->text() == suggestedOutput_) SaveP->setText(suggestion);
    suggestedOutput_ = suggestion;
}

void TForm1::OpenBClick() {
    if (!OpenDlg->Execute()) return;
    OpenP->setText(OpenDlg->FileName());
    SuggestOutput();
}

// The chooser starts at the output field's path: the suggested output, in
// the input's folder, unless the user put another there.
void TForm1::SaveBClick() {
    if (SaveDlg->Execute(SaveP->text())) SaveP->setText(SaveDlg->FileName());
}

void TForm1::PackClick() {
    Unpack->setChecked(false);
    Pack->setChecked(true);
    Button1->setText(Pack->text());
    SuggestOutput();
}

void TForm1::UnpackClick() {
    Pack->setChecked(false);
    Unpack->setChecked(true);
    Button1->setText(Unpack->text());
    SuggestOutput();
}

// Compressing takes only the input the open dialog confirmed, unchanged.
void TForm1::Button1Click() {
    if (!Pack->isChecked()) {
        DUnpack();
        return;
    }
    const QString input = OpenP->text();
    if (!input.isEmpty() && input == OpenDlg->FileName())
        DPack();
    else
        dialogs_.ShowMessage(MessageIcon::None, applicationTitle_,
                             QStringLiteral("Select file!!!"));
}
