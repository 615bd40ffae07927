// The flow a user follows, on a real FAT12 image added as an image row:
// start page, categories, disk page, scan, results, ticking, recovery into
// a folder, the recover window's rows; the copies match the image's manifest.

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include "ui/CMainWnd.h"
#include "ui/CMessageBox.h"
#include "ui/JobWindowClasses.h"
#include "ui/kit/Controls.h"

using namespace sl::ui;

namespace {

// Gives the digest as lower-case hex, the form in which it is compared with the manifest's text. A
// file that cannot be opened gives an empty string instead of an error.
QString Sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
}

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
private slots:
    void scanTickRecoverOnAnImage();
};

// Each stage hands its result to the next: the scan fills the type tree, ticking gives the list of
// names, and that list is what the rows of the recover window and the files on disk are compared
// with. A failed check ends the test there, since later steps would have nothing to work on.
void EndToEndTest::scanTickRecoverOnAnImage() {
    // A fresh data folder: no saved scan of an earlier run to continue.
    QVERIFY(!qEnvironmentVariableIsEmpty("SECTORLARK_DATA_HOME"));
    // The check above must come first: QDir takes an empty path as the working directory, and this
    // call would then delete its contents.
    QDir(qEnvironmentVariable("SECTORLARK_DATA_HOME")).removeRecursively();
    const QString image = SL_FIXTURE_DIR "/fat12.img";
    QSet<QString> deletedHashes;
    QFile manifest(image + ".manifest");
    QVERIFY(manifest.open(QIODevice::ReadOnly | QIODevice::Text));
    while (!manifest.atEnd()) {
        // A line is split at tabs, and trimming drops the line end that would otherwise stay
        // attached to the last field. Lines with four fields that begin with "deleted" give their
        // fourth field as the hash; others are skipped.
        const QStringList fields = QString::fromUtf8(manifest.readLine()).trimmed().split('\t');
        if (fields.size() == 4 && fields[0] == "deleted") deletedHashes.insert(fields[3]);
    }
    // Stops here if the manifest yielded too few hashes, rather than at the comparison at the end,
    // where the cause would be harder to see.
    QVERIFY(deletedHashes.size() > 5);

    QStringList boxes;
    // Answers at once and keeps the text; the test later requires that no box appeared at all
    // between here and the end of the recovery.
    CMessageBox::SetAnswerer([&](int, const QString& text) {
        boxes << text;
        return 1;
    });
    QTemporaryDir destination;
    QString opened;
    CMainWnd::Dialogs dialogs;
    // The trailing slash is deliberate: the folder that the window reports and the one it opens
    // are both expected without it.
    dialogs.pickRecoverFolder = [&](QWidget*) { return destination.path() + "/"; };
    dialogs.openFolder = [&](const QString& folder) { opened = folder; };
    // The dialogs are set for the class, not for one window, and refer to locals of this test, so
    // they are reset after the recovery.
    CMainWnd::SetDialogs(dialogs);

    CMainWnd main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));

    // Start page: photos and documents only.
    for (const char* name : {"ChkMusic", "ChkVideo", "ChkArchive", "ChkOther"}) {
        main.Skin().Find<QCheckBox>(name)->click();
    }
    QVERIFY(main.ChosenTypes().count("jpg") && main.ChosenTypes().count("txt") && !main.ChosenTypes().count("mp3"));
    main.Skin().Find<QPushButton>("BtnStart")->click();
    QCOMPARE(main.CurrentPage(), 1);

    // Disk page: the image becomes a row and is selected.
    QTreeWidgetItem* row = main.AddImageRow(image);
    main.DiskList()->setCurrentItem(row);
    QVERIFY(main.Skin().Find<QLabel>("Label1")->toolTip().endsWith("fat12.img"));

    // Scan: watch the job windows as they come and go.
    QStringList timeTexts, stageTexts;
    CJobWnd::SetBatchObserver([&](CJobWnd& window, const JobViewUpdate& batch) {
        if (dynamic_cast<CScanProcessWnd*>(&window) == nullptr) return;
        // The text is read from the label and not from the batch, so the list holds what the
        // window really shows at that moment.
        if (batch.texts.contains("time")) timeTexts << window.Skin().Find<QLabel>("time")->text();
        if (batch.texts.contains("stage")) stageTexts << window.Skin().Find<QLabel>("stage")->toolTip();
    });
    QTimer::singleShot(0, main.Skin().Find<QPushButton>("BtnScan"), &QPushButton::click);
    QTRY_COMPARE_WITH_TIMEOUT(main.CurrentPage(), 3, 60000);
    CJobWnd::SetBatchObserver({});
    QCOMPARE(main.LastScanCloseCode(), 1);
    QVERIFY2(stageTexts.contains("Scanning image: fat12.img"), qPrintable(stageTexts.join("|")));
    // One matching text is enough, since an estimate need not be there in the first batches.
    QVERIFY(std::any_of(timeTexts.begin(), timeTexts.end(), [](const QString& t) { return t.startsWith("Time remaining"); }));
    QVERIFY(!main.FoundRecords().empty());
    QVERIFY(main.Skin().Control("BtnRecover")->isVisible());
    QVERIFY(main.Skin().Control("TabRecover")->isEnabled());
    QVERIFY(main.Skin().Find<QLabel>("Txt2")->text().contains(QString::number(main.FoundRecords().size())));

    // Results: one type ticked in the tree, then one of its files unticked.
    auto* tree = main.Skin().Find<CFileTreeUI>("TypeTree");
    QTreeWidgetItem* photos = tree->topLevelItem(0);
    QVERIFY(!photos->isHidden() && photos->childCount() > 0);
    QTreeWidgetItem* type = nullptr;
    // Selecting a type fills the file model with its files. A type with at least two is needed,
    // because unticking one of two leaves a partly ticked state, while unticking a single file
    // would leave nothing ticked.
    for (int i = 0; i < photos->childCount(); ++i) {
        tree->setCurrentItem(photos->child(i));
        if (main.FileModel()->rowCount() >= 2) {
            type = photos->child(i);
            break;
        }
    }
    QVERIFY2(type != nullptr, "a photo type with two files");
    type->setCheckState(0, Qt::Checked);
    FoundFileModel* model = main.FileModel();
    QCOMPARE(main.SelectedCount(), static_cast<std::size_t>(model->rowCount()));
    QCOMPARE(main.HeaderBoxState(), Qt::Checked);
    // The parent is fully ticked only if this type is its sole child; with two or more types the
    // others are still unticked.
    QCOMPARE(photos->checkState(0), photos->childCount() == 1 ? Qt::Checked : Qt::PartiallyChecked);
    // Picks the first file with another name, so that "kept photo.jpg" stays ticked and its
    // content can be checked at the end. If it is in row 0, row 1 is unticked.
    int untick = 0;
    while (untick < model->rowCount() && model->index(untick, 1).data().toString() == "kept photo.jpg") ++untick;
    QVERIFY(model->setData(model->index(untick, 0), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(type->checkState(0), Qt::PartiallyChecked);
    QCOMPARE(main.HeaderBoxState(), Qt::PartiallyChecked);
    QStringList ticked;
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked) ticked << model->index(r, 1).data().toString();
    }
    // Sorted because the folder is later read in an order that need not match the model's.
    ticked.sort();
    const std::size_t photoCount = static_cast<std::size_t>(ticked.size());
    QCOMPARE(main.CurrentSelection().size(), photoCount);
    QVERIFY(main.Skin().Find<QLabel>("SelectedFileInfo")->text().startsWith("Selected:"));

    // Recover into the folder; the window lists every copy.
    QStringList rows;
    bool anyRed = false;
    QTimer finish;
    // The recover window is modal, so the test cannot simply go on after the click. This timer
    // fires in whichever event loop is running and returns without effect until the window is
    // there and has finished.
    connect(&finish, &QTimer::timeout, [&] {
        auto* window = dynamic_cast<CRecoverProcessWnd*>(QApplication::activeModalWidget());
        if (window == nullptr || !window->Finished()) return;
        // Stopped before the clicks, so that a further tick cannot collect the rows a second time.
        finish.stop();
        const QAbstractItemModel* details = window->Skin().Find<QAbstractItemView>("DetailList")->model();
        for (int i = 0; i < details->rowCount(); ++i) {
            rows << details->index(i, 1).data().toString();
            // A cell without a colour of its own gives a default brush, which is black, so only
            // rows set to pure red count.
            anyRed = anyRed || details->index(i, 0).data(Qt::ForegroundRole).value<QBrush>().color() == QColor(255, 0, 0);
        }
        window->Skin().Find<QPushButton>("OpenBtn")->click();
        window->Skin().Find<QPushButton>("FinishBtn")->click();
    });
    finish.start(10);
    QTimer::singleShot(0, main.Skin().Find<QPushButton>("BtnRecover"), &QPushButton::click);
    QTRY_COMPARE_WITH_TIMEOUT(main.LastRecoverCloseCode(), 1, 60000);
    CMainWnd::SetDialogs({});
    CMessageBox::SetAnswerer({});
    QCOMPARE(main.RecoverFolder(), destination.path());
    QCOMPARE(opened, destination.path());
    QCOMPARE(rows.size(), static_cast<int>(photoCount));
    QVERIFY(!anyRed);
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(" | ")));

    QMap<QString, QString> copies;
    QDirIterator it(destination.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The key is the path inside the destination; the extra 1 skips the slash, which gives
        // keys such as "photo/kept photo.jpg".
        copies[path.mid(destination.path().size() + 1)] = Sha256(path);
    }
    QCOMPARE(copies.size(), static_cast<int>(photoCount));
    QStringList back;
    // A second copy of a name comes back as "name(1).ext".
    static const QRegularExpression kCopyNumber(QStringLiteral("\\(\\d+\\)(?=\\.[^.]*$|$)"));
    // Turns "a(1).jpg" back into "a.jpg" and "a(1)" into "a". The number must stand right before
    // the last extension or the end, so "a(1).b.jpg" is left as it is.
    for (auto c = copies.constBegin(); c != copies.constEnd(); ++c) back << QFileInfo(c.key()).fileName().remove(kCopyNumber);
    back.sort();
    QCOMPARE(back, ticked);
    if (ticked.contains("kept photo.jpg")) {
        // Ties one name to its exact content. The loop below is weaker, as it accepts a copy whose
        // hash belongs to any deleted file of the manifest.
        QCOMPARE(copies.value("photo/kept photo.jpg"), QString("8feb5f2ae53cfbe972c99c2c4f63682e65709f78eac48f4b5dd29ba7e9cc7e13"));
    }
    for (auto c = copies.constBegin(); c != copies.constEnd(); ++c) {
        QVERIFY2(deletedHashes.contains(c.value()), qPrintable(c.key()));
    }
}

QTEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
