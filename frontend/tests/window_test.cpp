// Proves that the window is laid out as its form describes, packs only the input its open dialog
// (or a drop, or the command line) confirmed, runs each job on a worker thread with its controls
// disabled, progress shown and cancel honoured, shows the exact summary, and reports every file
// and data error in one error box while no file is lost and the window stays usable.
#include <QAbstractButton>
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <csignal>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "VelkaranCoder.h"
#include "ZenkApplication.h"

namespace {

struct ShownMessage {
    MessageIcon icon;
    QString title;
    QString text;
    bool busyCursor;  // whether the busy cursor was up while the box was shown
};

// Records the boxes instead of showing them and answers the file dialogs
// from a queue, so that nothing modal waits for a person.
class FakeDialogs : public UserDialogs {
public:
    void ShowMessage(MessageIcon icon, const QString& title, const QString& text) override {
        messages.push_back({icon, title, text, QApplication::overrideCursor() != nullptr});
    }

    std::optional<QString> ChooseFile(QWidget*, FileDialogKind kind,
                                      const QString& current) override {
        asked.push_back({kind, current});
        if (answers.empty()) {
            qWarning("a file dialog was shown without an answer queued");
            return std::nullopt;
        }
        const std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<ShownMessage> messages;
    std::deque<std::optional<QString>> answers;
    std::vector<std::pair<FileDialogKind, QString>> asked;
};

std::string FilePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

ZenkApplication& App() { return *static_cast<ZenkApplication*>(QCoreApplication::instance()); }

QString SummaryOf(int ratio, int plainSize, int packedSize) {
    return QStringLiteral("Compression ratio: %1%\r\nSource  file  size:   %2 bts \r\n"
                          "Destination file size:  %3 bts ")
        .arg(ratio)
        .arg(plainSize)
        .arg(packedSize);
}

void WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(data), data.size());
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

// Bytes that do not pack: every job on them writes about as much as it reads.
QByteArray NoiseBytes(int size) {
    QByteArray bytes(size, 0);
    uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    return bytes;
}

// One end of a named pipe, so that a job waits for the bytes the test gives
// it (or for the test to take its output) for as long as the test likes.
class PipeEnd {
public:
    // Opens without waiting: the read end at once, the write end once the
    // job has opened the read end (false until then). Once open, stays so:
    // QTRY_VERIFY evaluates its condition once more when it holds.
    bool Open(const QString& path, bool writeEnd) {
        if (fd_ >= 0) return true;
        fd_ = open(QFile::encodeName(path).constData(),
                   (writeEnd ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return false;
        if (writeEnd) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        return true;
    }
    bool Write(const QByteArray& data) {
        return write(fd_, data.constData(), size_t(data.size())) == data.size();
    }
    // What the pipe holds now; sets `ended` once the writer has closed it.
    QByteArray ReadAvailable(bool& ended) {
        char buffer[4096];
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        ended = got == 0;
        return got > 0 ? QByteArray(buffer, int(got)) : QByteArray();
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    ~PipeEnd() { Close(); }

private:
    int fd_ = -1;
};

// Offers `urls` to `target` as a drag, and drops them if it accepts.
bool Drop(QWidget* target, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    const QPointF where(10, 10);
    QDragEnterEvent enter(where.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(where, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

}  // namespace

Q_DECLARE_METATYPE(FileDialogKind)

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void applicationTitle_data();
    void applicationTitle();
    void formComponents_data();
    void formComponents();
    void windowSettings();
    void modeSwitch();
    void fileDialogs_data();
    void fileDialogs();
    void pathCheck_data();
    void pathCheck();
    void summary_data();
    void summary();
    void roundTrip();
    void joinedStreams();
    void errors_data();
    void errors();
    void outOfMemory();

    void groupBoxContents_data();
    void groupBoxContents();
    void creditLineStaysFlat();
    void jobOnWorkerThread();
    void progressPercent();
    void cancel_data();
    void cancel();
    void closeDuringJob();
    void cancelWhileWaitingOnAPipe_data();
    void cancelWhileWaitingOnAPipe();
    void takeInputFile_data();
    void takeInputFile();
    void refusedDrops();
    void suggestedOutput_data();
    void suggestedOutput();
    void outputFollowsInput();
    void keyboard_data();
    void keyboard();
    void accessibleNames();

    // Run by scripts/window-large-check.sh only.
    void largeFile();

private:
    QString PathOf(const QString& name) const { return dir_->filePath(name); }
    void Click(QAbstractButton* button);
    // Presses the action button and waits until its job, if any, has ended.
    void RunAction();
    void WaitForJob();
    QProgressDialog* Progress() const { return form_->findChild<QProgressDialog*>(); }
    bool ProgressShown() const { return Progress() && Progress()->isVisible(); }
    // The controls that start or change a job.
    QList<QWidget*> JobControls() const;
    // Starts compressing a named pipe into out.zenk: the job waits for the
    // bytes written to `input`.
    void StartPipeJob(PipeEnd& input, bool compress);
    void ChooseInput(const QString& path);
    void ChooseOutput(const QString& path);
    // Everything in the folder, hidden files included, by name.
    QMap<QString, QByteArray> Snapshot() const;
    void ExpectUsable();

    std::unique_ptr<QTemporaryDir> dir_;
    FakeDialogs dialogs_;
    std::unique_ptr<TForm1> form_;
};

// As in the program: a pipe whose reader went away is a write error. Set
// here, after Qt Test has put in its own handlers.
void WindowTest::initTestCase() { std::signal(SIGPIPE, SIG_IGN); }

void WindowTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    dialogs_ = FakeDialogs();
    App().SetDialogs(dialogs_);
    form_ = std::make_unique<TForm1>(dialogs_, App().Title());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void WindowTest::cleanup() {
    form_.reset();
    QVERIFY2(dialogs_.answers.empty(), "a queued file dialog answer was not used");
    dir_.reset();
}

void WindowTest::Click(QAbstractButton* button) {
    // A mouse click, as a person makes it; radio buttons take it on their
    // indicator.
    const QPoint where = qobject_cast<QRadioButton*>(button)
                             ? QPoint(6, button->height() / 2)
                             : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, where);
}

void WindowTest::ChooseInput(const QString& path) {
    dialogs_.answers.push_back(path);
    Click(form_->OpenB);
}

void WindowTest::ChooseOutput(const QString& path) {
    dialogs_.answers.push_back(path);
    Click(form_->SaveB);
}

void WindowTest::RunAction() {
    Click(form_->Button1);
    WaitForJob();
}

void WindowTest::WaitForJob() { QTRY_VERIFY_WITH_TIMEOUT(!form_->Busy(), 30000); }

QList<QWidget*> WindowTest::JobControls() const {
    return {form_->Button1, form_->OpenB, form_->SaveB, form_->OpenP,
            form_->SaveP,   form_->Pack,  form_->Unpack};
}

void WindowTest::StartPipeJob(PipeEnd& input, bool compress) {
    const QString pipe = PathOf(compress ? "in.fifo" : "in.fifo.zenk");
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    form_->SetPieceSize(4096);
    if (compress) {
        ChooseInput(pipe);
    } else {
        Click(form_->Unpack);
        form_->OpenP->setText(pipe);
    }
    form_->SaveP->setText(PathOf("out.zenk"));
    Click(form_->Button1);
    QVERIFY(form_->Busy());
    QVERIFY(!ProgressShown());  // not at once
    QTRY_VERIFY(input.Open(pipe, true));
}

QMap<QString, QByteArray> WindowTest::Snapshot() const {
    QMap<QString, QByteArray> files;
    const QDir dir(dir_->path());
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString path = dir.filePath(name);
        files.insert(name, QFileInfo(path).isFile() ? ReadFile(path) : "(not a file)");
    }
    return files;
}

// After a failure the next action works as if nothing had happened.
void WindowTest::ExpectUsable() {
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(form_->isEnabled());
    QVERIFY(!form_->Button1->isDown());
    dialogs_.messages.clear();
    Click(form_->Pack);
    WriteFile(PathOf("fresh.txt"), "fresh");
    ChooseInput(PathOf("fresh.txt"));
    ChooseOutput(PathOf("fresh.zenk"));
    RunAction();
    QCOMPARE(dialogs_.messages.size(), size_t(1));
    QCOMPARE(dialogs_.messages[0].title, QStringLiteral("Information"));
    QVERIFY(QFile::exists(PathOf("fresh.zenk")));
}

// ---------------------------------------------------------------------------

void WindowTest::applicationTitle_data() {
    QTest::addColumn<QString>("programPath");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain name") << "zenk" << "zenk";
    QTest::newRow("upper case with extension") << "C:/Tools/ZENK.EXE" << "Zenk";
    QTest::newRow("up to the first period") << "/usr/bin/Zenk.Coder.bin" << "Zenk";
    QTest::newRow("mixed case") << "./ZenkCoder" << "Zenkcoder";
    QTest::newRow("name starting with a period") << "/opt/.zenk" << "";
}

void WindowTest::applicationTitle() {
    QFETCH(QString, programPath);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitle(programPath), title);
}

void WindowTest::formComponents_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("GroupBox1") << "GroupBox1" << "QGroupBox" << "Form1" << QRect(32, 24, 185, 73)
                               << "Change action";
    QTest::newRow("Pack") << "Pack" << "QRadioButton" << "GroupBox1" << QRect(16, 16, 113, 17)
                          << "Compress";
    QTest::newRow("Unpack") << "Unpack" << "QRadioButton" << "GroupBox1"
                            << QRect(16, 48, 113, 17) << "Decompress";
    QTest::newRow("OpenP") << "OpenP" << "QLineEdit" << "Form1" << QRect(37, 112, 121, 21) << "";
    QTest::newRow("OpenB") << "OpenB" << "QToolButton" << "Form1" << QRect(173, 112, 40, 22)
                           << "Open";
    QTest::newRow("SaveP") << "SaveP" << "QLineEdit" << "Form1" << QRect(37, 144, 121, 21) << "";
    QTest::newRow("SaveB") << "SaveB" << "QToolButton" << "Form1" << QRect(173, 144, 40, 22)
                           << "Save";
    QTest::newRow("Button1") << "Button1" << "QPushButton" << "Form1" << QRect(88, 176, 75, 25)
                             << "Compress";
}

void WindowTest::formComponents() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    const QWidget* widget = form_->findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(QString(widget->metaObject()->className()), kind);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    if (parent == "GroupBox1") {
        // The style may move the radio buttons down into the box's contents
        // (groupBoxContents); nothing else moves.
        QCOMPARE(widget->x(), geometry.x());
        QCOMPARE(widget->size(), geometry.size());
    } else {
        QCOMPARE(widget->geometry(), geometry);
    }
    const char* textProperty = qobject_cast<const QGroupBox*>(widget) ? "title" : "text";
    QCOMPARE(widget->property(textProperty).toString(), text);
}

void WindowTest::windowSettings() {
    QCOMPARE(form_->windowTitle(), QStringLiteral("ZENK Coder  ver 1.0"));
    QCOMPARE(form_->pos(), QPoint(235, 112));
    // The client size that makes an outer 275 x 275 with a 4-pixel border and
    // a 26-pixel caption; the window cannot be resized.
    QCOMPARE(form_->size(), QSize(267, 241));
    QCOMPARE(form_->minimumSize(), form_->size());
    QCOMPARE(form_->maximumSize(), form_->size());
    QCOMPARE(form_->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form_->font().pointSize(), 8);
    QCOMPARE(form_->backgroundRole(), QPalette::Button);
    // The icon: the theme's where installed, else the one built in, at every size.
    QVERIFY(!form_->windowIcon().isNull());
    if (QIcon::fromTheme(QStringLiteral("zenk")).isNull()) {
        for (const int size : {16, 32, 256})
            QVERIFY(form_->windowIcon().availableSizes().contains(QSize(size, size)));
    }

    // Start-up state: compress mode, empty paths, no file confirmed yet.
    QVERIFY(form_->Pack->isChecked());
    QVERIFY(!form_->Unpack->isChecked());
    QCOMPARE(form_->Button1->text(), QStringLiteral("Compress"));
    QVERIFY(form_->OpenP->text().isEmpty());
    QVERIFY(form_->SaveP->text().isEmpty());
    QVERIFY(form_->OpenDlg->FileName().isEmpty());
    QVERIFY(form_->SaveDlg->FileName().isEmpty());

    // The fields are the form's own components.
    QCOMPARE(form_->Button1, form_->findChild<QPushButton*>("Button1"));
    QCOMPARE(form_->GroupBox1, form_->findChild<QGroupBox*>("GroupBox1"));
    QCOMPARE(form_->OpenDlg, form_->findChild<QObject*>("OpenDlg"));
    QCOMPARE(form_->SaveDlg, form_->findChild<QObject*>("SaveDlg"));
    QVERIFY(!form_->XPManifest1->StyleName().isEmpty());

    // Speed buttons take no focus; the credit line is flat.
    const QToolButton* inform = form_->findChild<QToolButton*>("Inform");
    QVERIFY(inform);
    QCOMPARE(inform->geometry(), QRect(30, 205, 190, 22));
    QVERIFY(!inform->text().isEmpty() && !inform->text().contains('\n'));
    QVERIFY(inform->autoRaise());
    QVERIFY(!form_->OpenB->autoRaise() && !form_->SaveB->autoRaise());
    for (const QToolButton* speed : {inform, static_cast<const QToolButton*>(form_->OpenB),
                                     static_cast<const QToolButton*>(form_->SaveB)})
        QCOMPARE(speed->focusPolicy(), Qt::NoFocus);

    // Tab order: the action button first, then the two paths, then the mode.
    QList<QWidget*> chain;
    for (QWidget* w = form_->nextInFocusChain(); w != form_.get(); w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus) chain << w;
    const QList<QWidget*> expected = {form_->Button1, form_->OpenP, form_->SaveP, form_->Pack,
                                      form_->Unpack};
    QCOMPARE(chain, expected);
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QCOMPARE(QApplication::focusWidget(), form_->Button1);
}

void WindowTest::modeSwitch() {
    Click(form_->Unpack);
    QVERIFY(form_->Unpack->isChecked());
    QVERIFY(!form_->Pack->isChecked());
    QCOMPARE(form_->Button1->text(), QStringLiteral("Decompress"));
    Click(form_->Pack);
    QVERIFY(form_->Pack->isChecked());
    QVERIFY(!form_->Unpack->isChecked());
    QCOMPARE(form_->Button1->text(), QStringLiteral("Compress"));
}

void WindowTest::fileDialogs_data() {
    QTest::addColumn<bool>("input");
    QTest::addColumn<FileDialogKind>("kind");
    QTest::newRow("OpenB") << true << FileDialogKind::Open;
    QTest::newRow("SaveB") << false << FileDialogKind::Save;
}

void WindowTest::fileDialogs() {
    QFETCH(bool, input);
    QFETCH(FileDialogKind, kind);
    QToolButton* button = input ? form_->OpenB : form_->SaveB;
    const QLineEdit* field = input ? form_->OpenP : form_->SaveP;
    const TFileDialog* dialog = input ? form_->OpenDlg : form_->SaveDlg;

    dialogs_.answers = {QStringLiteral("/data/first.bin"), std::nullopt};
    Click(button);
    QCOMPARE(field->text(), QStringLiteral("/data/first.bin"));
    Click(button);  // cancelled: the field and the remembered name stay
    QCOMPARE(field->text(), QStringLiteral("/data/first.bin"));
    QCOMPARE(dialog->FileName(), QStringLiteral("/data/first.bin"));

    using Asked = std::pair<FileDialogKind, QString>;
    const std::vector<Asked> expected = {{kind, QString()}, {kind, "/data/first.bin"}};
    QCOMPARE(dialogs_.asked, expected);
}

void WindowTest::pathCheck_data() {
    QTest::addColumn<QString>("confirmed");  // chosen through OpenB, if not empty
    QTest::addColumn<bool>("retype");
    QTest::addColumn<QString>("typed");  // put into OpenP afterwards, if retype
    QTest::addColumn<bool>("packs");
    QTest::newRow("empty fields") << "" << false << "" << false;
    QTest::newRow("typed path of an existing file") << "" << true << "in.txt" << false;
    QTest::newRow("confirmed path") << "in.txt" << false << "" << true;
    QTest::newRow("confirmed path typed again") << "in.txt" << true << "in.txt" << true;
    QTest::newRow("other spelling of the same file") << "in.txt" << true << "./in.txt" << false;
    QTest::newRow("case differs") << "in.txt" << true << "In.txt" << false;
    QTest::newRow("confirmed then cleared") << "in.txt" << true << "" << false;
}

void WindowTest::pathCheck() {
    QFETCH(QString, confirmed);
    QFETCH(bool, retype);
    QFETCH(QString, typed);
    QFETCH(bool, packs);
    WriteFile(PathOf("in.txt"), "plain text");
    if (!confirmed.isEmpty()) ChooseInput(PathOf(confirmed));
    if (retype) form_->OpenP->setText(typed.isEmpty() ? QString() : PathOf(typed));
    form_->SaveP->setText(PathOf("out.zenk"));

    RunAction();

    QCOMPARE(dialogs_.messages.size(), size_t(1));
    const ShownMessage& box = dialogs_.messages[0];
    QCOMPARE(QFile::exists(PathOf("out.zenk")), packs);
    if (packs) {
        QCOMPARE(box.icon, MessageIcon::Information);
        QCOMPARE(box.title, QStringLiteral("Information"));
    } else {
        QCOMPARE(box.icon, MessageIcon::None);
        QCOMPARE(box.title, App().Title());
        QCOMPARE(box.text, QStringLiteral("Select file!!!"));
    }
}

void WindowTest::summary_data() {
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("ratio");
    QTest::addColumn<int>("packedSize");
    QByteArray incompressible;
    for (char byte = 7; byte < 57; ++byte) incompressible += byte;
    QTest::newRow("empty") << QByteArray() << 0 << 3;
    QTest::newRow("one byte") << QByteArray("a") << 20 << 5;
    QTest::newRow("62.5 rounds to even 62") << QByteArray("ababa") << 62 << 8;
    QTest::newRow("87.5 rounds to even 88") << QByteArray("abababa") << 88 << 8;
    QTest::newRow("incompressible packs larger") << incompressible << 83 << 60;
}

// The summary's destination size is the packed file's size: the stream is
// written whole, whatever its length against the input.
void WindowTest::summary() {
    QFETCH(QByteArray, plain);
    QFETCH(int, ratio);
    QFETCH(int, packedSize);
    WriteFile(PathOf("in.bin"), plain);
    ChooseInput(PathOf("in.bin"));
    ChooseOutput(PathOf("out.zenk"));

    RunAction();

    QCOMPARE(dialogs_.messages.size(), size_t(1));
    const ShownMessage& box = dialogs_.messages[0];
    QCOMPARE(box.icon, MessageIcon::Information);
    QCOMPARE(box.title, QStringLiteral("Information"));
    QCOMPARE(box.text, SummaryOf(ratio, int(plain.size()), packedSize));
    QVERIFY(!box.busyCursor);
    QCOMPARE(QFileInfo(PathOf("out.zenk")).size(), qint64(packedSize));
    QCOMPARE(ReadFile(PathOf("in.bin")), plain);
}

// Decompressing restores the input exactly, replaces a longer old file whole
// and shows nothing.
void WindowTest::roundTrip() {
    QByteArray plain;
    for (int line = 0; plain.size() < 200000; ++line)
        plain += "line " + QByteArray::number(line % 97) + " of the ZENK data\n";
    WriteFile(PathOf("in.txt"), plain);
    WriteFile(PathOf("back.txt"), QByteArray(300000, 'x'));
    ChooseInput(PathOf("in.txt"));
    ChooseOutput(PathOf("packed.zenk"));
    RunAction();
    QCOMPARE(dialogs_.messages.size(), size_t(1));
    QVERIFY(QFileInfo(PathOf("packed.zenk")).size() < plain.size());

    Click(form_->Unpack);
    form_->OpenP->setText(PathOf("packed.zenk"));
    form_->SaveP->setText(PathOf("back.txt"));
    RunAction();

    QCOMPARE(dialogs_.messages.size(), size_t(1));
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(ReadFile(PathOf("back.txt")) == plain);
}

// Packed files joined one after the other unpack to every file's bytes in
// turn; zero padding after them, or a tail that is no complete stream, is
// left out without a box, as every reader leaves it.
void WindowTest::joinedStreams() {
    const QByteArray one = "the first file, the first file, the first file\n";
    const QByteArray two = "and then the second one, and then the second one\n";
    WriteFile(PathOf("one.txt"), one);
    WriteFile(PathOf("two.txt"), two);
    for (const QString name : {"one", "two"}) {
        ChooseInput(PathOf(name + ".txt"));
        ChooseOutput(PathOf(name + ".zenk"));
        RunAction();
    }
    QCOMPARE(dialogs_.messages.size(), size_t(2));  // the two summaries
    const QByteArray joined = ReadFile(PathOf("one.zenk")) + ReadFile(PathOf("two.zenk"));
    WriteFile(PathOf("padded.zenk"), joined + QByteArray(4, '\0'));
    WriteFile(PathOf("tailed.zenk"), joined + ReadFile(PathOf("one.zenk")).left(3));

    Click(form_->Unpack);
    for (const QString name : {"padded", "tailed"}) {
        form_->OpenP->setText(PathOf(name + ".zenk"));
        form_->SaveP->setText(PathOf(name + ".txt"));
        RunAction();
        QCOMPARE(dialogs_.messages.size(), size_t(2));
        QCOMPARE(ReadFile(PathOf(name + ".txt")), one + two);
    }
}

void WindowTest::errors_data() {
    QTest::addColumn<bool>("compress");
    QTest::addColumn<QString>("input");  // in compress mode confirmed through OpenB
    QTest::addColumn<QByteArray>("inputData");  // the input is not created when null
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("outputLinksToInput");
    QTest::addColumn<QString>("message");  // %1 stands for the folder

    const QByteArray none;
    QTest::newRow("decompress with empty fields")
        << false << "" << none << "" << false
        << "Cannot open file \"\". No such file or directory.";
    QTest::newRow("decompress a missing input")
        << false << "missing.zenk" << none << "out.bin" << false
        << "Cannot open file \"%1/missing.zenk\". No such file or directory.";
    QTest::newRow("compress a missing input")
        << true << "missing.txt" << none << "out.zenk" << false
        << "Cannot open file \"%1/missing.txt\". No such file or directory.";
    QTest::newRow("compress into a missing folder")
        << true << "in.txt" << QByteArray("plain") << "none/out.zenk" << false
        << "Cannot create file \"%1/none/out.zenk\". No such file or directory.";
    QTest::newRow("compress onto the input itself")
        << true << "in.txt" << QByteArray("plain") << "in.txt" << false
        << "Cannot create file \"%1/in.txt\". It is the input file.";
    QTest::newRow("decompress onto the input through a link")
        << false << "in.zenk" << QByteArray("packed") << "link.bin" << true
        << "Cannot create file \"%1/link.bin\". It is the input file.";
    QTest::newRow("decompress malformed data")
        << false << "bad.zenk" << QByteArray("Z") << "out.bin" << false
        << "Packed data ends before its end marker.";
    QTest::newRow("compress to a full device")
        << true << "in.txt" << QByteArray("plain") << "/dev/full" << false
        << "Stream write error. No space left on device.";
}

// An allocation that fails is told in the words the command line uses.
void WindowTest::outOfMemory() {
    App().HandleException(std::bad_alloc());
    QCOMPARE(dialogs_.messages.size(), size_t(1));
    QCOMPARE(dialogs_.messages[0].icon, MessageIcon::Stop);
    QCOMPARE(dialogs_.messages[0].text, QStringLiteral("Not enough memory."));
}

// Every failure shows one error box, changes no file and leaves none behind.
void WindowTest::errors() {
    QFETCH(bool, compress);
    QFETCH(QString, input);
    QFETCH(QByteArray, inputData);
    QFETCH(QString, output);
    QFETCH(bool, outputLinksToInput);
    QFETCH(QString, message);

    const QString inputPath = input.isEmpty() ? QString() : PathOf(input);
    const QString outputPath =
        output.isEmpty() ? QString() : output.startsWith('/') ? output : PathOf(output);
    if (!inputData.isNull()) WriteFile(inputPath, inputData);
    if (outputLinksToInput)
        QVERIFY(QFile::link(inputPath, outputPath));
    else if (!outputPath.isEmpty() && outputPath != inputPath && !output.contains('/'))
        WriteFile(outputPath, "the old output");
    if (compress) {
        ChooseInput(inputPath);
    } else {
        Click(form_->Unpack);
        form_->OpenP->setText(inputPath);
    }
    form_->SaveP->setText(outputPath);
    const QMap<QString, QByteArray> before = Snapshot();

    RunAction();

    QCOMPARE(dialogs_.messages.size(), size_t(1));
    const ShownMessage& box = dialogs_.messages[0];
    QCOMPARE(box.icon, MessageIcon::Stop);
    QCOMPARE(box.title, App().Title());
    QCOMPARE(box.text, message.replace("%1", dir_->path()));
    QVERIFY(!box.busyCursor);
    QCOMPARE(Snapshot(), before);
    ExpectUsable();
}

// ---------------------------------------------------------------------------
// Look

void WindowTest::groupBoxContents_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<qreal>("pointSize");
    for (const QString& style : QStyleFactory::keys()) {
        QTest::newRow(qPrintable(style + " at 96 dpi")) << style << qreal(8);
        // 8 points at 120 pixels per inch are as many pixels as 10 at 96.
        QTest::newRow(qPrintable(style + " at 120 dpi")) << style << qreal(10);
    }
}

// The radio buttons sit inside the group box's frame and below its title,
// near the form's positions, and every caption fits its control.
void WindowTest::groupBoxContents() {
    QFETCH(QString, style);
    QFETCH(qreal, pointSize);
    const QString previousStyle = QApplication::style()->name();
    QApplication::setStyle(style);
    QFont font = form_->font();
    font.setPointSizeF(pointSize);
    form_->setFont(font);

    const QRect inside = form_->GroupBox1->contentsRect();
    const QRect pack = form_->Pack->geometry();
    const QRect unpack = form_->Unpack->geometry();
    const bool fits = inside.contains(pack) && inside.contains(unpack) && !pack.intersects(unpack);
    const int packShift = pack.y() - 16;
    const int unpackShift = unpack.y() - 48;
    QStringList overflows;
    const auto check = [&](const QWidget* widget, const QString& text, int room) {
        const int width = widget->fontMetrics().horizontalAdvance(text);
        if (width > room) overflows << QStringLiteral("%1 (%2 > %3)").arg(text).arg(width).arg(room);
    };
    check(form_->GroupBox1, form_->GroupBox1->title(), form_->GroupBox1->width() - 16);
    for (const QRadioButton* radio : {form_->Pack, form_->Unpack})
        if (radio->sizeHint().width() > radio->width())
            overflows << QStringLiteral("%1 (%2 > %3)")
                             .arg(radio->text()).arg(radio->sizeHint().width()).arg(radio->width());
    check(form_->Button1, QStringLiteral("Decompress"), form_->Button1->width() - 6);
    check(form_->OpenB, form_->OpenB->text(), form_->OpenB->width() - 4);
    check(form_->SaveB, form_->SaveB->text(), form_->SaveB->width() - 4);

    QApplication::setStyle(previousStyle);
    QVERIFY2(fits, qPrintable(QStringLiteral("contents %1,%2 %3x%4, Pack at %5, Unpack at %6")
                                  .arg(inside.x()).arg(inside.y()).arg(inside.width())
                                  .arg(inside.height()).arg(pack.y()).arg(unpack.y())));
    QVERIFY2(packShift >= 0 && packShift <= 8, qPrintable(QString::number(packShift)));
    QVERIFY2(qAbs(unpackShift) <= 8, qPrintable(QString::number(unpackShift)));
    QVERIFY2(overflows.isEmpty(), qPrintable(overflows.join(", ")));
}

// The credit line looks the same with the mouse over it: a label, not a
// button that rises.
void WindowTest::creditLineStaysFlat() {
    QToolButton* inform = form_->findChild<QToolButton*>("Inform");
    QVERIFY(inform);
    QTest::mouseMove(form_.get(), QPoint(5, 5));
    const QImage away = inform->grab().toImage();
    QTest::mouseMove(inform, inform->rect().center());
    QTest::qWait(50);
    QVERIFY(!inform->underMouse());
    QCOMPARE(inform->grab().toImage(), away);
}

// ---------------------------------------------------------------------------
// Jobs

// The job waits for its input on a pipe while the test goes on: it runs on a
// thread of its own. Meanwhile nothing can start another job, the progress
// dialog comes after a moment, and the summary follows the job.
void WindowTest::jobOnWorkerThread() {
    PipeEnd input;
    StartPipeJob(input, true);
    for (const QWidget* control : JobControls())
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    QVERIFY(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);

    // Clicks, keys and drops made while the job runs start nothing, then or later.
    Click(form_->Button1);
    QTest::keyClick(form_->Button1, Qt::Key_Return);
    QTest::keyClick(form_->windowHandle(), Qt::Key_O, Qt::ControlModifier);
    WriteFile(PathOf("other.txt"), "other");
    QVERIFY(!Drop(form_.get(), {QUrl::fromLocalFile(PathOf("other.txt"))}));
    QVERIFY(dialogs_.asked.size() == 1);  // the one ChooseInput

    const QByteArray plain = NoiseBytes(10000);
    QVERIFY(input.Write(plain.left(5000)));
    QTRY_VERIFY(ProgressShown());
    QVERIFY(Progress()->labelText().contains("in.fifo"));
    QCOMPARE(Progress()->maximum(), 0);  // a pipe reports no size: a busy bar
    QVERIFY(form_->Busy());
    QVERIFY(input.Write(plain.mid(5000)));
    input.Close();
    WaitForJob();

    QCOMPARE(dialogs_.messages.size(), size_t(1));
    QVERIFY(dialogs_.messages[0].text.contains("Source  file  size:   10000 bts "));
    QVERIFY(!dialogs_.messages[0].busyCursor);
    QVERIFY(!ProgressShown());
    for (const QWidget* control : JobControls())
        QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    QCOMPARE(form_->focusWidget(), form_->Button1);
    QTest::qWait(100);
    QCOMPARE(dialogs_.messages.size(), size_t(1));
    QVERIFY(!form_->Busy());
    QCOMPARE(form_->OpenP->text(), PathOf("in.fifo"));
}

// The output waits on a pipe that the test empties slowly: the dialog shows
// the part of the input's size done so far.
void WindowTest::progressPercent() {
    // More than the parallel parse reads ahead of its output (two batches of
    // its chunks), so that the job stalls on the output pipe part way.
    const QByteArray plain = NoiseBytes(8 * 1024 * 1024);
    WriteFile(PathOf("in.bin"), plain);
    const QString outputPipe = PathOf("out.fifo");
    QCOMPARE(mkfifo(QFile::encodeName(outputPipe).constData(), 0600), 0);
    PipeEnd output;
    QVERIFY(output.Open(outputPipe, false));
    form_->SetPieceSize(4096);
    ChooseInput(PathOf("in.bin"));
    form_->SaveP->setText(outputPipe);
    Click(form_->Button1);

    QTRY_VERIFY(ProgressShown());
    QVERIFY(Progress()->labelText().contains("in.bin"));
    QByteArray packed;
    bool ended = false;
    // Takes a little of the output at a time until the job is well under way.
    QTRY_VERIFY((packed += output.ReadAvailable(ended), Progress()->value() > 0));
    QCOMPARE(Progress()->maximum(), 1000);
    QVERIFY(Progress()->value() < Progress()->maximum());
    QVERIFY(form_->Busy());
    QElapsedTimer draining;
    draining.start();
    while (!ended && draining.elapsed() < 60000) {
        const QByteArray more = output.ReadAvailable(ended);
        packed += more;
        if (more.isEmpty() && !ended) QTest::qWait(1);
    }
    QVERIFY(ended);
    WaitForJob();

    QCOMPARE(dialogs_.messages.size(), size_t(1));
    const PackSummary streamed{uint64_t(plain.size()), uint64_t(packed.size())};
    QCOMPARE(dialogs_.messages[0].text, SummaryText(streamed));
}

void WindowTest::cancel_data() {
    QTest::addColumn<bool>("compress");
    QTest::addColumn<bool>("escape");
    QTest::newRow("compress, Cancel button") << true << false;
    QTest::newRow("compress, Escape") << true << true;
    QTest::newRow("decompress, Cancel button") << false << false;
}

// Cancel stops the job without a box, the old output and every other file
// stay as they were, nothing is left behind, and the next job runs.
void WindowTest::cancel() {
    QFETCH(bool, compress);
    QFETCH(bool, escape);
    WriteFile(PathOf("out.zenk"), "the old output");
    const QByteArray plain = NoiseBytes(20000);
    QByteArray data = plain;
    if (!compress) {
        WriteFile(PathOf("plain.bin"), plain);
        InputFile in = InputFile::Open(FilePath(PathOf("plain.bin")));
        OutputFile out = OutputFile::Create(FilePath(PathOf("packed.bin")), in, Replace::Always);
        PackFile(in, out);
        data = ReadFile(PathOf("packed.bin"));
    }
    PipeEnd input;
    StartPipeJob(input, compress);
    QVERIFY(input.Write(data.left(8192)));
    QTRY_VERIFY(ProgressShown());
    // The job's temporary file has no name until it is put in place.
    const QMap<QString, QByteArray> before = Snapshot();
    QCOMPARE(before.size(), (compress ? 2 : 4));

    if (escape)
        QTest::keyClick(Progress(), Qt::Key_Escape);
    else
        QTest::mouseClick(Progress()->findChild<QPushButton*>(), Qt::LeftButton);
    QVERIFY(!ProgressShown());
    input.Close();  // the job stops at its next piece
    WaitForJob();

    QVERIFY(dialogs_.messages.empty());
    QCOMPARE(Snapshot(), before);
    QCOMPARE(ReadFile(PathOf("out.zenk")), QByteArray("the old output"));
    ExpectUsable();
}

// The close button cancels a running job first; the window closes as soon
// as it has stopped, without a box and without a file left behind.
void WindowTest::closeDuringJob() {
    PipeEnd input;
    StartPipeJob(input, true);
    QVERIFY(input.Write(NoiseBytes(8192)));
    QTRY_VERIFY(ProgressShown());
    QVERIFY(!form_->close());
    QVERIFY(form_->isVisible());
    input.Close();
    QTRY_VERIFY(!form_->isVisible());
    QVERIFY(!form_->Busy());
    QVERIFY(dialogs_.messages.empty());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QCOMPARE(Snapshot().keys(), QStringList({"in.fifo"}));
}

void WindowTest::cancelWhileWaitingOnAPipe_data() {
    QTest::addColumn<bool>("writerComes");
    QTest::addColumn<bool>("closeWindow");
    QTest::newRow("no writer, Cancel") << false << false;
    QTest::newRow("a writer that sends nothing, Cancel") << true << false;
    QTest::newRow("no writer, close") << false << true;
}

// Decompress from a named pipe that no one writes to, or whose writer sends
// nothing: Cancel (or closing the window) takes effect at once, while the pipe
// stays silent: the window is usable (or closed), nothing is left, no box.
void WindowTest::cancelWhileWaitingOnAPipe() {
    QFETCH(bool, writerComes);
    QFETCH(bool, closeWindow);
    const QString pipe = PathOf("in.fifo.zenk");
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    Click(form_->Unpack);
    form_->OpenP->setText(pipe);
    form_->SaveP->setText(PathOf("out"));
    Click(form_->Button1);
    QVERIFY(form_->Busy());
    PipeEnd writer;
    if (writerComes) QTRY_VERIFY(writer.Open(pipe, true));
    QTRY_VERIFY(ProgressShown());
    if (closeWindow) {
        QVERIFY(!form_->close());
        QTRY_VERIFY(!form_->isVisible());
    } else {
        QTest::mouseClick(Progress()->findChild<QPushButton*>(), Qt::LeftButton);
        WaitForJob();
    }
    QVERIFY(dialogs_.messages.empty());
    QCOMPARE(Snapshot().keys(), QStringList({"in.fifo.zenk"}));
    if (!closeWindow) ExpectUsable();
}

// ---------------------------------------------------------------------------
// Files in

void WindowTest::takeInputFile_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("compress");
    QTest::addColumn<QString>("output");
    QTest::newRow("drop a plain file") << "drop" << "in.txt" << true << "in.txt.zenk";
    QTest::newRow("drop a packed file") << "drop" << "in.txt.zenk" << false << "in.txt";
    QTest::newRow("command line, full path") << "full" << "in.txt" << true << "in.txt.zenk";
    QTest::newRow("command line, relative path") << "relative" << "in.txt.ZENK" << false
                                                  << "in.txt";
}

// A dropped file and a file named on the command line are taken as if
// confirmed in the open dialog: the mode follows the name, the output is
// suggested beside it, and the action runs on them.
void WindowTest::takeInputFile() {
    QFETCH(QString, how);
    QFETCH(QString, name);
    QFETCH(bool, compress);
    QFETCH(QString, output);
    if (compress) {
        WriteFile(PathOf(name), "plain text, plain text");
    } else {
        WriteFile(PathOf("plain"), "plain text, plain text");
        InputFile in = InputFile::Open(FilePath(PathOf("plain")));
        OutputFile out = OutputFile::Create(FilePath(PathOf(name)), in, Replace::Always);
        PackFile(in, out);
    }
    if (!compress) Click(form_->Pack);  // start in the other mode
    else Click(form_->Unpack);

    if (how == "drop") {
        QVERIFY(Drop(form_.get(), {QUrl::fromLocalFile(PathOf(name))}));
    } else if (how == "full") {
        form_->TakeCommandLine({"zenk", PathOf(name)});
    } else {
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir_->path());
        form_->TakeCommandLine({"zenk", name});
        QDir::setCurrent(previous);
    }

    QCOMPARE(form_->OpenP->text(), PathOf(name));
    QCOMPARE(form_->OpenDlg->FileName(), PathOf(name));
    QCOMPARE(form_->Pack->isChecked(), compress);
    QCOMPARE(form_->Button1->text(), compress ? QStringLiteral("Compress") : QStringLiteral("Decompress"));
    QCOMPARE(form_->SaveP->text(), PathOf(output));
    RunAction();
    QCOMPARE(dialogs_.messages.size(), size_t(compress ? 1 : 0));
    if (compress)
        QCOMPARE(dialogs_.messages[0].title, QStringLiteral("Information"));
    else
        QCOMPARE(ReadFile(PathOf(output)), QByteArray("plain text, plain text"));
}

// Only one local file is taken; the path fields take no drop of their own,
// so a drop on them reaches the window.
void WindowTest::refusedDrops() {
    WriteFile(PathOf("a.txt"), "a");
    WriteFile(PathOf("b.txt"), "b");
    QVERIFY(!Drop(form_.get(), {QUrl::fromLocalFile(PathOf("a.txt")),
                                QUrl::fromLocalFile(PathOf("b.txt"))}));
    QVERIFY(!Drop(form_.get(), {QUrl::fromLocalFile(dir_->path())}));
    QVERIFY(!Drop(form_.get(), {QUrl("https://example.org/a.txt")}));
    QVERIFY(!Drop(form_.get(), {}));
    QVERIFY(form_->OpenP->text().isEmpty());
    QVERIFY(form_->acceptDrops());
    for (const QWidget* child : form_->findChildren<QWidget*>())
        QVERIFY2(!child->acceptDrops(), qPrintable(child->objectName()));
    form_->TakeCommandLine({"zenk"});
    QVERIFY(form_->OpenP->text().isEmpty());
}

void WindowTest::suggestedOutput_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("compress");
    QTest::addColumn<QString>("output");
    QTest::newRow("compress") << "/d/in.txt" << true << "/d/in.txt.zenk";
    QTest::newRow("compress a packed file") << "/d/in.zenk" << true << "/d/in.zenk.zenk";
    QTest::newRow("decompress") << "/d/in.txt.zenk" << false << "/d/in.txt";
    QTest::newRow("decompress, upper case") << "/d/IN.ZENK" << false << "/d/IN";
    QTest::newRow("decompress without .zenk") << "/d/in.txt" << false << "";
    QTest::newRow("decompress, nothing before .zenk") << "/d/.zenk" << false << "";
    QTest::newRow("no input") << "" << true << "";
}

void WindowTest::suggestedOutput() {
    QFETCH(QString, input);
    QFETCH(bool, compress);
    QFETCH(QString, output);
    QCOMPARE(SuggestedOutput(input, compress), output);
}

// The output field follows the input and the mode until the user puts a name
// there; the Save dialog starts at the field's path.
void WindowTest::outputFollowsInput() {
    ChooseInput(PathOf("a.txt"));
    QCOMPARE(form_->SaveP->text(), PathOf("a.txt.zenk"));
    dialogs_.answers.push_back(std::nullopt);
    Click(form_->SaveB);
    QCOMPARE(dialogs_.asked.back(), std::make_pair(FileDialogKind::Save, PathOf("a.txt.zenk")));

    Click(form_->Unpack);
    QCOMPARE(form_->SaveP->text(), QString());  // a.txt has no .zenk to take off
    Click(form_->Pack);
    QCOMPARE(form_->SaveP->text(), PathOf("a.txt.zenk"));

    ChooseOutput(PathOf("mine.zenk"));
    ChooseInput(PathOf("b.txt"));
    QCOMPARE(form_->SaveP->text(), PathOf("mine.zenk"));
    form_->SaveP->clear();
    ChooseInput(PathOf("c.txt"));
    QCOMPARE(form_->SaveP->text(), PathOf("c.txt.zenk"));
}

// ---------------------------------------------------------------------------
// Keyboard

void WindowTest::keyboard_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
}

// Ctrl+O and Ctrl+S open the choosers, and Return or Enter presses the
// focused action button: the keyboard alone compresses a file.
void WindowTest::keyboard() {
    QFETCH(int, key);
    WriteFile(PathOf("in.txt"), "plain text");
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QCOMPARE(QApplication::focusWidget(), form_->Button1);

    dialogs_.answers.push_back(PathOf("in.txt"));
    QTest::keyClick(form_->windowHandle(), Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE(form_->OpenP->text(), PathOf("in.txt"));
    dialogs_.answers.push_back(PathOf("keys.zenk"));
    QTest::keyClick(form_->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    QTRY_COMPARE(form_->SaveP->text(), PathOf("keys.zenk"));
    QCOMPARE(QApplication::focusWidget(), form_->Button1);  // the choosers take no focus

    QTest::keyClick(form_->Button1, Qt::Key(key));
    WaitForJob();
    QCOMPARE(dialogs_.messages.size(), size_t(1));
    QCOMPARE(dialogs_.messages[0].title, QStringLiteral("Information"));
    QVERIFY(QFile::exists(PathOf("keys.zenk")));
}

// Every control has a name for a screen reader; the two paths and their two
// choosers have names of their own, not just "Open" and "Save".
void WindowTest::accessibleNames() {
    QStringList pathNames;
    for (QWidget* control : JobControls()) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        const QString name = accessible->text(QAccessible::Name);
        QVERIFY2(!name.isEmpty(), qPrintable(control->objectName()));
        if (qobject_cast<QLineEdit*>(control) || qobject_cast<QToolButton*>(control))
            pathNames << name;
    }
    QCOMPARE(pathNames.size(), 4);
    QVERIFY(!pathNames.contains("Open") && !pathNames.contains("Save"));
    pathNames.removeDuplicates();
    QCOMPARE(pathNames.size(), 4);
}

// ---------------------------------------------------------------------------
// A large file, by scripts/window-large-check.sh

namespace {

qint64 ResidentBytes() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

}  // namespace

// Compresses ZENK_LARGE_CHECK_BYTES bytes of text as a person would: watches
// the progress, cancels, checks that nothing is left, starts again and lets
// it finish; the memory the job used is given back.
void WindowTest::largeFile() {
    const qint64 size = qgetenv("ZENK_LARGE_CHECK_BYTES").toLongLong();
    if (size <= 0) QSKIP("set ZENK_LARGE_CHECK_BYTES (scripts/window-large-check.sh)");
    {
        QFile file(PathOf("large.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray block;
        for (int line = 0; block.size() < (1 << 20); ++line)
            block += "line " + QByteArray::number(line * 7919 % 100003) + " of the large ZENK check\n";
        for (qint64 written = 0; written < size; written += block.size())
            QVERIFY(file.write(block.left(int(qMin<qint64>(block.size(), size - written)))) > 0);
    }
    ChooseInput(PathOf("large.txt"));
    QCOMPARE(form_->SaveP->text(), PathOf("large.txt.zenk"));
    const QStringList files = QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    const qint64 residentBefore = ResidentBytes();

    QElapsedTimer clock;
    clock.start();
    Click(form_->Button1);
    QTRY_VERIFY(ProgressShown());
    QTRY_VERIFY_WITH_TIMEOUT(Progress()->value() >= 50, 120000);
    qInfo("progress at %d per mille after %lld ms; cancelling", Progress()->value(), clock.elapsed());
    QTest::mouseClick(Progress()->findChild<QPushButton*>(), Qt::LeftButton);
    clock.restart();
    WaitForJob();
    qInfo("stopped %lld ms after Cancel", clock.elapsed());
    QVERIFY(dialogs_.messages.empty());
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System), files);

    clock.restart();
    Click(form_->Button1);
    QTRY_VERIFY(ProgressShown());
    QTRY_VERIFY_WITH_TIMEOUT(!form_->Busy(), 900000);
    const qint64 residentAfter = ResidentBytes();
    qInfo("compressed %lld bytes in %lld ms; resident %lld MiB before, %lld MiB after",
          size, clock.elapsed(), residentBefore >> 20, residentAfter >> 20);
    QCOMPARE(dialogs_.messages.size(), size_t(1));
    const PackSummary summary{uint64_t(size), uint64_t(QFileInfo(PathOf("large.txt.zenk")).size())};
    QCOMPARE(dialogs_.messages[0].text, SummaryText(summary));
    QVERIFY2(residentAfter < residentBefore + (64 << 20), "the job's memory was not given back");
}

int main(int argc, char* argv[]) {
    ZenkApplication application(argc, argv);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
