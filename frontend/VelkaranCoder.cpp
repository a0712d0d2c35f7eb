#include "VelkaranCoder.h"

#include <QApplication>
#include <QFile>
#include <QStyle>

#include "ZenkApplication.h"
#include "ui_VelkaranCoder.h"
#include "zenk_files.h"

namespace {

constexpr QPoint kFormPosition(235, 112);

// Shows the busy cursor for as long as it lives, also when an error cuts the
// action short.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// A path field's text as the file system spells it.
std::string FilePath(const QString& text) { return QFile::encodeName(text).toStdString(); }

}  // namespace

QString SummaryText(const PackSummary& summary) {
    const std::array<std::string, 3> lines = SummaryLines(summary);
    return QString::fromStdString(lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2]);
}

// ---------------------------------------------------------------------------

TFileDialog::TFileDialog(UserDialogs& dialogs, FileDialogKind kind, QWidget* parent)
    : QObject(parent), dialogs_(dialogs), kind_(kind), owner_(parent) {}

bool TFileDialog::Execute() {
    const std::optional<QString> chosen = dialogs_.ChooseFile(owner_, kind_, fileName_);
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
    ConnectHandlers();
}

TForm1::~TForm1() = default;

void TForm1::ConnectHandlers() {
    using Guarded = GuardedHandler<TForm1>;
    connect(OpenB, &QToolButton::clicked, this, Guarded(this, &TForm1::OpenBClick));
    connect(SaveB, &QToolButton::clicked, this, Guarded(this, &TForm1::SaveBClick));
    connect(Pack, &QRadioButton::clicked, this, Guarded(this, &TForm1::PackClick));
    connect(Unpack, &QRadioButton::clicked, this, Guarded(this, &TForm1::UnpackClick));
    connect(Button1, &QPushButton::clicked, this, Guarded(this, &TForm1::Button1Click));
}

// The output is written beside its target and put in place only when complete,
// so a failure at any step leaves the files as they were. The summary waits
// until the files are closed and the busy cursor is gone.
void TForm1::DPack() {
    PackSummary summary;
    {
        const BusyCursor busy;
        InputFile input = InputFile::Open(FilePath(OpenP->text()));
        OutputFile output = OutputFile::Create(FilePath(SaveP->text()), input, Replace::Always);
        summary = PackFile(input, output);
    }
    dialogs_.ShowMessage(MessageIcon::Information, QStringLiteral("Information"),
                         SummaryText(summary));
}

void TForm1::DUnpack() {
    const BusyCursor busy;
    InputFile input = InputFile::Open(FilePath(OpenP->text()));
    OutputFile output = OutputFile::Create(FilePath(SaveP->text()), input, Replace::Always);
    UnpackFile(input, output);
}

void TForm1::OpenBClick() {
    if (OpenDlg->Execute()) OpenP->setText(OpenDlg->FileName());
}

void TForm1::SaveBClick() {
    if (SaveDlg->Execute()) SaveP->setText(SaveDlg->FileName());
}

void TForm1::PackClick() {
    Unpack->setChecked(false);
    Pack->setChecked(true);
    Button1->setText(Pack->text());
}

void TForm1::UnpackClick() {
    Pack->setChecked(false);
    Unpack->setChecked(true);
    Button1->setText(Unpack->text());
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
