// Scans an image, previews each named found file on the results page and
// writes a screenshot of the whole screen for each:
//   ui_preview_tour OUTPUT_FOLDER IMAGE [WIDTHxHEIGHT | max] [NAME...]
// Run under a real X server (scripts/screenshots uses Xvfb); the players show
// their windows there too.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include "PreviewDriver.h"
#include "preview/MediaPreview.h"
#include "ui/CMainWnd.h"
#include "ui/CMessageBox.h"
#include "ui/PreviewPane.h"

using namespace sl;
using namespace sl::ui;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        qCritical("usage: ui_preview_tour OUTPUT_FOLDER IMAGE [WIDTHxHEIGHT|max] [NAME...]");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(output);
    const QString image = QString::fromLocal8Bit(argv[2]);
    const QString size = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    QStringList names;
    for (int i = 4; i < argc; ++i) names << QString::fromLocal8Bit(argv[i]);
    if (names.isEmpty()) {
        names = {"Beach walk.jpg", "diagram.png", "scan.tiff", "report.docx", "budget.xlsx", "talk.pptx",
                 "letter.doc",     "manual.pdf",  "bundle.zip", "tune.mp3",   "clip.mp4"};
    }
    // Boxes are answered and written to the log, not left waiting.
    CMessageBox::SetAnswerer([](int kind, const QString& text) {
        qInfo("box %d: %s", kind, qPrintable(text));
        return 1;
    });

    CMainWnd main;
    main.show();
    if (size == QLatin1String("max")) {
        main.showMaximized();
        // Xvfb has no window manager to do the maximising.
        main.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    } else if (size.contains('x')) {
        main.resize(size.section('x', 0, 0).toInt(), size.section('x', 1, 1).toInt());
    }
    if (!QTest::qWaitForWindowExposed(&main)) return 1;
    if (!test::ScanImageThroughWindow(main, image)) {
        qCritical("the scan of %s gave no results", qPrintable(image));
        return 1;
    }
    int number = 0;
    int missing = 0;
    for (const QString& name : names) {
        // A media file's preparation waits a second for the old player to
        // let go: long enough to see its window.
        const bool media = name.endsWith(".mp3") || name.endsWith(".mp4");
        if (media && name.endsWith(".mp3")) {
            QTimer::singleShot(500, [&output] {
                const QString path = output + QStringLiteral("/00-preparation-window.png");
                QGuiApplication::primaryScreen()->grabWindow(0).save(path);
                qInfo("%s", qPrintable(path));
            });
        }
        QElapsedTimer prepared;
        prepared.start();
        if (!test::SelectFoundFile(main, name)) {
            QStringList found;
            for (std::size_t i = 0; i < main.FoundRecords().size(); ++i) {
                found << QString::fromUtf8(main.FoundRecords().Name(i).data(), static_cast<int>(main.FoundRecords().Name(i).size()));
            }
            qWarning("not found: %s (found: %s)", qPrintable(name), qPrintable(found.join(", ")));
            ++missing;
            continue;
        }
        const qint64 preparedMs = prepared.elapsed();
        // The players take a moment to show their windows.
        QTest::qWait(media ? 2500 : 300);
        QString file = name;
        file.replace(' ', '-');
        const QString path = QStringLiteral("%1/%2-%3.png").arg(output).arg(++number, 2, 10, QChar('0')).arg(file);
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
        auto* pane = main.Skin().Find<QTextBrowser>("PreviewEdit");
        const QString text = pane->toPlainText().left(60).replace('\n', ' ');
        qInfo("%s: %lld ms, close %d, picture %dx%d, text \"%s\"", qPrintable(path), preparedMs, main.Preview()->LastCloseCode(),
              main.Preview()->Picture().width(), main.Preview()->Picture().height(), qPrintable(text));
    }
    StopPlayers();
    CMessageBox::SetAnswerer({});
    return missing == 0 ? 0 : 1;
}
