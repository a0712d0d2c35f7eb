// Proves that the window is laid out as its form describes, packs only the input its open dialog
// confirmed, shows the exact summary, and reports every file and data error in one error box while
// no file is lost and the window stays usable.
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <deque>
#include <memory>
#include <optional>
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

}  // namespace

Q_DECLARE_METATYPE(FileDialogKind)

class WindowTest : public QObject {
    Q_OBJECT

private slots:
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
    void errors_data();
    void errors();

private:
    QString PathOf(const QString& name) const { return dir_->filePath(name); }
    void Click(QAbstractButton* button);
    void ChooseInput(const QString& path);
    void ChooseOutput(const QString& path);
    // Everything in the folder, hidden files included, by name.
    QMap<QString, QByteArray> Snapshot() const;
    void ExpectUsable();

    std::unique_ptr<QTemporaryDir> dir_;
    FakeDialogs dialogs_;
    std::unique_ptr<TForm1> form_;
};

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

QMap<QString, QByteArray> WindowTest::Snapshot() const {
    QMap<QString, QByteArray> files;
    const QDir dir(dir_->path());
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        files.insert(name, ReadFile(dir.filePath(name)));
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
    Click(form_->Button1);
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
    QCOMPARE(widget->geometry(), geometry);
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

    Click(form_->Button1);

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

    Click(form_->Button1);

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
    Click(form_->Button1);
    QCOMPARE(dialogs_.messages.size(), size_t(1));
    QVERIFY(QFileInfo(PathOf("packed.zenk")).size() < plain.size());

    Click(form_->Unpack);
    form_->OpenP->setText(PathOf("packed.zenk"));
    form_->SaveP->setText(PathOf("back.txt"));
    Click(form_->Button1);

    QCOMPARE(dialogs_.messages.size(), size_t(1));
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(ReadFile(PathOf("back.txt")) == plain);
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
    const QString outputPath = output.isEmpty() ? QString() : PathOf(output);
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

    Click(form_->Button1);

    QCOMPARE(dialogs_.messages.size(), size_t(1));
    const ShownMessage& box = dialogs_.messages[0];
    QCOMPARE(box.icon, MessageIcon::Stop);
    QCOMPARE(box.title, App().Title());
    QCOMPARE(box.text, message.replace("%1", dir_->path()));
    QVERIFY(!box.busyCursor);
    QCOMPARE(Snapshot(), before);
    ExpectUsable();
}

int main(int argc, char* argv[]) {
    ZenkApplication application(argc, argv);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
