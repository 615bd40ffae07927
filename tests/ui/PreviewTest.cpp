// The preview pane as the user sees it: every kind of file found on a real
// image (pictures, documents, a PDF page, an archive listing, audio and video
// handed to the players), the fallbacks when a helper is missing or a player
// cannot play, bad input that must neither hang nor crash, and cancelling a
// long preparation.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include "PreviewDriver.h"
#include "jobs/PreviewEngine.h"
#include "platform/Paths.h"
#include "ui/CMainWnd.h"
#include "ui/CMessageBox.h"
#include "ui/PreviewPane.h"
#include "ui/PreviewWindows.h"

using namespace sl;
using namespace sl::ui;

namespace {

QString Sample(const QString& name) { return QStringLiteral(SL_FIXTURE_DIR "/preview/") + name; }

// Any old file at the path is removed first, so a link left there is replaced and not written
// through to its target. A failed QVERIFY returns from this helper alone; the calling test runs on
// with the failure recorded.
void WriteScript(const QString& path, const QByteArray& body) {
    QFile::remove(path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    // The script can be started only with the owner's execute bit, which a newly written file does
    // not have.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A tools folder of its own: the real page renderer and lister, or none, and
// stand-ins for the players (mpv has no screen here).
QString ToolsFolder(const QString& name, bool withConverters, const QByteArray& player, const QByteArray& player1) {
    // The process id keeps the folders of test programs running side by side apart. Whatever an
    // earlier process with the same id left behind is cleared first.
    const QString folder = QDir::temp().filePath(QStringLiteral("sl-preview-%1-%2").arg(name).arg(::getpid()));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString shipped = QCoreApplication::applicationDirPath() + "/tools/";
    if (withConverters) {
        // These are links, so the real helpers run from the test's folder, and removing that
        // folder later deletes the links and leaves the helpers.
        QFile::link(shipped + "tool", folder + "/tool");
        QFile::link(shipped + "Extract", folder + "/Extract");
    }
    // An empty body writes no script, which is how a test asks for a missing player.
    if (!player.isEmpty()) WriteScript(folder + "/Player", player);
    if (!player1.isEmpty()) WriteScript(folder + "/Player1", player1);
    // The trailing slash lets callers append a helper's bare name, as in tools + "Player".
    return folder + "/";
}

// The CRC-32 that PNG chunks carry, worked bit by bit from the low end. The mask 0u - (crc & 1u)
// is all ones when the low bit is set and zero otherwise, so the polynomial is mixed in without a
// branch.
quint32 Crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        // The cast stops sign extension: a byte such as 0x89 in a signed char would otherwise flip
        // the upper 24 bits of the sum as well.
        crc ^= static_cast<quint8>(byte);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims 100000 x 100000 pixels (40 GB decoded).
QString AbsurdPng(const QString& folder) {
    // The chunk type is kept together with its data because the checksum covers both, but not the
    // length before them.
    QByteArray ihdr("IHDR");
    for (quint32 v : {100000u, 100000u}) {
        // PNG numbers are stored high byte first: 100000 is 0x000186A0 and goes out as 00 01 86
        // A0.
        for (int shift = 24; shift >= 0; shift -= 8) ihdr.append(static_cast<char>((v >> shift) & 0xFF));
    }
    // The length is given because the literal holds zero bytes, where a plain C string would end.
    // Two sizes of 4 bytes and these 5 make the 13 (0x0d) written as the chunk length below.
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png.append("\x00\x00\x00\x0d", 4).append(ihdr);
    const quint32 crc = Crc32(ihdr);
    // The checksum is correct, so a decoder cannot turn the header down as corrupt and has to deal
    // with the claimed size itself.
    for (int shift = 24; shift >= 0; shift -= 8) png.append(static_cast<char>((crc >> shift) & 0xFF));
    png.append(QByteArray(4096, '\x11'));
    const QString path = folder + "/absurd.png";
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(png);
    return path;
}

// Answers message boxes for as long as it lives and records their texts, so no test waits for a
// click. The answerer holds a pointer to this object, so the destructor takes it out again; tests
// declare it before the window or pane that may raise a box.
struct Boxes {
    QStringList shown;
    int answer = 1;
    Boxes() {
        CMessageBox::SetAnswerer([this](int, const QString& text) {
            shown << text;
            return answer;
        });
    }
    ~Boxes() { CMessageBox::SetAnswerer({}); }
};

// A pane over its own text view, with one target whose found files are samples.
struct PaneFixture {
    // The owner comes first, so it is destroyed after the pane that works on its child; it also
    // deletes the text view.
    QWidget owner;
    QTextBrowser* edit = new QTextBrowser(&owner);
    PreviewPane pane{&owner, edit};
    ScanTarget target;
    // Borrowed: the target owns the engine, and this typed pointer is taken before ownership moves
    // there.
    test::PreviewEngine* engine;

    explicit PaneFixture(const QString& tools) {
        const std::string folder = JoinPath(ApplicationDataFolder(), "ScanLog");
        MakeDirectories(folder);
        auto owned = std::make_unique<test::PreviewEngine>(folder);
        engine = owned.get();
        target.imagePath = "/nonexistent/samples.img";
        target.imageNumber = 1001;
        target.engine = std::move(owned);
        pane.Options().converters.toolsFolder = tools.toStdString();
        // The same results with or without LibreOffice installed.
        pane.Options().converters.soffice = "/nonexistent/soffice";
        pane.Options().mediaPause = std::chrono::milliseconds(20);
        owner.resize(400, 400);
        edit->resize(400, 400);
        owner.show();
    }
    // The found name and the content are chosen separately, so a test can put a PDF behind an .mp3
    // name. A second call with the same name replaces the file behind it.
    void Preview(const QString& name, const QString& file) {
        engine->files[name.toStdString()] = file.toStdString();
        pane.Preview(test::FileRecord(name.toStdString(), 1), {&target});
    }
};

}  // namespace

// Qt Test runs the private slots in this order. Each makes a tools folder under a name of its own
// and removes it at the end.
class PreviewTest : public QObject {
    Q_OBJECT
private slots:
    void previewsEachKindFoundOnAnImage();
    void missingHelpersAndAFailingPlayerFallBack();
    void badInputGivesTheFallbackQuickly();
    void cancelEndsALongPreparationAtOnce();
};

void PreviewTest::previewsEachKindFoundOnAnImage() {
    // A fresh data folder: no saved scan of an earlier run to continue.
    QVERIFY(!qEnvironmentVariableIsEmpty("SECTORLARK_DATA_HOME"));
    // The check above has to come first: QDir takes an empty path as the current folder, and this
    // call would then delete that.
    QDir(qEnvironmentVariable("SECTORLARK_DATA_HOME")).removeRecursively();
    Boxes boxes;
    const QString played = QDir::temp().filePath(QStringLiteral("sl-preview-played-%1").arg(::getpid()));
    QFile::remove(played);
    // Player prints a status line and stays alive; exec turns the shell into the sleep, so
    // stopping the process leaves no child behind. Player1 only writes its arguments to the file
    // the test reads later.
    const QString tools = ToolsFolder("real", true, "echo 'A: 12%'\nexec sleep 20\n",
                                      QByteArray("echo \"$@\" > '") + played.toUtf8() + "'\n");
    CMainWnd main;
    main.resize(1000, 650);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    main.Preview()->Options().converters.toolsFolder = tools.toStdString();
    main.Preview()->Options().mediaPause = std::chrono::milliseconds(20);
    QVERIFY(test::ScanImageThroughWindow(main, SL_FIXTURE_DIR "/preview.img"));
    auto* edit = main.Skin().Find<QTextBrowser>("PreviewEdit");
    PreviewPane* pane = main.Preview();

    struct Picture {
        const char* name;
        QSize size;
    };
    for (const Picture& p : {Picture{"Beach walk.jpg", {640, 400}}, Picture{"diagram.png", {480, 320}},
                             Picture{"scan.tiff", {400, 300}}, Picture{"manual.pdf", {1240, 1754}}}) {
        QVERIFY2(test::SelectFoundFile(main, p.name), p.name);
        // 1 is the code of a preparation that ran to its end; the cancelling test below gets 2.
        QCOMPARE(pane->LastCloseCode(), 1);
        QCOMPARE(pane->Picture().size(), p.size);
        // A picture inside a text document appears in its plain text as this one character, so
        // finding it shows that the picture was really inserted.
        QVERIFY(edit->toPlainText().contains(QChar::ObjectReplacementCharacter));
    }
    struct Text {
        const char* name;
        const char* start;
    };
    for (const Text& t : {Text{"report.docx", "Sentence 001 of the long"}, Text{"letter.doc", "Sentence 001 of the long"},
                          Text{"budget.xlsx", "R1C1\tR1C2"}, Text{"talk.pptx", "Slide 1 title\nSlide 1 body\n"},
                          Text{"bundle.zip", "-------------------"}}) {
        QVERIFY2(test::SelectFoundFile(main, t.name), t.name);
        QVERIFY2(edit->toPlainText().startsWith(t.start), qPrintable(edit->toPlainText().left(80)));
        // The loop before left a PDF page here, so this also shows that a text preview clears the
        // last picture.
        QVERIFY(pane->Picture().isNull());
    }
    // The archive's names are shown as they are, never made into paths.
    QVERIFY(edit->toPlainText().contains("folder/first.txt"));
    // The zip was the last file selected, so its listing is still in the pane.
    QCOMPARE(edit->lineWrapMode(), QTextEdit::NoWrap);

    // Audio goes to Player1 under the media file's name; the pane stays empty.
    QVERIFY(test::SelectFoundFile(main, "tune.mp3"));
    // The player runs as a separate process, so its file is waited for and not expected at once.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(played), 5000);
    QFile args(played);
    QVERIFY(args.open(QIODevice::ReadOnly));
    QVERIFY(args.readAll().trimmed().endsWith("/ScanLog/tmp.avi"));
    QVERIFY(edit->toPlainText().isEmpty());
    // Video goes to Player, which says it plays: no message.
    QVERIFY(test::SelectFoundFile(main, "clip.mp4"));
    QTRY_COMPARE_WITH_TIMEOUT(pane->VideoResults(), 1, 5000);
    QVERIFY2(boxes.shown.isEmpty(), qPrintable(boxes.shown.join("|")));
    // Without this the Player script would sleep on for the rest of its 20 seconds.
    StopPlayers(tools.toStdString());

    // A folder, and a file whose target has no engine (no window at all).
    FoundFileTable table;
    ScanLogRecord folder = test::FileRecord("Pictures", 1, 4242);
    folder.isFolder = 1;
    table.Append(folder);
    table.Append(test::FileRecord("gone.jpg", 2, 4242));
    // The new table takes the place of the scan's results, so both selections below work on these
    // two records.
    main.ShowFoundFiles(std::move(table));
    QVERIFY(test::SelectFoundFile(main, "gone.jpg"));
    QCOMPARE(edit->toPlainText(), QString("This file cannot be previewed."));
    QVERIFY(test::SelectFoundFile(main, "Pictures"));
    QCOMPARE(edit->toPlainText(), QString("This is a folder. Select a file to preview it."));
    QDir(tools).removeRecursively();
}

void PreviewTest::missingHelpersAndAFailingPlayerFallBack() {
    Boxes boxes;
    // No renderer, no lister, no Player1; a Player that cannot play.
    const QString tools = ToolsFolder("missing", false, "echo 'cannot play'\nexit 1\n", "");
    PaneFixture f(tools);
    f.Preview("manual.pdf", Sample("long.pdf"));
    // With no renderer the PDF's own bytes are shown as text, beginning with the format's
    // signature; the zip below likewise begins with "PK".
    QVERIFY(f.edit->toPlainText().startsWith("%PDF-"));
    f.Preview("bundle.zip", Sample("tree.zip"));
    QVERIFY(f.edit->toPlainText().startsWith("PK"));
    // The content is a PDF, yet the pane stays empty and shows no "%PDF-": the .mp3 name decides
    // that this is media.
    f.Preview("tune.mp3", Sample("long.pdf"));
    QVERIFY(f.edit->toPlainText().isEmpty());
    f.Preview("clip.mp4", Sample("long.pdf"));
    QTRY_COMPARE_WITH_TIMEOUT(f.pane.VideoResults(), 1, 5000);
    // Comparing the whole list also shows that the missing Player1 raised no box before this one.
    QCOMPARE(boxes.shown, QStringList{"The media file could not be played."});
    // No Player at all: nothing to say.
    QFile::remove(tools + "Player");
    f.Preview("clip.mp4", Sample("long.pdf"));
    // The count still goes up when there is no Player, which gives the test something to wait for
    // before it checks that no second box came.
    QTRY_COMPARE_WITH_TIMEOUT(f.pane.VideoResults(), 2, 5000);
    QCOMPARE(boxes.shown.size(), 1);
    QDir(tools).removeRecursively();
}

void PreviewTest::badInputGivesTheFallbackQuickly() {
    Boxes boxes;
    const QString tools = ToolsFolder("bad", true, "", "");
    PaneFixture f(tools);
    QTemporaryDir work;
    QFile damaged(work.path() + "/damaged.jpg");
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // A JPEG's opening markers followed by junk: it passes for a picture by its first bytes but
    // cannot be decoded.
    damaged.write(QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(5000, '\x42'));
    damaged.close();
    struct Case {
        // An empty start matches any text, so for those cases the close code and the time are what
        // is checked.
        const char* name;
        QString file;
        QString start;  // the pane's text starts so
    };
    const QString noPreview = "This file cannot be previewed.";
    for (const Case& c : {Case{"absurd.png", AbsurdPng(work.path()), noPreview},
                          Case{"damaged.jpg", damaged.fileName(), noPreview},
                          Case{"photo.jpg", Sample("long.docx"), noPreview},
                          Case{"broken.pdf", Sample("broken.pdf"), ""},
                          Case{"huge-page.pdf", Sample("absurd-page.pdf"), ""},
                          Case{"damaged.docx", Sample("damaged.docx"), "Sentence 001"},  // what is still readable
                          Case{"bomb.zip", Sample("bomb.zip"), "-------------------"},
                          Case{"bomb.tar.gz", Sample("bomb.tar.gz"), ""},
                          Case{"climb.tar", Sample("climb.tar"), "-------------------"}}) {
        QElapsedTimer timer;
        timer.start();
        f.Preview(c.name, c.file);
        QCOMPARE(f.pane.LastCloseCode(), 1);
        QVERIFY2(f.edit->toPlainText().startsWith(c.start), qPrintable(QString(c.name) + ": " + f.edit->toPlainText().left(60)));
        // Within the helpers' time limit (15 s), by far.
        QVERIFY2(timer.elapsed() < 15000, c.name);
        if (QString(c.name).endsWith(".png") || QString(c.name).endsWith(".jpg")) QVERIFY(f.pane.Picture().isNull());
    }
    // climb.tar was the last case, so this reads its listing: the climbing name is shown just as
    // stored.
    QVERIFY(f.edit->toPlainText().contains("../../etc/climbed.txt"));
    // A large photo is kept at most 2048 pixels a side.
    {
        // The inner block frees this image, 5000 x 3000 x 4 bytes or 60 MB, before the preview
        // decodes its own.
        QImage large(5000, 3000, QImage::Format_RGB32);
        large.fill(QColor(40, 120, 200));
        QVERIFY(large.save(work.path() + "/large.jpg", "JPEG", 80));
    }
    f.Preview("large.jpg", work.path() + "/large.jpg");
    // The scale is 2048 / 5000 = 0.4096, and 3000 x 0.4096 = 1228.8 is cut down to 1228.
    QCOMPARE(f.pane.Picture().size(), QSize(2048, 1228));
    // Listing an archive must not unpack it, so the climbing name must not have become a file.
    QVERIFY(!QFile::exists(QDir::current().filePath("../../etc/climbed.txt")));
    QVERIFY(boxes.shown.isEmpty());
    QDir(tools).removeRecursively();
}

void PreviewTest::cancelEndsALongPreparationAtOnce() {
    Boxes boxes;
    const QString tools = ToolsFolder("cancel", true, "", "");
    PaneFixture f(tools);
    f.engine->slowReports = 100000;  // about ten minutes
    QString seenName;
    // Set before the preview starts, because that call returns only when the modal window closes;
    // the timer fires inside the window's own event loop.
    QTimer::singleShot(300, [&] {
        auto* window = dynamic_cast<CPreviewProcessWnd*>(QApplication::activeModalWidget());
        QVERIFY(window != nullptr);
        // The name is read before the click, while the window is still there to read from.
        seenName = window->Skin().Find<QLabel>("FileName")->text();
        // The click raises the question whether to stop, and Boxes answers it with 1, which lets
        // the cancel go through.
        window->Skin().Find<QPushButton>("cancelbtn")->click();
    });
    QElapsedTimer timer;
    timer.start();
    f.Preview("holiday notes.txt", Sample("long.pdf"));
    // The limit leaves room for the 300 ms before the click and is still far below the ten minutes
    // of a full run.
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(f.pane.LastCloseCode(), 2);
    QCOMPARE(seenName, QString("holiday notes.txt"));
    QCOMPARE(boxes.shown, QStringList{"Do you want to stop preparing the preview?"});
    QVERIFY(f.edit->toPlainText().isEmpty());
    QDir(tools).removeRecursively();
}

QTEST_MAIN(PreviewTest)
#include "PreviewTest.moc"
