// The results page with a million found files: a scan log of that many
// records is written by the library, then read, grouped and shown in the
// main window. Reports the time to the type tree and the largest type's
// list, the time of sorting that list by name and by size, and peak memory.
//
// With --search the table is filled the way the search window fills it: the
// search job reads the scan log through an engine into the table directly.
//
//   bench_results_page [records] [--search]   (default 1000000)

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeView>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchScanLog.h"
#include "jobs/FakeEngine.h"
#include "jobs/SearchJob.h"
#include "scanlog/ScanLogStore.h"
#include "ui/CMainWnd.h"
#include "ui/FoundFileModel.h"
#include "ui/kit/Controls.h"

namespace {

double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Resident now (peaks of a moment are in PeakMiB).
double ResidentMiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

void Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// An engine whose search is the scan log store's own.
class StoreEngine : public sl::test::FakeEngine {
public:
    explicit StoreEngine(sl::ScanLogStore& store) : store_(store) {}
    int Search(const std::string& filter, std::vector<sl::ScanLogRecord>& list) override {
        return store_.Search(filter, list);
    }
    int SearchInto(const std::string& filter, sl::IFoundFileSink& sink) override {
        return store_.SearchInto(filter, sink);
    }
    int SetSearchCallback(sl::SearchProgressCallback callback, void* userData) override {
        store_.SetSearchCallback(callback, userData);
        return 0;
    }

private:
    sl::ScanLogStore& store_;
};

}  // namespace

int main(int argc, char** argv) {
    long count = 1000000;
    bool search = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--search") {
            search = true;
        } else {
            count = std::strtol(argv[i], nullptr, 10);
        }
    }
    QTemporaryDir dir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SECTORLARK_DATA_HOME", (dir.path() + "/data").toUtf8());

    // The log as a carving scan writes it: photos most, then documents and the rest.
    std::string recordFile;
    sl::ScanLogStore store;
    {
        if (store.OpenInFolder(dir.path().toStdString(), "bench") != 0) {
            std::fprintf(stderr, "cannot make a scan log in %s\n", qPrintable(dir.path()));
            return 1;
        }
        if (sl::bench::WriteCarvedLog(store, count) != 0) return 1;
        recordFile = store.RecordFilePath();
        if (!search) store.Close();
    }

    QApplication app(argc, argv);
    sl::ui::CMainWnd main;
    main.resize(1000, 650);
    main.show();
    Settle();
    const double baseline = PeakMiB();

    QElapsedTimer clock;
    clock.start();
    sl::ui::FoundFileTable table;
    std::string message;
    if (search) {
        sl::ScanTarget target;
        target.imagePath = "/images/bench.img";
        target.imageNumber = 1001;
        target.engine = std::make_unique<StoreEngine>(store);
        sl::test::RecordingView view;
        sl::SearchJob({&target}, "*.jpg|*.png|*.doc|*.pdf|*.txt|*.mp3|*.zip", view, sl::test::EnglishText, table)
            .Run();
    } else if (!sl::ui::LoadRecordFile(recordFile, table, &message)) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
    const std::size_t loaded = table.size();
    const double residentRead = ResidentMiB(), peakRead = PeakMiB();
    const double readMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    main.ShowFoundFiles(std::move(table), QString::fromStdString(message));
    Settle();
    const double residentShown = ResidentMiB();
    const double shownMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const int rows = main.FileModel()->rowCount();

    clock.restart();
    main.SortFileList(sl::ui::FoundFileModel::kFileName);
    Settle();
    const double byNameMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    main.SortFileList(sl::ui::FoundFileModel::kSize);
    Settle();
    const double bySizeMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    main.SortFileList(sl::ui::FoundFileModel::kModifiedTime);
    Settle();
    const double byTimeMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;

    std::printf("records %s  %zu\n", search ? "found by the search" : "in the log         ", loaded);
    std::printf("rows of the largest type    %d\n", rows);
    std::printf("read the log                %.0f ms\n", readMs);
    std::printf("tree and first rows shown   %.0f ms (target 2000 ms, ratio %.2f)\n", shownMs, shownMs / 2000.0);
    std::printf("sort by name                %.0f ms\n", byNameMs);
    std::printf("sort by size                %.0f ms\n", bySizeMs);
    std::printf("sort by modified time       %.0f ms\n", byTimeMs);
    std::printf("RSS with the table filled   %.0f MiB (peak so far %.0f MiB), with the list shown %.0f MiB, "
                "after the sorts %.0f MiB\n",
                residentRead, peakRead, residentShown, ResidentMiB());
    std::printf("peak RSS                    %.0f MiB (window alone %.0f MiB; target 200 MiB, ratio %.2f)\n",
                PeakMiB(), baseline, PeakMiB() / 200.0);
    return 0;
}
