// The windows: every layout binds its names, the start page's rules, the
// main window's keys and pages, the job windows under a fast worker, the
// recover window's rows, and the second-copy path of start-up.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QTableView>
#include <QTreeWidget>
#include <QtTest>

#include <thread>

#include "jobs/FakeEngine.h"
#include "ui/CMainWnd.h"
#include "ui/CMessageBox.h"
#include "ui/JobWindowClasses.h"
#include "ui/RecoverDetailModel.h"
#include "ui/Startup.h"
#include "ui/app/AppData.h"
#include "ui/app/SingleInstance.h"
#include "scanlog/ScanSession.h"
#include "ui/kit/Controls.h"
#include "ui/kit/SkinLoader.h"
#include "ui/kit/UiTexts.h"

using namespace sl;
using namespace sl::ui;

namespace {

// Reports every step of a long scan with its sector and entry counts.
class CountingEngine : public test::FakeEngine {
public:
    explicit CountingEngine(int reports) : reports_(reports) {}
    int SetProgressCallbacks(ScanProgressCallback s, CopyProgressCallback c, void* u, int scale) override {
        scan_ = s;
        user_ = u;
        return FakeEngine::SetProgressCallbacks(s, c, u, scale);
    }
    // Makes exactly reports_ calls without a pause, so the callback is driven as fast as it
    // returns. The counter serves as both sector and entry count, and the last call reports 100
    // percent. The percentage is worked out in 64 bits, since i * 100 passes 32 bits for a scan of
    // 1 << 30 reports. A non-zero answer stops the loop and is returned.
    int Scan(const char*) override {
        const auto total = static_cast<std::uint64_t>(reports_);
        for (std::uint64_t i = 1; i <= total; ++i) {
            const int answer = scan_(user_, static_cast<int>(i * 100 / total), 100, 10, i, total, i, 0);
            if (answer != 0) return answer;
        }
        return 0;
    }

private:
    int reports_;
    ScanProgressCallback scan_ = nullptr;
    void* user_ = nullptr;
};

// Gives the digest as hex, so that a failed comparison prints readable text. A file that cannot be
// opened gives an empty array.
QByteArray Sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Answers message boxes for as long as it lives and records the kind and text of each, so a test
// runs on without a user. The answerer is shared by the whole program and holds a pointer to this
// object: keep one BoxLog at a time and do not copy it. The destructor clears the answerer and
// does not bring back an earlier one. An answer of 1 confirms a question.
struct BoxLog {
    QList<QPair<int, QString>> shown;
    int answer = 1;
    BoxLog() {
        CMessageBox::SetAnswerer([this](int kind, const QString& text) {
            shown << qMakePair(kind, text);
            return answer;
        });
    }
    ~BoxLog() { CMessageBox::SetAnswerer({}); }
};

}  // namespace

// The test runner calls the private slots in the order they are declared, all in one process.
// Dialogs, the message box answerer and the language are shared by that process, so a case that
// changes one sets it back, where it can before its final checks, because a failed check returns
// from the slot at once.
class WindowsTest : public QObject {
    Q_OBJECT
private slots:
    void everyLayoutLoadsAndBindsItsNames();
    void startPageRules();
    void mainWindowKeysAndButtons();
    void pagesAndGoingBack();
    void scanWithoutSelectionAsksForOne();
    void languageChangeRewritesTheCurrentPage();
    void unreadableDeviceSaysHowToRunWithPrivileges();
    void imageRowsGetNumbersFromThousandAndOne();
    void scanLogFolderThatCannotBeMadeIsReported();
    void imageCreationChecksItsDestinationAndOffersTheNewImage();
    void jobWindowStaysResponsiveUnderAMillionReports();
    void jobWindowsIgnoreEscapeWhileRunning();
    void recoverWindowPutsFailuresOnTopInRed();
    void recoverDetailListKeepsEveryRowAndItsPlace();
    void secondCopyRaisesTheFirstOrSaysItRuns();
    void shutdownStopsOnlyOurPlayersAndDeletesTheMediaFile();
};

void WindowsTest::everyLayoutLoadsAndBindsItsNames() {
    const QStringList layouts = QDir(":/skin/xml").entryList({"*.ui"});
    // Guards against an empty or shortened resource folder, with which the loop below would pass
    // without testing much.
    QVERIFY(layouts.size() >= 16);
    for (const QString& file : layouts) {
        SkinLoader loader;
        QWidget parent;
        QWidget* root = loader.LoadLayout(file, &parent);
        QVERIFY2(root != nullptr, qPrintable(file));
        // Screen readers need a name for every button and list.
        for (QWidget* w : root->findChildren<QWidget*>()) {
            // A button without an accessible name may fall back on its own text; a list has no
            // such fallback. Widgets without an object name, Qt's inner widgets (qt_ prefix) and
            // the pagination buttons are exempt.
            QString name = w->accessibleName();
            if (auto* button = qobject_cast<QAbstractButton*>(w); button != nullptr && name.isEmpty()) name = button->text();
            const bool needsName = qobject_cast<QAbstractButton*>(w) != nullptr || qobject_cast<QAbstractItemView*>(w) != nullptr;
            if (needsName && !w->objectName().isEmpty() && !w->objectName().startsWith("qt_") &&
                w->objectName() != "PaginationButton") {
                QVERIFY2(!name.isEmpty(), qPrintable(file + ": " + w->objectName()));
            }
        }
    }
    CMainWnd main;
    QVERIFY2(main.Skin().Missing().isEmpty(), qPrintable(main.Skin().Missing().join(", ")));
    for (int kind = 0; kind <= 4; ++kind) {
        CMessageBox box(kind, nullptr, "x");
        QVERIFY2(box.Skin().Missing().isEmpty(), qPrintable(box.Skin().File()));
    }
    // The search and recover windows below are given these two, so they are declared first and
    // outlive the windows.
    std::vector<ScanLogRecord> found;
    Selection selection;
    std::vector<std::unique_ptr<CJobWnd>> windows;
    windows.push_back(std::make_unique<CScanProcessWnd>(nullptr, std::vector<ScanTarget*>{}, 1));
    windows.push_back(std::make_unique<CSearchProcessWnd>(nullptr, std::vector<ScanTarget*>{}, "*.jpg", found));
    windows.push_back(std::make_unique<CRecoverProcessWnd>(nullptr, std::vector<ScanTarget*>{}, selection, "/tmp"));
    windows.push_back(std::make_unique<CCreateImageProcessWnd>(nullptr, "/tmp/x.img", -1, std::vector<const ScanTarget*>{}));
    for (auto& window : windows) {
        // The windows are created without targets and are not run with ShowModal. Binding the
        // names each class asks for fills Missing() with those its layout lacks, so a control
        // renamed in only one of the two places is reported here.
        window->Create(450, 250);
        window->Skin().Bind(window->ControlNames());
        QVERIFY2(window->Skin().Missing().isEmpty(),
                 qPrintable(window->SkinFile() + ": " + window->Skin().Missing().join(", ")));
    }
}

void WindowsTest::startPageRules() {
    CMainWnd main;
    main.show();
    auto* start = main.Skin().Find<QPushButton>("BtnStart");
    auto* all = main.Skin().Find<QCheckBox>("ChkRecoverAll");
    const char* boxes[] = {"ChkPhoto", "ChkMusic", "ChkOffice", "ChkVideo", "ChkArchive", "ChkOther"};
    QVERIFY(start->isEnabled() && all->isChecked());
    QVERIFY(main.ChosenTypes().count("jpg") == 1 && main.ChosenTypes().count("mp3") == 1);

    // The six boxes start ticked, so this pass unticks each of them. With the last one gone,
    // BtnStart is disabled, ChkRecoverAll is unticked and no extension is left in ChosenTypes().
    for (const char* name : boxes) main.Skin().Find<QCheckBox>(name)->click();
    QVERIFY(!start->isEnabled());
    QVERIFY(!all->isChecked());
    QVERIFY(main.ChosenTypes().empty());

    // One box is enough to enable BtnStart. The set holds file extensions, not box names, so music
    // shows up as mp3 while jpg has to be absent.
    main.Skin().Find<QCheckBox>("ChkMusic")->click();
    QVERIFY(start->isEnabled());
    QVERIFY(main.ChosenTypes().count("mp3") == 1 && main.ChosenTypes().count("jpg") == 0);

    all->click();  // ticks every box
    for (const char* name : boxes) QVERIFY(main.Skin().Find<QCheckBox>(name)->isChecked());
    QVERIFY(main.ChosenTypes().count("jpg") == 1 && main.ChosenTypes().count("zip") == 1);
    all->click();  // and unticks them
    QVERIFY(!start->isEnabled());
    QVERIFY(main.ChosenTypes().empty());

    // A click anywhere on a card ticks its box.
    QTest::mouseClick(main.Skin().Control("PhotoTitle"), Qt::LeftButton);
    QVERIFY(main.Skin().Find<QCheckBox>("ChkPhoto")->isChecked());
    QVERIFY(start->isEnabled());
}

void WindowsTest::mainWindowKeysAndButtons() {
    CMainWnd main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QCOMPARE(main.size(), QSize(1000, 650));
    QCOMPARE(main.windowTitle(), QString("Free Sectorlark"));
    // Both keys are sent to the button, and Escape to the window as well, because a key press may
    // be handled at either place. The page number and the visible window afterwards show that
    // neither key had an effect.
    QTest::keyClick(main.Skin().Control("BtnStart"), Qt::Key_Return);
    QTest::keyClick(main.Skin().Control("BtnStart"), Qt::Key_Escape);
    QTest::keyClick(&main, Qt::Key_Escape);
    QCOMPARE(main.CurrentPage(), 0);  // Enter did not start, Escape did not close
    QVERIFY(main.isVisible());
    main.Skin().Find<QPushButton>("maxbtn")->click();
    QVERIFY(!main.isMaximized());
    main.showMaximized();
    // The window state changes through events from the window system, so the swap of the two
    // buttons is waited for instead of being checked at once.
    QTRY_VERIFY(main.Skin().Control("restorebtn")->isVisible());
    QVERIFY(!main.Skin().Control("maxbtn")->isVisible());
    main.Skin().Find<QPushButton>("restorebtn")->click();
    QTRY_VERIFY(main.Skin().Control("maxbtn")->isVisible());
}

void WindowsTest::pagesAndGoingBack() {
    CMainWnd main;
    main.show();
    // isVisible() is true only when all parents are shown too, so the window has to be shown
    // before these checks mean anything.
    QVERIFY(!main.Skin().Control("ToolBar2")->isVisible());
    main.Skin().Find<QPushButton>("BtnStart")->click();
    QCOMPARE(main.CurrentPage(), 1);
    QVERIFY(main.Skin().Control("ToolBar2")->isVisible());
    QVERIFY(main.Skin().Control("BtnScan")->isVisible());
    QVERIFY(!main.Skin().Control("BtnRecover")->isVisible());
    QCOMPARE(main.Skin().Find<QLabel>("Txt1")->text(), QString("Select the location to scan"));
    QVERIFY(!main.Skin().Control("TabRecover")->isEnabled());
    main.Skin().Find<QPushButton>("BtnPrev")->click();
    QCOMPARE(main.CurrentPage(), 0);
    // Going back from page 0 stays on page 0; the number does not drop below it.
    main.Skin().Find<QPushButton>("BtnPrev")->click();
    QCOMPARE(main.CurrentPage(), 0);
}

void WindowsTest::scanWithoutSelectionAsksForOne() {
    BoxLog boxes;
    CMainWnd main;
    main.show();
    main.Skin().Find<QPushButton>("BtnStart")->click();
    // Clears any current row, so that the case does not depend on which disks the machine has or
    // on what the page selects by itself.
    main.DiskList()->setCurrentItem(nullptr);
    main.Skin().Find<QPushButton>("BtnScan")->click();
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].first, int(kBoxInformation));
    QCOMPARE(boxes.shown[0].second, QString("Please select a disk, volume or image file to scan first."));
    main.Skin().Find<QPushButton>("BtnCreateImage")->click();
    // The box is answered inside the click, so the log can be checked straight after it. The count
    // is the running total: one box from the scan button and one from the image button, each with
    // its own text.
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown[1].second, QString("Please select a disk or volume to copy first."));
}

void WindowsTest::unreadableDeviceSaysHowToRunWithPrivileges() {
    BoxLog boxes;
    CMainWnd main;
    main.show();
    main.Skin().Find<QPushButton>("BtnStart")->click();
    DiskVolumeInfo entry;
    entry.letter = 40;
    entry.partitionType = 0x0B;
    // Neither this disk number nor the path below leads to a device, so every recovery method
    // fails to start, even when the test runs with full privileges.
    entry.diskNumber = 120;  // no such disk
    entry.totalBytes = entry.sectorCount = 2048;
    entry.fileSystemName = "FAT32";
    entry.volumePath = "/dev/sectorlark-no-such-device";
    QTreeWidgetItem* row = main.AddVolumeRow(entry);
    main.DiskList()->setCurrentItem(row);
    // The number in letter is shown as it is, here as "Volume: 40".
    QCOMPARE(main.Skin().Find<QLabel>("Label1")->text(), QString("Volume: 40"));
    main.Skin().Find<QPushButton>("BtnScan")->click();
    // Close code 3 stands for a scan in which no method could be started. One warning is expected,
    // and it has to name the device, the commands that give the needed rights, and an image as the
    // other way.
    QCOMPARE(main.LastScanCloseCode(), 3);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].first, int(kBoxWarning));
    const QString& text = boxes.shown[0].second;
    QVERIFY2(text.startsWith("No recovery method could be started") && text.contains(entry.volumePath.c_str()) &&
                 text.contains("pkexec or sudo") && text.contains("image"),
             qPrintable(text));
}

void WindowsTest::languageChangeRewritesTheCurrentPage() {
    CMainWnd main;
    main.show();
    main.Skin().Find<QPushButton>("BtnStart")->click();
    main.DiskList()->setCurrentItem(main.AddImageRow(SL_FIXTURE_DIR "/fat12.img"));
    QCOMPARE(main.Skin().Find<QLabel>("Label2")->text(), QString("Image Size: 1.41 MB"));
    LanguageManager& manager = UiTexts::Instance().Manager();
    manager.SetLanguage("Deutsch");
    // Changing the language in the manager does not rewrite the open page; the window does that
    // when it handles this message. The message is posted, so the new text appears only once the
    // event loop has run, hence the QTRY_COMPARE.
    main.PostMessageToWindow(kMessageLanguageChanged);
    QTRY_COMPARE(main.Skin().Find<QLabel>("Txt1")->text(), QString("Wählen Sie den zu durchsuchenden Ort"));
    QCOMPARE(main.FileModel()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Dateiname"));
    // The German texts are only stored here and are compared after English is set back. A mismatch
    // in one of them then does not leave the later cases running in German.
    const QString title = main.Skin().Find<QLabel>("MainTitle")->text();
    const QString info = main.Skin().Find<QLabel>("Label2")->text();
    const QString back = main.Skin().Find<QPushButton>("BtnPrev")->text();
    manager.SetLanguage("English");
    main.PostMessageToWindow(kMessageLanguageChanged);
    QTRY_COMPARE(main.Skin().Find<QLabel>("Txt1")->text(), QString("Select the location to scan"));
    QCOMPARE(title, QString("Welche Art von Dateien möchten Sie wiederherstellen?"));
    QCOMPARE(back, QString("Zurück"));
    // The translated label is checked by its parts: the size has to survive the change of
    // language, and the English caption has to be gone.
    QVERIFY2(info.endsWith("1.41 MB") && !info.startsWith("Image Size"), qPrintable(info));
    QCOMPARE(main.Skin().Find<QLabel>("Label2")->text(), QString("Image Size: 1.41 MB"));
}

void WindowsTest::imageRowsGetNumbersFromThousandAndOne() {
    CMainWnd main;
    main.show();
    const QString image = SL_FIXTURE_DIR "/fat12.img";
    QTreeWidgetItem* first = main.AddImageRow(image);
    // The same file is added twice on purpose: each row becomes a target of its own with the next
    // number, 1001 and then 1002.
    QTreeWidgetItem* second = main.AddImageRow(image);
    QVERIFY(first && second && first->parent() == second->parent());
    QCOMPARE(first->parent()->text(0), QString("Image File"));
    QCOMPARE(first->text(0), QString("fat12.img"));
    QCOMPARE(first->text(2), QString("1.41 MB"));
    // Counted from the end of the list, because disks and volumes of the machine may come before
    // the two images.
    QCOMPARE(main.Targets()[main.Targets().size() - 2]->imageNumber, 1001);
    QCOMPARE(main.Targets().back()->imageNumber, 1002);
    main.DiskList()->setCurrentItem(second);
    QCOMPARE(main.Skin().Find<QLabel>("Label2")->text(), QString("Image Size: 1.41 MB"));
    QVERIFY(main.Skin().Find<QLabel>("Label1")->toolTip().endsWith("fat12.img"));
}

void WindowsTest::imageCreationChecksItsDestinationAndOffersTheNewImage() {
    QTemporaryDir dir;
    const QString source = dir.path() + "/source.img";
    QVERIFY(QFile::copy(SL_FIXTURE_DIR "/fat12.img", source));
    const QString copy = dir.path() + "/copy.img";
    QStringList asked;
    CMainWnd::Dialogs dialogs;
    // First the source itself, which is refused, then a good place.
    dialogs.pickImageDestination = [&](QWidget*, const QString& proposed) {
        asked << proposed;
        // The proposed name is recorded before the answer is chosen. The first call therefore sees
        // a size of 1 and returns the source, which is refused with a message; the second call
        // sees 2 and returns the copy.
        return asked.size() == 1 ? source : copy;
    };
    CMainWnd::SetDialogs(dialogs);
    BoxLog boxes;
    CMainWnd main;
    main.show();
    main.Skin().Find<QPushButton>("BtnStart")->click();
    main.DiskList()->setCurrentItem(main.AddImageRow(source));
    main.Skin().Find<QPushButton>("BtnCreateImage")->click();
    // Taken out before the checks, because the lambda refers to locals of this function and a
    // failed check would return while it was still installed.
    CMainWnd::SetDialogs({});
    // The user is asked twice with the same proposal, built from the source's name: source.img
    // gives "source copy.img".
    QCOMPARE(asked, QStringList({"source copy.img", "source copy.img"}));
    QCOMPARE(boxes.shown.size(), 2);
    QCOMPARE(boxes.shown[0].second, QString("The image file cannot be written to the volume that is being copied. "
                                            "Please choose another drive."));
    QCOMPARE(boxes.shown[1].first, int(kBoxQuestion));
    QCOMPARE(Sha256Of(copy), Sha256Of(source));
    // Answered yes: the new image is a row of its own, selected, ready to scan.
    QTreeWidgetItem* current = main.DiskList()->currentItem();
    QVERIFY(current != nullptr);
    QCOMPARE(current->text(0), QString("copy.img"));
    // The source row took 1001, so the copy added after it is 1002.
    QCOMPARE(main.Targets().back()->imageNumber, 1002);
}

void WindowsTest::scanLogFolderThatCannotBeMadeIsReported() {
    const QString logs = QString::fromStdString(ScanSession::DefaultScanLogDirectory());
    // The folder has to be gone before a file can take its name, and its parent has to exist for
    // that file to be opened. With the file in place, creating the folder fails whatever rights
    // the user has.
    QDir(logs).removeRecursively();
    QDir().mkpath(QFileInfo(logs).path());
    QFile blocker(logs);  // a file where the folder should be
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    BoxLog boxes;
    CMainWnd main;
    main.show();
    main.Skin().Find<QPushButton>("BtnStart")->click();
    main.DiskList()->setCurrentItem(main.AddImageRow(SL_FIXTURE_DIR "/fat12.img"));
    main.Skin().Find<QPushButton>("BtnScan")->click();
    // Removed before the checks, so that a failed one does not leave the file blocking the scans
    // of later cases.
    QFile::remove(logs);
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].first, int(kBoxWarning));
    QVERIFY2(boxes.shown[0].second.contains(logs) && boxes.shown[0].second.contains("cannot be created"),
             qPrintable(boxes.shown[0].second));
    // 0 is the value from before any scan window has closed, so the failure came before one was
    // run.
    QCOMPARE(main.LastScanCloseCode(), 0);  // no scan was started
}

void WindowsTest::jobWindowStaysResponsiveUnderAMillionReports() {
#if defined(__SANITIZE_ADDRESS__)
    const int reports = 200000;  // the same path, within the sanitizers' time
#else
    const int reports = 1000000;
#endif
    ScanTarget target;
    target.imagePath = "/nonexistent/fast.img";
    target.imageNumber = 1001;
    // The factory ignores the target and the method number and returns the counting engine, so the
    // path above does not have to exist.
    CScanProcessWnd window(nullptr, {&target}, 1, [reports](const ScanTarget&, int) {
        return std::unique_ptr<IFileRecoveryParse>(new CountingEngine(reports));
    });
    window.Create(450, 250);
    QElapsedTimer clock;
    qint64 last = 0, longestGap = 0;
    int ticks = 0;
    QTimer tick;
    tick.setInterval(5);
    // Measures how long the GUI thread goes without returning to its event loop. The timer is due
    // every 5 ms; while the thread is busy it fires late, and the distance between two ticks grows
    // by that time. The longest one is kept and has to stay under 500 ms.
    connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - last);
        last = now;
        ++ticks;
    });
    clock.start();
    tick.start();
    const int code = window.ShowModal();
    const qint64 elapsed = clock.elapsed();
    QCOMPARE(code, 1);
    qInfo("%d reports in %lld ms: %d batches shown, %d timer ticks, longest gap %lld ms", reports, elapsed,
          window.BatchesApplied(), ticks, longestGap);
    QVERIFY2(longestGap < 500, "the GUI thread was blocked");
    // A few repaints a second, however fast the engine reports.
    QVERIFY(window.BatchesApplied() <= 8 * (elapsed / 1000 + 1) + 2);
    // Reports are shown in batches, so the last one could get lost between two updates. These
    // checks demand that the final figures are on display when the window closes.
    QCOMPARE(window.Skin().Find<QProgressBar>("progress")->value(), 100);
    QCOMPARE(window.Skin().Find<QLabel>("percent")->text(), QString("Progress: 100%"));
    QCOMPARE(window.Skin().Find<QLabel>("sectors")->toolTip(),
             QString("Sectors: %1 / %1").arg(reports));
    QCOMPARE(window.Skin().Find<QLabel>("totalfile")->toolTip(), QString("Files found: %1").arg(reports));
}

void WindowsTest::jobWindowsIgnoreEscapeWhileRunning() {
    BoxLog boxes;
    boxes.answer = 1;  // confirms the cancel question
    ScanTarget target;
    target.imagePath = "/nonexistent/slow.img";
    CScanProcessWnd window(nullptr, {&target}, 1, [](const ScanTarget&, int) {
        // More than a billion reports cannot be done within the 100 ms before the timer fires, so
        // the scan is still running when the keys arrive and ends through the cancel.
        return std::unique_ptr<IFileRecoveryParse>(new CountingEngine(1 << 30));
    });
    window.Create(450, 250);
    // Set up before ShowModal, which blocks until the scan ends; the lambda runs inside its event
    // loop. The keys come first and must raise no question, then the cancel button raises the
    // single one that is checked below.
    QTimer::singleShot(100, &window, [&] {
        QTest::keyClick(&window, Qt::Key_Escape);
        QTest::keyClick(&window, Qt::Key_Return);
        QVERIFY(window.isVisible() && window.Running());
        QVERIFY(boxes.shown.isEmpty());
        window.Skin().Find<QPushButton>("cancelbtn")->click();
    });
    QCOMPARE(window.ShowModal(), 1);  // a cancelled scan still ends as done, its results kept
    QCOMPARE(boxes.shown.size(), 1);
    QCOMPARE(boxes.shown[0].first, int(kBoxQuestion));
    QCOMPARE(boxes.shown[0].second, QString("Do you want to stop the scan?"));
}

void WindowsTest::recoverWindowPutsFailuresOnTopInRed() {
    QTemporaryDir dest;
    ScanTarget target;
    target.imagePath = "/nonexistent/fake.img";
    target.imageNumber = 1001;
    auto engine = std::make_unique<test::FakeEngine>();
    target.engine = std::move(engine);
    Selection selection;
    // The record with 99 as its last argument is the one that fails. It is put between the two
    // good ones, so its place in row 0 later shows that failures are moved up.
    for (auto r : {test::FileRecord("a.jpg", 1), test::FileRecord("unreadable.jpg", 2, 1001, 99),
                   test::FileRecord("b.txt", 3)}) {
        selection[MakeSelectionKey(r)] = r;
    }
    QString opened;
    CMainWnd::Dialogs dialogs;
    dialogs.openFolder = [&](const QString& folder) { opened = folder; };
    CMainWnd::SetDialogs(dialogs);
    CRecoverProcessWnd window(nullptr, {&target}, selection, dest.path().toStdString());
    window.Create(500, 250);
    QTimer poll;
    QStringList rows;
    QString headers;
    bool red = false;
    // Polls every 20 ms from inside ShowModal until the job is finished. The timer is stopped
    // first, so the body runs once. Everything is read before FinishBtn is clicked, since that
    // click ends ShowModal.
    connect(&poll, &QTimer::timeout, [&] {
        if (!window.Finished()) return;
        poll.stop();
        auto* list = window.Skin().Find<QAbstractItemView>("DetailList");
        const QAbstractItemModel* model = list->model();
        for (int i = 0; i < model->rowCount(); ++i) {
            // Keeps the last two parts of the path, the type folder and the file name, so that the
            // name of the temporary folder does not matter: DEST/photo/a.jpg becomes photo/a.jpg.
            rows << model->index(i, 0).data().toString().section('/', -2) + " " + model->index(i, 1).data().toString();
        }
        red = model->index(0, 0).data(Qt::ForegroundRole).value<QBrush>().color() == QColor(255, 0, 0);
        headers = model->headerData(0, Qt::Horizontal).toString() + "|" + model->headerData(1, Qt::Horizontal).toString();
        window.Skin().Find<QPushButton>("OpenBtn")->click();
        window.Skin().Find<QPushButton>("DetailBtn")->click();
        QCOMPARE(window.size(), QSize(650, 550));
        QVERIFY(!list->isHidden());
        // A long failure text never squeezes out the paths.
        QHeaderView* header = qobject_cast<QTableView*>(list)->horizontalHeader();
        // The status column may take two fifths of the visible width at most. In a viewport 600
        // pixels wide that is 240, and the path column has to be wider than the status column.
        QVERIFY2(header->sectionSize(1) <= list->viewport()->width() * 2 / 5 && header->sectionSize(0) > header->sectionSize(1),
                 qPrintable(QString("%1 %2").arg(header->sectionSize(0)).arg(header->sectionSize(1))));
        window.Skin().Find<QPushButton>("FinishBtn")->click();
    });
    poll.start(20);
    QCOMPARE(window.ShowModal(), 1);
    // The openFolder lambda refers to the local opened, so it is taken out before a failed check
    // could leave this function.
    CMainWnd::SetDialogs({});
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows[0].startsWith("photo/unreadable.jpg ") && !rows[0].endsWith("Success"), qPrintable(rows[0]));
    QVERIFY(red);
    QCOMPARE(rows[1], QString("photo/a.jpg Success"));
    QCOMPARE(rows[2], QString("document/b.txt Success"));
    QCOMPARE(headers, QString("File|Status"));
    QCOMPARE(opened, dest.path());
    QCOMPARE(window.Skin().Find<QLabel>("recovered")->toolTip(),
             QString("Files: 3 / 3    Recovered: 2    Failed: 1"));
}

void WindowsTest::recoverDetailListKeepsEveryRowAndItsPlace() {
    RecoverDetailModel model;
    // Watches the model while rows are added and reports wrong row counts, parents or insert
    // signals as test failures.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QString longName = QString(30000, QChar('n')) + ".jpg";
    // The emoji takes two UTF-16 units, at positions 19999 and 20000. A cut after 20000 units
    // would split it and leave half a character, so the expected text ends before it, at 19999
    // units.
    const QString longText = QString(19999, QChar('e')) + QString::fromUtf16(u"\U0001F600") + "tail";
    // path, status, flag; a text other than "Success" fails whatever the flag.
    struct Case {
        QString path, status;
        bool failed;
    };
    // The batches cover a path without a folder, a path that ends in a slash, letters outside
    // ASCII, a very long name and an empty status. "Not copied" comes with the flag false and
    // still has to count as a failure.
    const QList<QList<Case>> batches = {
        {{"/dest/photo/a.jpg", "Success", false},
         {"/dest/photo/bad.jpg", "Data error", true},
         {"noslash.jpg", "Success", false}},
        {{QString::fromUtf8("/dest/d\xc3\xa9j\xc3\xa0/\xc3\xa4 \xc3\xb6.txt"), "Not copied", false},
         {"/dest/others/", "Success", false},
         {"/dest/video/" + longName, longText, true},
         {"/dest/audio/empty.mp3", "", true}},
    };
    for (const auto& batch : batches) {
        QList<DetailRow> rows;
        for (const Case& c : batch) rows.append({c.path, c.status, c.failed});
        model.AddRows(rows);
    }
    // Failures newest first, then the copies in order.
    const QStringList expected = {
        "/dest/audio/empty.mp3|",
        "/dest/video/" + longName + "|" + longText.left(19999),
        QString::fromUtf8("/dest/d\xc3\xa9j\xc3\xa0/\xc3\xa4 \xc3\xb6.txt|Not copied"),
        "/dest/photo/bad.jpg|Data error",
        "/dest/photo/a.jpg|Success",
        "noslash.jpg|Success",
        "/dest/others/|Success",
    };
    QCOMPARE(model.rowCount(), int(expected.size()));
    for (int r = 0; r < model.rowCount(); ++r) {
        const QModelIndex file = model.index(r, 0), status = model.index(r, 1);
        QCOMPARE(file.data().toString() + "|" + status.data().toString(), expected[r]);
        QCOMPARE(file.data(Qt::ToolTipRole), file.data());
        QCOMPARE(status.data(Qt::ToolTipRole), status.data());
        const bool red = file.data(Qt::ForegroundRole).value<QBrush>().color() == QColor(255, 0, 0) &&
                         status.data(Qt::ForegroundRole).value<QBrush>().color() == QColor(255, 0, 0);
        // Rows 0 to 3 are the four failures; the copies below them must not be red.
        QCOMPARE(red, r < 4);
        QCOMPARE(status.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    }

    // Enough rows to fill several blocks of rows and of names, in two folders by turns.
    QList<DetailRow> many;
    for (int i = 0; i < 10000; ++i) {
        const QString folder = i % 3 == 0 ? "/dest/photo/" : "/dest/document/";
        // Every thousandth row fails by its text alone, which gives ten failures. The names carry
        // 0 to 49 accented letters, so they differ in length and their UTF-8 form is longer than
        // their count of characters.
        many.append({folder + QString("file %1 ").arg(i) + QString(i % 50, QChar(0x00e9)) + ".x",
                     i % 1000 == 0 ? QString("Failed %1").arg(i) : QString("Success"), false});
    }
    model.AddRows(many);
    QCOMPARE(model.rowCount(), int(expected.size()) + 10000);
    // The newest failure is on top: i = 9000 lands in row 0 and i = 0 in row 9.
    QCOMPARE(model.index(0, 1).data().toString(), QString("Failed 9000"));
    QCOMPARE(model.index(9, 1).data().toString(), QString("Failed 0"));
    int success = 0;
    for (int i = 0; i < 10000; ++i) {
        if (i % 1000 == 0) continue;
        // Ten new failures and the seven earlier rows come first, so the first new success, i = 1,
        // is found in row 17.
        const int row = 10 + int(expected.size()) + success++;
        QCOMPARE(model.index(row, 0).data().toString(), many[i].path);
    }
    // Four failures from the first batches and ten from this one.
    QCOMPARE(model.Store().FailureCount(), std::size_t{14});
    // Texts that differ from file to file, more of them than are kept shared.
    QList<DetailRow> partial;
    for (int i = 0; i < 5000; ++i) partial.append({QString("/dest/video/v%1.mp4").arg(i), QString("Copied %1 bytes").arg(i), true});
    model.AddRows(partial);
    // All 5000 rows fail, so they are stacked in reverse: i = 4999 is in row 0 and i = 0 in row
    // 4999. The former top row, "Failed 9000", moves down to 5000.
    for (int i = 0; i < 5000; ++i) {
        QCOMPARE(model.index(4999 - i, 0).data().toString(), partial[i].path);
        QCOMPARE(model.index(4999 - i, 1).data().toString(), partial[i].status);
    }
    QCOMPARE(model.index(5000, 1).data().toString(), QString("Failed 9000"));

    // The window's list takes its titles from the language file.
    LanguageManager& manager = UiTexts::Instance().Manager();
    manager.SetLanguage("Deutsch");
    QString titles;
    {
        // Without targets and files there is nothing to copy, so the window finishes by itself and
        // only its column titles matter. It is created after the language is changed.
        const Selection none;
        CRecoverProcessWnd window(nullptr, {}, none, "/tmp");
        window.Create(500, 250);
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            if (!window.Finished()) return;
            poll.stop();
            const QAbstractItemModel* shown = window.Skin().Find<QAbstractItemView>("DetailList")->model();
            titles = shown->headerData(0, Qt::Horizontal).toString() + "|" + shown->headerData(1, Qt::Horizontal).toString();
            window.Skin().Find<QPushButton>("FinishBtn")->click();
        });
        poll.start(10);
        QCOMPARE(window.ShowModal(), 1);
    }
    // English is set back before the titles are compared, so a mismatch does not affect the cases
    // that follow.
    manager.SetLanguage("English");
    QCOMPARE(titles, QString("Datei|Status"));
}

void WindowsTest::secondCopyRaisesTheFirstOrSaysItRuns() {
    // The process id keeps the key apart from that of another test run or of an installed copy on
    // the same machine.
    const QString key = QStringLiteral("sectorlark-test-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(key);
    QVERIFY(first.acquire());
    int raised = 0;
    connect(&first, &SingleInstance::raiseRequested, [&] { ++raised; });
    bool acquired = false;
    // Plays a complete start of a second copy and returns the boxes it showed. The thread writes
    // acquired and handoff before it sets the atomic done, and they are read after the join, so
    // they need no lock. The hand-off itself runs on this thread, because it may show a message
    // box.
    auto secondCopy = [&] {
        SingleInstance::Handoff handoff = SingleInstance::Handoff::Failed;
        std::atomic<bool> done{false};
        // The second copy runs on its own thread; this one keeps answering as the first.
        std::thread second([&] {
            SingleInstance copy(key);
            acquired = copy.acquire();
            if (!acquired) handoff = copy.notifyFirst();
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Joined only after the loop above has pumped events until done is set. Joining at once
        // would stop this thread from answering as the first copy while the second one waits for
        // it.
        second.join();
        BoxLog boxes;
        HandOffToFirstCopy(static_cast<int>(handoff));
        return boxes.shown;
    };
    // Still starting: no window yet.
    auto shown = secondCopy();
    QVERIFY(!acquired);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].first, int(kBoxInformation));
    QCOMPARE(shown[0].second, QString("Quillmoor Sectorlark Pro is running."));
    QCOMPARE(raised, 0);
    // From here on the first copy has a window to raise, so the second one gets that instead of
    // the message, and no box may appear.
    first.setHasWindow(true);
    shown = secondCopy();
    QVERIFY(!acquired);
    QVERIFY(shown.isEmpty());
    // The request may still be waiting in the event queue, so the count is given time to reach 1.
    QTRY_COMPARE(raised, 1);
}

void WindowsTest::shutdownStopsOnlyOurPlayersAndDeletesTheMediaFile() {
    // Our player is any executable called Player in the tools folder beside the program; sleep stands in for it.
    const QString ours = QCoreApplication::applicationDirPath() + "/tools/Player";
    QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/tools"));
    // QFile::copy does not overwrite, so a file left by an interrupted run has to go first.
    QFile::remove(ours);
    QVERIFY(QFile::copy("/bin/sleep", ours));
    QFile::setPermissions(ours, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    QProcess player, other;
    player.start(ours, {"30"});
    // The same program started from its usual place. It has to survive, which shows that a process
    // is picked by where its executable lies and not by what it does.
    other.start("/bin/sleep", {"30"});
    QVERIFY(player.waitForStarted() && other.waitForStarted());
    const QString media = AppDataFolder() + "/ScanLog/tmp.avi";
    QVERIFY(QDir().mkpath(QFileInfo(media).path()));
    QFile file(media);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    StopOwnPlayers();
    DeleteTemporaryMedia();
    // Both processes would sleep for 30 seconds, so an end within 5 seconds comes from
    // StopOwnPlayers.
    QVERIFY(player.waitForFinished(5000));
    QCOMPARE(other.state(), QProcess::Running);
    QVERIFY(!QFile::exists(media));
    DeleteTemporaryMedia();  // a missing file is fine
    // The other process is ended and waited for here, so that its QProcess is not destroyed while
    // it is still running.
    other.kill();
    other.waitForFinished();
    QFile::remove(ours);
}

QTEST_MAIN(WindowsTest)
#include "WindowsTest.moc"
