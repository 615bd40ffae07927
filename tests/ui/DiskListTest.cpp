// The disk list on a fake sysfs tree: rows of disks and their entries,
// devices that leave, one that leaves in the middle of its scan, and the
// sysfs polling that notices them where no udev daemon runs.

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QtTest>

#include <filesystem>

#include "disks/FakeDiskTree.h"
#include "ui/CMainWnd.h"
#include "ui/CMessageBox.h"
#include "ui/DeviceMonitor.h"
#include "ui/JobWindowClasses.h"
#include "ui/kit/Controls.h"

using namespace sl;
using namespace sl::ui;

namespace {

// Takes away both traces of a disk, its folder under block in the fake sysfs and its entry in the
// fake dev folder. A path that is already gone counts as removed, while any other file system
// error throws and so fails the test.
void Unplug(const test::FakeDiskTree& tree, const std::string& disk) {
    std::filesystem::remove_all(tree.sys() + "/block/" + disk);
    std::filesystem::remove(tree.dev() + "/" + disk);
}

// The name "sda" is what the tests pass to Unplug, and the rows test counts the entries that this
// layout and image give, so a change to the partitions changes the numbers expected there.
test::FakeDisk FixtureDisk() {
    test::FakeDisk disk{"sda", 131072, {{0x06, 2048, 32768}, {0x83, 50881, 8192}, {0x07, 75139, 8192}}};
    disk.imageToCopy = test::FixturePath("partitioned-disk.img");
    return disk;
}

}  // namespace

class DiskListTest : public QObject {
    Q_OBJECT
private slots:
    void rowsOfDisksAndTheirRemoval();
    void deviceLeavingDuringItsScan();
    void pollingNoticesDevices();
    void diskGoneBeforeItsScanSaysSo();
};

void DiskListTest::rowsOfDisksAndTheirRemoval() {
    test::FakeDiskTree tree;
    tree.Add(FixtureDisk());
    tree.Add(test::FakeDisk{"sdb", 4096, {}});
    CMainWnd main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    CDiskListUI* list = main.DiskList();
    QCOMPARE(list->topLevelItemCount(), 2);
    QTreeWidgetItem* first = list->topLevelItem(0);
    QTreeWidgetItem* second = list->topLevelItem(1);
    // Disks are numbered from 1.
    QVERIFY2(first->data(0, kMarkupRole).toString().contains(" 1{/"), qPrintable(first->data(0, kMarkupRole).toString()));
    QVERIFY(second->data(0, kMarkupRole).toString().contains(" 2{/"));
    QCOMPARE(first->childCount(), 5);
    // No drive letters: entries are numbered.
    QVERIFY2(first->child(0)->data(0, kMarkupRole).toString().contains("{x 2}1: "),
             qPrintable(first->child(0)->data(0, kMarkupRole).toString()));
    QVERIFY(first->child(0)->data(0, kMarkupRole).toString().contains("PHOTOS"));
    QVERIFY(first->child(0)->data(1, kMarkupRole).toString().contains("FAT"));
    // A disk without a partition table is one free area.
    QCOMPARE(second->childCount(), 1);
    // Taken before the unplugging, so that the later check measures the difference: sdb, with its
    // single free area, accounts for exactly one target.
    const std::size_t targets = main.Targets().size();

    // Selecting an entry of the disk that stays lets the check after the refresh show that
    // removing another row does not move the selection.
    list->setCurrentItem(first->child(0));
    QVERIFY(main.Skin().Find<QLabel>("Label3")->text().contains("FAT"));

    Unplug(tree, "sdb");
    main.FillDiskList(2);
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(main.Targets().size(), targets - 1);
    QCOMPARE(list->currentItem(), first->child(0));
    // Nothing else left: the next refresh changes nothing.
    main.FillDiskList(2);
    QCOMPARE(list->topLevelItemCount(), 1);
}

// Unplugs the disk from inside the batch observer, which is the moment when a scan window is open.
// The refresh made there must only mark the removal as pending; the row and its targets go once
// the window has closed.
void DiskListTest::deviceLeavingDuringItsScan() {
    test::FakeDiskTree tree;
    tree.Add(FixtureDisk());
    // Answers any message box with 1 at once, so that no box waits for a user during the scan.
    CMessageBox::SetAnswerer([](int, const QString&) { return 1; });
    CMainWnd main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    main.Skin().Find<QPushButton>("BtnStart")->click();
    CDiskListUI* list = main.DiskList();
    QCOMPARE(list->topLevelItemCount(), 1);
    list->setCurrentItem(list->topLevelItem(0)->child(0));
    bool unplugged = false;
    // The lambda holds references to locals of this test, so it has to be cleared before the
    // function ends. A failed check inside it records the failure but returns from the lambda
    // alone, and the waits below still run.
    CJobWnd::SetBatchObserver([&](CJobWnd& window, const JobViewUpdate&) {
        // Batches may come from other job windows and may come many times; the disk is unplugged
        // on the first one from a scan window.
        if (unplugged || dynamic_cast<CScanProcessWnd*>(&window) == nullptr) return;
        unplugged = true;
        Unplug(tree, "sda");
        // The device timer fires while the scan window is open.
        main.FillDiskList(2);
        QVERIFY(main.RemovalPending());
        QCOMPARE(list->topLevelItemCount(), 1);
    });
    // Queued, so that the click runs from the event loop which the wait below turns, and the
    // wait's time limit is already in force.
    QTimer::singleShot(0, main.Skin().Find<QPushButton>("BtnScan"), &QPushButton::click);
    // Both parts are needed: a scan that closed before sending any batch would have a close code
    // without having tested the removal.
    QTRY_VERIFY_WITH_TIMEOUT(unplugged && main.LastScanCloseCode() != 0, 30000);
    CJobWnd::SetBatchObserver({});
    // Once no job window holds the targets, the disk goes with all of them.
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() == nullptr && list->topLevelItemCount() == 0, 30000);
    QVERIFY(main.Targets().empty());
    QVERIFY(!main.RemovalPending());
    CMessageBox::SetAnswerer({});
}

// Calls Poll by hand, so each step is checked at once without waiting for a timer. The spies add
// up signals over the whole test, which is why the last check still expects one arrival.
void DiskListTest::pollingNoticesDevices() {
    test::FakeDiskTree tree;
    tree.Add(test::FakeDisk{"sdb", 4096, {}});
    DeviceMonitor monitor(nullptr, DeviceMonitor::Source::kPolling, 60000);
    QVERIFY(!monitor.Active());
    QSignalSpy arrived(&monitor, &DeviceMonitor::arrived);
    QSignalSpy removed(&monitor, &DeviceMonitor::removed);
    // sdb was there before the monitor was made, so the first poll must not report it as an
    // arrival.
    monitor.Poll();
    QCOMPARE(arrived.count() + removed.count(), 0);
    tree.Add(test::FakeDisk{"sdc", 4096, {}});
    monitor.Poll();
    QCOMPARE(arrived.count(), 1);
    Unplug(tree, "sdb");
    monitor.Poll();
    QCOMPARE(removed.count(), 1);
    QCOMPARE(arrived.count(), 1);
}

// The tree changes after the row was made and no refresh follows, so the scan starts from a row
// whose device no longer exists. It must end with close code 3 and a single message.
void DiskListTest::diskGoneBeforeItsScanSaysSo() {
    test::FakeDiskTree tree;
    tree.Add(FixtureDisk());
    QStringList boxes;
    CMessageBox::SetAnswerer([&](int, const QString& text) {
        boxes << text;
        return 1;
    });
    CMainWnd main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    main.Skin().Find<QPushButton>("BtnStart")->click();
    main.DiskList()->setCurrentItem(main.DiskList()->topLevelItem(0)->child(0));
    Unplug(tree, "sda");
    // Clicked directly, unlike in the test above: the close code is read on the next line, so the
    // attempt must be over when click returns.
    main.Skin().Find<QPushButton>("BtnScan")->click();
    QCOMPARE(main.LastScanCloseCode(), 3);
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0].startsWith("No recovery method could be started"), qPrintable(boxes[0]));
    CMessageBox::SetAnswerer({});
}

QTEST_MAIN(DiskListTest)
#include "DiskListTest.moc"
