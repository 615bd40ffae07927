#pragma once
// Drives the main window as a user does to preview found files: adds an
// image row, scans it, and selects a found file by its name in the results.

#include <QPushButton>
#include <QTreeView>
#include <QtTest>

#include "ui/CMainWnd.h"
#include "ui/FoundFileModel.h"
#include "ui/kit/Controls.h"

namespace sl::test {

// Start page, disk page with the image's row, full scan, results page.
inline bool ScanImageThroughWindow(ui::CMainWnd& main, const QString& image, int timeoutMs = 60000) {
    main.Skin().Find<QPushButton>("BtnStart")->click();
    if (main.CurrentPage() != 1) return false;
    QTreeWidgetItem* row = main.AddImageRow(image);
    main.DiskList()->setCurrentItem(row);
    QTimer::singleShot(0, main.Skin().Find<QPushButton>("BtnScan"), &QPushButton::click);
    QElapsedTimer waited;
    waited.start();
    while (main.CurrentPage() != 3 && waited.elapsed() < timeoutMs) QTest::qWait(20);
    return main.CurrentPage() == 3 && !main.FoundRecords().empty();
}

// Whether a found name is the name a file had: a deleted short-name entry
// has lost its first character ("!iagram.png" for "diagram.png").
inline bool IsFoundName(const QString& found, const QString& name) {
    return found == name || (found.size() == name.size() && found.startsWith('!') && found.mid(1) == name.mid(1));
}

// Lists the type of a found name and makes its first row current, which
// runs the preview. False when no listed type holds the name.
inline bool SelectFoundFile(ui::CMainWnd& main, const QString& name) {
    auto* tree = main.Skin().Find<ui::CFileTreeUI>("TypeTree");
    auto* files = main.Skin().Find<QTreeView>("FileList");
    if (tree == nullptr || files == nullptr) return false;
    for (int c = 0; c < tree->topLevelItemCount(); ++c) {
        QTreeWidgetItem* category = tree->topLevelItem(c);
        if (category->isHidden()) continue;
        for (int t = 0; t < category->childCount(); ++t) {
            tree->setCurrentItem(category->child(t));
            ui::FoundFileModel* model = main.FileModel();
            for (int r = 0; r < model->rowCount(); ++r) {
                if (!IsFoundName(model->index(r, ui::FoundFileModel::kFileName).data().toString(), name)) continue;
                files->setCurrentIndex(model->index(r, ui::FoundFileModel::kFileName));
                files->scrollTo(files->currentIndex());
                return true;
            }
        }
    }
    return false;
}

}  // namespace sl::test
