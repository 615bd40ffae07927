// Drives the application through every page, pop-up, message box and job
// window and writes a screenshot of the whole screen at each step:
//   ui_screenshot_tour OUTPUT_FOLDER [IMAGE]
// Run under a real X server (scripts/screenshots uses Xvfb).

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

#include <chrono>
#include <thread>

#include "jobs/FakeEngine.h"
#include "ui/CMainWnd.h"
#include "ui/CMessageBox.h"
#include "ui/CPopUpWnd.h"
#include "ui/JobWindowClasses.h"
#include "ui/kit/Controls.h"
#include "ui/kit/UiTexts.h"

using namespace sl;
using namespace sl::ui;

namespace {

// Set once in main, before the first call to Shot, and read by each Shot to build its file path.
// The folder has to exist by then, which is why main creates it straight after reading the
// argument.
QString outputFolder;
// Counts the screenshots of one run. It is raised before use, so the first file is
// 01-start-page.png, and the two-digit padding makes the file names sort in the order of the tour.
int shotNumber = 0;

// Runs the event loop for 150 ms before grabbing, so that pending paints and layout changes reach
// the screen first. Timers can therefore fire inside a Shot, and a Shot may itself be called from
// a timer while a modal window is open. Window id 0 grabs the whole screen, so pop-ups and windows
// on top of the main window are included.
void Shot(const QString& name) {
    QTest::qWait(150);
    QApplication::processEvents();
    const QString path = QStringLiteral("%1/%2-%3.png").arg(outputFolder).arg(++shotNumber, 2, 10, QChar('0')).arg(name);
    QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    qInfo("%s", qPrintable(path));
}

// Opens the caption's assist menu, shoots it and its language list, and
// closes it again.
void ShotAssistMenu(CMainWnd& main, const QString& name) {
    QWidget* button = main.Skin().Control("BtnAssist");
    if (button == nullptr) return;
    // Queued before the click, so that it also runs if the click handler keeps an event loop of
    // its own while the menu is open. By then the menu is the active pop-up; if there is none,
    // nothing is shot.
    QTimer::singleShot(0, [name] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        Shot(name);
        for (QAction* action : menu->actions()) {
            if (action->objectName() != QLatin1String("item_language") || action->menu() == nullptr) continue;
            menu->setActiveAction(action);
            // The list is placed at the top right corner of its own entry, in screen coordinates.
            // popup() returns at once, so the next Shot can run while both menus are open.
            action->menu()->popup(menu->mapToGlobal(menu->actionGeometry(action).topRight()));
            Shot(name + QStringLiteral("-languages"));
            action->menu()->close();
        }
        menu->close();
    });
    // The control is held as a plain QWidget, which has no click(), so the slot is called by name
    // through the meta-object. The call is direct, because both sides live on the same thread.
    QMetaObject::invokeMethod(button, "click");
}

// A scan that takes its time, so its window can be seen at work.
class SlowEngine : public test::FakeEngine {
public:
    // Keeps its own copy of the callback and its user pointer for Scan, then passes everything on
    // so that the base class is set up as well. It has to be called before Scan, which calls scan_
    // without testing it.
    int SetProgressCallbacks(ScanProgressCallback s, CopyProgressCallback c, void* u, int scale) override {
        scan_ = s;
        user_ = u;
        return FakeEngine::SetProgressCallbacks(s, c, u, scale);
    }
    int Scan(const char*) override {
        const std::uint64_t total = 131072;
        // Steps of 512 from 1 up to 131072 give 256 reports, at least 4 ms apart, so the scan
        // lasts a second or more. The first 79 reports (up to i = 39937) pass -1 as the fourth
        // value and the others pass 125, which lets the window be seen in both states. A non-zero
        // answer from the callback ends the scan and becomes its result.
        for (std::uint64_t i = 1; i <= total; i += 512) {
            const int answer = scan_(user_, static_cast<int>(i * 100 / total), 100, i < 40000 ? -1 : 125, i, total,
                                     i / 900, 0);
            if (answer != 0) return answer;
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        return 0;
    }

private:
    ScanProgressCallback scan_ = nullptr;
    void* user_ = nullptr;
};

class SlowSearchEngine : public test::FakeEngine {
public:
    int SetSearchCallback(SearchProgressCallback cb, void* u) override {
        callback_ = cb;
        user_ = u;
        return FakeEngine::SetSearchCallback(cb, u);
    }
    // Reports once for each record with a 5 ms pause, and only then lets the base class do the
    // real filtering. A cancel returns before that, so nothing has been searched. With no records
    // the loop is skipped, and with it the division by their number.
    int Search(const std::string& filter, std::vector<ScanLogRecord>& list) override {
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (callback_(user_, static_cast<int>(i * 100 / records.size()), 0) != 0) return CancelCode;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return FakeEngine::Search(filter, list);
    }

private:
    SearchProgressCallback callback_ = nullptr;
    void* user_ = nullptr;
};

// Has to be called before the window's ShowModal, which does not return until the window is done;
// the timer then fires inside its event loop. The window is the timer's context object, so a shot
// that is still pending is dropped when the window is destroyed.
template <typename Window>
void ShotWhileRunning(Window& window, const QString& name, int afterMs) {
    QTimer::singleShot(afterMs, &window, [&window, name] { Shot(name); });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QFont font(QStringLiteral("Tahoma"));
    // The style hint picks another sans-serif font where Tahoma is not installed, and a size in
    // pixels keeps the text the same height whatever the screen's DPI.
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    QApplication::setFont(font);
    if (argc < 2) {
        qWarning("usage: ui_screenshot_tour OUTPUT_FOLDER [IMAGE]");
        return 2;
    }
    outputFolder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outputFolder);
    const QString image = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(SL_FIXTURE_DIR "/fat12.img");
    // A third argument names the language of the tour; English is set back at the end.
    const std::string language = argc > 3 ? argv[3] : "English";
    UiTexts::Instance().Manager().SetLanguage(language);
    UiTexts::Instance().Reload();
    // The destructor also runs on the early returns below, so a failed tour sets English back too.
    // Being declared before the main window, it runs after that window is gone.
    struct Restore {
        ~Restore() { UiTexts::Instance().Manager().SetLanguage("English"); }
    } restore;
    QTemporaryDir destination;
    CMainWnd::Dialogs dialogs;
    // Stands in for the folder chooser, which would wait for a user. The lambda refers to
    // destination, which is declared first and lives until main returns. Opening a folder is made
    // to do nothing.
    dialogs.pickRecoverFolder = [&](QWidget*) { return destination.path(); };
    dialogs.openFolder = [](const QString&) {};
    CMainWnd::SetDialogs(dialogs);

    CMainWnd main;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    main.move(screen.center() - QPoint(500, 325));
    main.show();
    if (!QTest::qWaitForWindowExposed(&main)) return 1;
    Shot("start-page");
    ShotAssistMenu(main, "assist-menu");
    // All boxes start ticked, so these clicks untick two of them. The next loop unticks the other
    // four, and the click on ChkRecoverAll ticks them all again, because BtnStart is disabled
    // while no type is chosen.
    for (const char* name : {"ChkMusic", "ChkVideo"}) main.Skin().Find<QCheckBox>(name)->click();
    main.Skin().Find<QPushButton>("BtnStart")->setFocus();
    Shot("start-page-some-ticked");
    for (const char* name : {"ChkPhoto", "ChkOffice", "ChkArchive", "ChkOther"}) main.Skin().Find<QCheckBox>(name)->click();
    Shot("start-page-none-ticked");
    main.Skin().Find<QCheckBox>("ChkRecoverAll")->click();

    main.Skin().Find<QPushButton>("BtnStart")->click();
    QTreeWidgetItem* row = main.AddImageRow(image);
    main.DiskList()->setCurrentItem(row);
    Shot("disk-page");

    {
        ScanTarget target;
        target.imagePath = image.toStdString();
        CScanProcessWnd scan(&main, {&target}, 1, [](const ScanTarget&, int) {
            return std::unique_ptr<IFileRecoveryParse>(new SlowEngine());
        });
        scan.Create(450, 250);
        ShotWhileRunning(scan, "scan-window-estimating", 250);
        ShotWhileRunning(scan, "scan-window-time-remaining", 900);
        scan.ShowModal();
    }

    // The real scan and search of the image, then the results.
    QTimer::singleShot(0, main.Skin().Find<QPushButton>("BtnScan"), &QPushButton::click);
    if (!QTest::qWaitFor([&] { return main.CurrentPage() == 3; }, 120000)) return 1;
    Shot("results-page");
    auto* tree = main.Skin().Find<CFileTreeUI>("TypeTree");
    tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
    auto* files = main.Skin().Find<QTreeView>("FileList");
    // An empty model has no valid index to select. Column 1 holds the file name.
    if (main.FileModel()->rowCount() > 0) files->setCurrentIndex(main.FileModel()->index(0, 1));
    Shot("results-page-ticked");

    // The recover window with its detail list, failures on top; then as
    // large as the screen (dragged from its corner).
    const auto shootRecoverWindow = [&](const QString& suffix) {
        ScanTarget target;
        target.imagePath = "/nonexistent/fake.img";
        target.imageNumber = 1001;
        target.engine = std::make_unique<test::FakeEngine>();
        Selection selection;
        // The records with 99 as their last argument are the ones that end as failures. With the
        // loop below there are 59 files and two failures, numbers 2 and 31.
        for (auto r : {test::FileRecord("Holiday beach.jpg", 1), test::FileRecord("unreadable photo.jpg", 2, 1001, 99),
                       test::FileRecord("report.txt", 3), test::FileRecord("garden.jpg", 4)}) {
            selection[MakeSelectionKey(r)] = r;
        }
        // Enough rows to scroll, a second failure among them.
        for (std::uint32_t i = 5; i < 60; ++i) {
            const auto r = test::FileRecord(i == 31 ? "damaged scan.pdf" : "IMG_" + std::to_string(1000 + i) + ".jpg", i,
                                            1001, i == 31 ? 99 : 10);
            selection[MakeSelectionKey(r)] = r;
        }
        CRecoverProcessWnd recover(&main, {&target}, selection, destination.path().toStdString());
        recover.Create(500, 250);
        QTimer::singleShot(600, &recover, [&] {
            if (!QTest::qWaitFor([&] { return recover.Finished(); }, 5000)) return;
            Shot("recover-window-finished" + suffix);
            recover.Skin().Find<QPushButton>("DetailBtn")->click();
            Shot("recover-window-details" + suffix);
            recover.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
            Shot("recover-window-details-large" + suffix);
            recover.Skin().Find<QPushButton>("FinishBtn")->click();
        });
        recover.ShowModal();
    };
    shootRecoverWindow({});
    {
        Selection selection;
        for (std::size_t i = 0; i < main.FoundRecords().size(); ++i) {
            const ScanLogRecord r = main.FoundRecords().Record(i);
            selection[MakeSelectionKey(r)] = r;
        }
        std::vector<ScanTarget*> targets;
        // The recover window gets plain pointers; the main window goes on owning the targets and
        // outlives it.
        for (const auto& t : main.Targets()) targets.push_back(t.get());
        CRecoverProcessWnd recover(&main, targets, selection, destination.path().toStdString());
        recover.Create(500, 250);
        QTimer::singleShot(800, &recover, [&] {
            recover.Skin().Find<QPushButton>("DetailBtn")->click();
            Shot("recover-window-real-copies");
            recover.Skin().Find<QPushButton>("FinishBtn")->click();
        });
        recover.ShowModal();
    }
    {
        // A search that takes its time over a few hundred records.
        std::vector<ScanLogRecord> found;
        ScanTarget target;
        target.imagePath = image.toStdString();
        target.imageNumber = 1001;
        auto engine = std::make_unique<SlowSearchEngine>();
        // 300 records at 5 ms each keep the search busy for at least 1.5 seconds, well past the
        // shot at 500 ms.
        for (std::uint32_t i = 0; i < 300; ++i) engine->records.push_back(test::FileRecord("photo.jpg", i));
        target.engine = std::move(engine);
        CSearchProcessWnd search(&main, {&target}, "*.jpg", found);
        search.Create(450, 220);
        ShotWhileRunning(search, "search-window", 500);
        search.ShowModal();
    }
    {
        // A real copy of a large (sparse) image file.
        const QString source = destination.path() + "/large source.img";
        QFile large(source);
        if (large.open(QIODevice::WriteOnly)) {
            // 768 << 20 is 805306368 bytes. The cast to 64 bits lets the figure be raised to 2048
            // or more without overflowing an int.
            large.resize(qint64(768) << 20);
            large.close();
        }
        const QString copy = destination.path() + "/copy.img";
        ScanTarget target;
        target.imagePath = source.toStdString();
        CCreateImageProcessWnd create(&main, copy.toStdString(), -1, {&target});
        create.Create(450, 250);
        ShotWhileRunning(create, "create-image-window", 300);
        create.ShowModal();
        QFile::remove(copy);
        QFile::remove(source);
    }
    const char* messages[] = {"MSG0504", "MSG0805", "MSG0505", "MSG0221", "MSG0709"};
    const char* kinds[] = {"error", "confirm", "information", "warning", "question"};
    // The kind is the number given to CMessageBox and also the index into both arrays, so the
    // three have to stay in the same order. show() does not block, which lets the loop take the
    // shot and hide the box itself.
    for (int kind = 0; kind <= 4; ++kind) {
        CMessageBox box(kind, &main, UiTexts::Instance().Message(messages[kind]));
        box.show();
        Shot(QStringLiteral("message-box-%1").arg(kinds[kind]));
        box.hide();
    }
    main.showMaximized();
    // Xvfb has no window manager to do the maximising.
    main.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    Shot("results-page-maximised");
    shootRecoverWindow("-maximised");
    main.Skin().Find<QPushButton>("BtnPrev")->click();
    Shot("disk-page-maximised");
    main.Skin().Find<QPushButton>("BtnPrev")->click();
    Shot("start-page-maximised");
    ShotAssistMenu(main, "assist-menu-maximised");
    return 0;
}
