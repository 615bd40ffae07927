// The results page on a handful of found files: grouping into the type tree,
// ticking rows and nodes, the header box, sorting by header, names and logs
// that are damaged, and the page bar.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <cstdio>

#include "ui/CMainWnd.h"
#include "ui/FoundFileModel.h"
#include "jobs/FileTypeCatalogue.h"
#include "ui/kit/Controls.h"
#include "jobs/FakeEngine.h"
#include "jobs/SearchJob.h"
#include "scanlog/ScanLogStore.h"

using namespace sl;
using namespace sl::ui;

namespace {

// Noon UTC of a day as a file time.
std::uint64_t Noon(std::int64_t unixDay) {
    // File times count steps of 100 ns from 1601, so the seconds between 1601 and 1970 are added
    // before scaling. Day 0 gives 43200 + 11644473600 = 11644516800 seconds, or 116445168000000000
    // steps. Noon keeps the calendar day the same in time zones less than 12 hours from UTC.
    return static_cast<std::uint64_t>(unixDay * 86400 + 43200 + 11644473600LL) * 10000000ULL;
}

// Records differ only in what the caller passes, so two calls with equal arguments make equal
// records; the selection key check relies on that. A written time of 0 stands for no time and
// shows as blank.
ScanLogRecord Found(const char* name, std::uint64_t size, std::uint32_t number, std::uint64_t written = 0,
                    bool folder = false) {
    ScanLogRecord r;
    r.rootLabel = 1001;
    r.engineKind = kEngineFileType;
    r.recordNumber = number;
    r.size = size;
    r.writeTime = written;
    r.isFolder = folder ? 1 : 0;
    r.SetName(name);
    return r;
}

// Matches by prefix because a node's label ends in its file count, as in "JPG/JPEG (3)". Gives the
// first match, or null when there is none.
QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& prefix) {
    for (int i = 0; i < node->childCount(); ++i) {
        if (node->child(i)->text(0).startsWith(prefix)) return node->child(i);
    }
    return nullptr;
}

// Reads the displayed text from the top row down, so the result shows the order the current sort
// has produced.
QStringList Column(const FoundFileModel* model, int column) {
    QStringList texts;
    for (int r = 0; r < model->rowCount(); ++r) texts << model->index(r, column).data().toString();
    return texts;
}

// An engine whose search is the scan log store's own, by list or streamed.
class StoreEngine : public test::FakeEngine {
public:
    // The store is only referenced, so it must outlive the engine.
    explicit StoreEngine(ScanLogStore& store) : store_(store) {}
    int Search(const std::string& filter, std::vector<ScanLogRecord>& list) override {
        return store_.Search(filter, list);
    }
    int SearchInto(const std::string& filter, IFoundFileSink& sink) override { return store_.SearchInto(filter, sink); }

private:
    ScanLogStore& store_;
};

}  // namespace

// Qt Test pairs a slot ending in _data with the test of the same name and runs that test once for
// each row the data slot adds.
class ResultsTest : public QObject {
    Q_OBJECT
private slots:
    void groupsByChosenTypes();
    void ticksFollowTheAncestorRule();
    void sortsInTheDirectionsOfEachColumn_data();
    void sortsInTheDirectionsOfEachColumn();
    void damagedInputStillShows();
    void pageBarAroundTheMiddle();
    void searchFillsTheTableAsTheListWould_data();
    void searchFillsTheTableAsTheListWould();
    void catalogueOptionsAndChosenTypes_data();
    void catalogueOptionsAndChosenTypes();
};

void ResultsTest::groupsByChosenTypes() {
    CMainWnd main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    FoundFileTable table;
    std::uint32_t n = 1;
    // The names mix upper and lower case, two spellings of one type, a missing extension and one
    // that no option names, so each grouping rule has a file to act on.
    for (const char* name : {"IMG.JPEG", "a.jpg", "b.JPG", "noext", "x.qqq", "y.rm", "tune.mp3", "old.htm"}) {
        table.Append(Found(name, 100, n++));
    }
    main.ShowFoundFiles(std::move(table));
    auto* tree = main.Skin().Find<CFileTreeUI>("TypeTree");
    // Categories keep fixed places in the tree: an empty one is hidden and not removed, so the zip
    // category still sits at 4 and the other types at 5.
    QTreeWidgetItem* photo = tree->topLevelItem(0);
    QTreeWidgetItem* video = tree->topLevelItem(2);
    QTreeWidgetItem* office = tree->topLevelItem(3);
    QTreeWidgetItem* zip = tree->topLevelItem(4);
    QTreeWidgetItem* other = tree->topLevelItem(5);
    QVERIFY(Child(photo, "JPG/JPEG (3)") != nullptr);
    // The category's own label carries the sum of its types, here the three JPEG files alone.
    QVERIFY(photo->text(0).endsWith("(3)"));
    // "rm" is named by an audio and a video option; video comes later and wins.
    QVERIFY(Child(video, "RM Video Files (1)") != nullptr);
    QVERIFY(Child(office, "HTML Files (1)") != nullptr);
    QVERIFY(zip->isHidden());
    // An extension outside the catalogue gets a type of its own, and a name without one goes under
    // UNKNOW. QQQ comes first although noext was added to the table before x.qqq.
    QCOMPARE(other->childCount(), 2);
    QCOMPARE(other->child(0)->text(0), QString("QQQ Files (1)"));
    QCOMPARE(other->child(1)->text(0), QString("UNKNOW Files (1)"));
    // The first type of the first category is listed and its first row current.
    QCOMPARE(tree->currentItem(), photo->child(0));
    QCOMPARE(main.FileModel()->rowCount(), 3);
    QVERIFY(main.Skin().Find<QTreeView>("FileList")->currentIndex().isValid());
    // A row is current but none is ticked, and recovery depends on ticks.
    QVERIFY(!main.Skin().Control("BtnRecover")->isEnabled());
}

void ResultsTest::ticksFollowTheAncestorRule() {
    CMainWnd main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    FoundFileTable table;
    table.Append(Found("a.jpg", 1000, 1));
    table.Append(Found("b.jpg", 2000, 2));
    table.Append(Found("c.jpg", 3000, 3));
    table.Append(Found("d.png", 4000, 4));
    main.ShowFoundFiles(std::move(table));
    auto* tree = main.Skin().Find<CFileTreeUI>("TypeTree");
    QTreeWidgetItem* photo = tree->topLevelItem(0);
    QTreeWidgetItem* jpg = Child(photo, "JPG");
    // Lists the three jpg files; the png stays out of the list, which matters for the counts
    // further down.
    tree->setCurrentItem(jpg);
    FoundFileModel* model = main.FileModel();
    QCOMPARE(model->rowCount(), 3);

    // The tick goes through the model as a click in the first column would, and the tree, the
    // header box and the count must all follow it.
    model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    model->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole);
    QCOMPARE(main.HeaderBoxState(), Qt::PartiallyChecked);
    QCOMPARE(jpg->checkState(0), Qt::PartiallyChecked);
    QCOMPARE(photo->checkState(0), Qt::PartiallyChecked);
    // The braces give the number the same type as the count, which QCOMPARE requires of its two
    // sides.
    QCOMPARE(main.SelectedCount(), std::size_t{2});
    QVERIFY(main.Skin().Control("BtnRecover")->isEnabled());
    QVERIFY(main.Skin().Find<QLabel>("SelectedFileInfo")->text().contains("2"));

    model->setData(model->index(2, 0), Qt::Checked, Qt::CheckStateRole);
    QCOMPARE(main.HeaderBoxState(), Qt::Checked);
    QCOMPARE(jpg->checkState(0), Qt::Checked);
    // The png type is still clear, so the category stays half.
    QCOMPARE(photo->checkState(0), Qt::PartiallyChecked);

    // The header box clears the listed type through the tree.
    main.Skin().Find<QCheckBox>("ChkAllListSel")->click();
    // The box was fully ticked before the click, so the click clears it, and with the png never
    // ticked the whole category becomes clear.
    QCOMPARE(main.HeaderBoxState(), Qt::Unchecked);
    QCOMPARE(jpg->checkState(0), Qt::Unchecked);
    QCOMPARE(photo->checkState(0), Qt::Unchecked);
    QCOMPARE(main.SelectedCount(), std::size_t{0});
    QVERIFY(!main.Skin().Control("BtnRecover")->isEnabled());

    // The category ticks every file of every type, and the listed rows.
    photo->setCheckState(0, Qt::Checked);
    QCOMPARE(main.SelectedCount(), std::size_t{4});
    // Four files are selected but only three rows are ticked, because the png belongs to a type
    // that is not listed now.
    QCOMPARE(model->TickedRowCount(), 3);
    QCOMPARE(main.HeaderBoxState(), Qt::Checked);
    const Selection selection = main.CurrentSelection();
    QCOMPARE(selection.size(), std::size_t{4});
    QCOMPARE(std::string(selection.begin()->second.Name()), std::string("a.jpg"));
    // The key is made from a fresh record with the same values, so it must depend on the record's
    // content and not on where the record is stored.
    QCOMPARE(selection.begin()->first, MakeSelectionKey(Found("a.jpg", 1000, 1)));
}

void ResultsTest::sortsInTheDirectionsOfEachColumn_data() {
    QTest::addColumn<int>("column");
    // Both expected orders are given as file names from the top row down, whichever column is
    // sorted.
    QTest::addColumn<QStringList>("firstClick");
    QTest::addColumn<QStringList>("secondClick");
    // Size: descending first, folders before files in either direction's order.
    QTest::newRow("size") << int(FoundFileModel::kSize) << QStringList{"b.jpg", "C.jpg", "a.jpg", "dir.jpg"}
                          << QStringList{"dir.jpg", "a.jpg", "C.jpg", "b.jpg"};
    // Names: ascending first, without regard to case.
    QTest::newRow("name") << int(FoundFileModel::kFileName) << QStringList{"a.jpg", "b.jpg", "C.jpg", "dir.jpg"}
                          << QStringList{"dir.jpg", "C.jpg", "b.jpg", "a.jpg"};
    // Times by their text, descending first: "2019-9-30" above "2019-10-2";
    // the blank time of the folder lowest.
    QTest::newRow("modified") << int(FoundFileModel::kModifiedTime) << QStringList{"b.jpg", "C.jpg", "a.jpg", "dir.jpg"}
                              << QStringList{"dir.jpg", "a.jpg", "C.jpg", "b.jpg"};
}

void ResultsTest::sortsInTheDirectionsOfEachColumn() {
    QFETCH(int, column);
    QFETCH(QStringList, firstClick);
    QFETCH(QStringList, secondClick);
    // Each data row gets a new window, so the sort direction left by one column cannot affect the
    // next.
    CMainWnd main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    FoundFileTable table;
    const std::int64_t sep30 = 18169, oct1 = 18170, oct2 = 18171;  // days since 1970 in 2019
    // The days are picked so that text order and time order differ. By time, descending, the order
    // would be C, a, b; by text "2019-9-30" leads because '9' is above '1', which gives b, C, a.
    table.Append(Found("b.jpg", 300, 1, Noon(sep30)));
    table.Append(Found("a.jpg", 10, 2, Noon(oct1)));
    table.Append(Found("C.jpg", 200, 3, Noon(oct2)));
    // The folder's name ends in .jpg so that it is listed with the files. Its size of 0 and blank
    // time make it the lowest row when sorting by size or time.
    table.Append(Found("dir.jpg", 0, 4, 0, true));
    main.ShowFoundFiles(std::move(table));
    QCOMPARE(main.FileModel()->rowCount(), 4);
    main.SortFileList(column);
    QCOMPARE(Column(main.FileModel(), FoundFileModel::kFileName), firstClick);
    // The same column again turns the direction round.
    main.SortFileList(column);
    QCOMPARE(Column(main.FileModel(), FoundFileModel::kFileName), secondClick);
}

void ResultsTest::damagedInputStillShows() {
    // A name that is not UTF-8 shows with a replacement character.
    {
        CMainWnd main;
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        FoundFileTable table;
        table.Append(Found("bad\xff\xfe name.jpg", 5, 1));
        main.ShowFoundFiles(std::move(table));
        QCOMPARE(main.FileModel()->rowCount(), 1);
        const QString shown = main.FileModel()->index(0, FoundFileModel::kFileName).data().toString();
        // How many replacement characters stand for the two bad bytes is left open; the readable
        // parts on both sides must survive.
        QVERIFY2(shown.startsWith("bad") && shown.contains(QChar(0xFFFD)) && shown.endsWith(" name.jpg"), qPrintable(shown));
    }
    // A log cut inside its third record keeps the two before it, and says so.
    QTemporaryDir dir;
    const std::string path = dir.filePath("cut.log").toStdString();
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        QVERIFY(file != nullptr);
        unsigned char bytes[kScanLogRecordBytes];
        for (std::uint32_t i = 1; i <= 3; ++i) {
            EncodeRecord(Found(i == 2 ? "second.txt" : "first.txt", i, i), bytes);
            // The first two records are written whole and the third stops after 100 bytes, as if
            // writing had been broken off.
            std::fwrite(bytes, 1, i == 3 ? 100 : sizeof bytes, file);
        }
        // Closing writes out what is still buffered, so the load below sees all the bytes.
        std::fclose(file);
    }
    FoundFileTable table;
    std::string message;
    // A cut log still counts as loaded: the result is true, and the message tells what was lost.
    QVERIFY(LoadRecordFile(path, table, &message));
    QCOMPARE(table.size(), std::size_t{2});
    QCOMPARE(std::string(table.Name(1)), std::string("second.txt"));
    QVERIFY2(message.find("ends inside a record; the 2 whole records") != std::string::npos, message.c_str());
    CMainWnd main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    // The table is moved away here, so the checks on it have to come before this call.
    main.ShowFoundFiles(std::move(table), QString::fromStdString(message));
    QVERIFY(main.Skin().Find<QLabel>("SelectedFileInfo")->text().contains("ends inside a record"));
    QCOMPARE(main.FileModel()->rowCount(), 2);
    FoundFileTable none;
    // A file that is not there gives false, unlike the cut one above.
    QVERIFY(!LoadRecordFile(dir.filePath("missing.log").toStdString(), none, &message));
    QVERIFY(!message.empty());
}

// Page 15 of 30 shows three neighbours on each side (12 to 18) and two pages at each end (1 2 and
// 29 30), with dots in the gaps between.
void ResultsTest::pageBarAroundTheMiddle() {
    CPaginationUI pages;
    pages.SetPageCount(30);
    pages.SetCurrentPage(14);  // 0-based: page 15
    QStringList shown;
    for (QWidget* w : pages.findChildren<QWidget*>()) {
        // The bar itself is never shown, so isVisible would be false for every child. isHidden is
        // true only for those that were hidden on purpose.
        if (w->isHidden()) continue;
        if (auto* b = qobject_cast<QPushButton*>(w)) shown << b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) shown << l->text();
    }
    QCOMPARE(shown.join(' '), QString("Prev 1 2 ... 12 13 14 15 16 17 18 ... 29 30 Next"));
    QSignalSpy changed(&pages, &CPaginationUI::pageChanged);
    // Next is the last button in the bar's child order, which is also why it closes the expected
    // text above.
    pages.findChildren<QPushButton*>().last()->click();  // Next
    // Pages count from 0, so this is page 16; the one click must also send exactly one signal.
    QCOMPARE(pages.CurrentPage(), 15);
    QCOMPARE(changed.count(), 1);
}

void ResultsTest::catalogueOptionsAndChosenTypes_data() {
    // The columns are the box holding the option, its full label, the extensions joined by bars,
    // and the name of its picture.
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("extensions");
    QTest::addColumn<QString>("picture");
    // Plain ones and odd ones: each option carries the extensions its text names.
    QTest::newRow("jpg") << "FileTypePhoto" << "JPG/JPEG (.jpg .jpeg)" << "jpg|jpeg" << "jpg";
    QTest::newRow("k25") << "FileTypePhoto" << "Kodak (.k25)" << "k25" << "kodak";
    QTest::newRow("djvu") << "FileTypePhoto" << "DJVU Files (.djvu)" << "djvu" << "sony";
    QTest::newRow("m4a") << "FileTypeAudio" << "M4A M4P Files (.m4a .m4p)" << "m4a|m4p" << "mp3";
    QTest::newRow("mqv") << "FileTypeVideo" << "MQV Files (.mqv)" << "mqv" << "mpeg";
    QTest::newRow("html") << "FileTypeOffice" << "HTML Files (.html .htm)" << "html|htm" << "html";
    QTest::newRow("iso") << "FileTypeZip" << "ISO Files (.iso)" << "iso" << "rar";
    QTest::newRow("other") << "FileTypeOther" << "Other Files (.*)" << "other" << "other";
}

void ResultsTest::catalogueOptionsAndChosenTypes() {
    QFETCH(QString, container);
    QFETCH(QString, text);
    QFETCH(QString, extensions);
    QFETCH(QString, picture);
    CMainWnd main;
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QWidget* box = main.Skin().Control(container);
    QVERIFY(box != nullptr);
    QCheckBox* option = nullptr;
    for (QCheckBox* check : box->findChildren<QCheckBox*>()) {
        // The label is the only way to pick the option out of its box, so it has to match in full,
        // extensions included.
        if (check->text() == text) option = check;
    }
    QVERIFY2(option != nullptr, qPrintable(text));
    // Options start out ticked, and the filter checks further down count on that.
    QVERIFY(option->isChecked());
    QCOMPARE(option->property("extensions").toString(), extensions);
    // An icon does not tell which picture it was made from, so this shows only that one was
    // loaded; the name is compared in the catalogue entry with the same label.
    QVERIFY2(!option->icon().isNull(), qPrintable(picture));
    // The one "other" option is the box the type tree reads.
    if (container == "FileTypeOther") QCOMPARE(main.Skin().Find<QCheckBox>("OptOtherFileItem"), option);
    for (const FileTypeContainer& c : FileTypeCatalogue()) {
        for (const FileTypeOption& o : c.options) {
            if (o.text == text.toStdString()) QCOMPARE(QString::fromStdString(o.picture), picture);
        }
    }

    // All chosen: the filter lists the extensions in map order ("7z" before "ace").
    const std::string filter = BuildSearchFilter(main.ChosenTypes());
    QVERIFY(filter.rfind("*.", 0) == 0);
    // The closing bar makes the search match a whole entry. A missing "*.7z|" would give npos, the
    // largest value, and fail the comparison.
    QVERIFY(filter.find("*.7z|") < filter.find("*.ace|"));
    QVERIFY(main.ChosenTypes().count("rm") == 1);
    // Unticking the audio category drops "rm" though a video option names it too.
    main.Skin().Find<QCheckBox>("ChkMusic")->click();
    QVERIFY(main.ChosenTypes().count("rm") == 0);
    QVERIFY(main.ChosenTypes().count("mp3") == 0);
    // "avi" is no audio type, so it has to stay when that category goes.
    QVERIFY(main.ChosenTypes().count("avi") == 1);
    main.Skin().Find<QCheckBox>("ChkMusic")->click();
    QVERIFY(main.ChosenTypes().count("rm") == 1);
}

void ResultsTest::searchFillsTheTableAsTheListWould_data() {
    QTest::addColumn<QString>("filter");
    QTest::newRow("chosen types") << "*.jpg|*.pdf";
    QTest::newRow("other types") << "*.other|*.jpg";
}

// The search window streams into the compact table: the same files in the
// same order as the list the command line gets, over two targets.
void ResultsTest::searchFillsTheTableAsTheListWould() {
    QFETCH(QString, filter);
    QTemporaryDir dir;
    // Both stores write to one folder and are kept apart by their names, "a" and "b".
    ScanLogStore first, second;
    QCOMPARE(first.OpenInFolder(dir.path().toStdString(), "a"), 0);
    QCOMPARE(second.OpenInFolder(dir.path().toStdString(), "b"), 0);
    // Here are a pair that differs only in case, an upper-case extension, a name that is not
    // UTF-8, one with no extension, and types outside the filter: the places where two ways of
    // searching could drift apart.
    const char* const names[] = {"zeta.JPG", "Alpha.jpg", "beta.pdf", "movie.flv", "noext", "song.mp3",
                                 "alpha.jpg", "\xff\xfe.jpg", "Gamma.pdf"};
    std::uint32_t number = 0;
    for (const char* name : names) {
        // Both stores hold the same names, so the size tells them apart: 100 to 108 in the first,
        // 200 to 208 in the second.
        ScanLogRecord inFirst = Found(name, 100 + number, number);
        ScanLogRecord inSecond = Found(name, 200 + number, 100 + number);
        first.AddRecord(inFirst);
        second.AddRecord(inSecond);
        ++number;
    }
    // A folder whose name fits the filter, in the first store only. Its number 50 is used by no
    // other record.
    ScanLogRecord folder = Found("folder.jpg", 0, 50, 0, true);
    first.AddRecord(folder);
    QCOMPARE(first.Flush(), 0);
    QCOMPARE(second.Flush(), 0);
    auto targets = [&](ScanTarget& a, ScanTarget& b) {
        // The engines are made anew on each call, and the returned pointers lead to the caller's
        // targets, which must stay alive while the job runs.
        a.engine = std::make_unique<StoreEngine>(first);
        b.engine = std::make_unique<StoreEngine>(second);
        return std::vector<ScanTarget*>{&a, &b};
    };
    // Each job gets its own pair of targets, so nothing the first run leaves in a target can reach
    // the second.
    ScanTarget a1, b1, a2, b2;
    std::vector<ScanLogRecord> listed;
    test::RecordingView listView, tableView;
    SearchJob(targets(a1, b1), filter.toStdString(), listView, test::EnglishText, listed).Run();
    FoundFileTable table;
    SearchJob(targets(a2, b2), filter.toStdString(), tableView, test::EnglishText, table).Run();
    // Two empty results would also be equal, so this makes sure that the search found something to
    // compare.
    QVERIFY(listed.size() > 4);
    QCOMPARE(table.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        QCOMPARE(std::string(table.Name(i)), std::string(listed[i].Name()));
        // Names alone would not show two same-named files from the two stores changing places; the
        // sizes do.
        QCOMPARE(table.Size(i), listed[i].size);
    }
}

QTEST_MAIN(ResultsTest)
#include "ResultsTest.moc"
