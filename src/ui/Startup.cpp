/*
 * Takes the application from its QApplication object through the event loop to the exit cleanup. A
 * copy that finds the lock held asks the first copy to show its window and returns before it
 * builds a window of its own. It also skips the cleanup, which would otherwise stop the first
 * copy's players and delete its media file.
 */
#include "ui/Startup.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QScreen>
#include <QTimer>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "preview/MediaPreview.h"
#include "ui/CMainWnd.h"
#include "ui/CMessageBox.h"
#include "ui/app/AppData.h"
#include "ui/app/SingleInstance.h"
#include "ui/kit/UiTexts.h"

namespace sl::ui {

void StopOwnPlayers() {
    // Only this user's processes that run our own Player or Player1.
    StopPlayers(DefaultToolsFolder());
}

void HandOffToFirstCopy(int handoff) {
    // Failed and FirstHasNoWindow both lead to the box, which has no parent because this copy
    // never made a window.
    if (handoff != static_cast<int>(SingleInstance::Handoff::Raised)) {
        CMessageBox::Show(kBoxInformation, nullptr, QStringLiteral("Quillmoor Sectorlark Pro is running."));
    }
}

void DeleteTemporaryMedia() { QFile::remove(AppDataFolder() + QStringLiteral("/ScanLog/tmp.avi")); }

int RunApplication(int argc, char** argv) {
    // Started before QApplication, so the time reported below includes Qt's own start.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sectorlark"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillmoor Sectorlark"));
    QApplication::setDesktopFileName(QStringLiteral("org.quillmoor.Sectorlark"));
    // Tahoma where it is installed, the system's sans otherwise.
    QFont font(QStringLiteral("Tahoma"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    QApplication::setFont(font);
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256}) icon.addFile(QStringLiteral(":/skin/app-icon/sectorlark-%1.png").arg(size));
    QApplication::setWindowIcon(icon);

    // Declared outside the window's block so that it outlives the window and keeps any lock it
    // took until the cleanup at the end is done.
    SingleInstance instance(QString::fromLatin1(kInstanceKey));
    if (!instance.acquire()) {
        HandOffToFirstCopy(static_cast<int>(instance.notifyFirst()));
        return 0;
    }
    // acquire() also returns true when the lock file or the socket could not be made; only the
    // error text tells that case apart.
    if (!instance.errorString().isEmpty()) {
        qWarning().noquote() << "sectorlark: running without the single-copy guard:" << instance.errorString();
    }

    int status = 0;
    {
        CMainWnd window;
        window.setWindowTitle(QString::fromLatin1(kMainWindowTitle));
        QObject::connect(&instance, &SingleInstance::raiseRequested, &window, [&window] {
            if (window.isMinimized()) window.showNormal();
            window.show();
            window.raise();
            window.activateWindow();
        });
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // With an available area of 1920 x 1040 at the origin and an 800 x 600 window, the
            // centre is (959, 519) and the window goes to (559, 219).
            window.move(screen->availableGeometry().center() - QPoint(window.width() / 2, window.height() / 2));
        }
        window.show();
        window.activateWindow();
        instance.setHasWindow(true);
        QString folderError;
        if (!EnsureAppDataFolder(&folderError)) {
            // A folder that cannot be made only brings a warning. The hint text takes the folder
            // as %1 and the reason as %2.
            const TextTable hints = UiTexts::Instance().Section("MainWndHints");
            const auto hint = hints.find("DataFolder");
            const QString text = hint == hints.end() ? QStringLiteral("%1: %2") : QString::fromStdString(hint->second);
            CMessageBox::Show(kBoxWarning, &window, text.arg(AppDataFolder(), folderError));
        }
        if (qEnvironmentVariableIsSet("SECTORLARK_REPORT_STARTUP")) {
            QApplication::processEvents();
            qInfo().noquote() << "sectorlark: main window shown after" << sinceStart.elapsed() << "ms";
        }
        // For install checks: start, show the window, and end as a user would.
        if (qEnvironmentVariableIsSet("SECTORLARK_EXIT_WHEN_SHOWN")) {
            // The zero timer waits for the event loop, so the window closes inside exec() and not
            // before it.
            QTimer::singleShot(0, &window, [&window] {
                qInfo().noquote() << "sectorlark: main window shown:" << window.windowTitle();
                window.close();
            });
        }
        status = QApplication::exec();
        instance.setHasWindow(false);
    }
    StopOwnPlayers();
    DeleteTemporaryMedia();
    (void)status;
    return 0;
}

}  // namespace sl::ui
