// Search and recover of every file in a carving scan's log, as the command
// line does it (the search counts, the copy reads the log again), as the
// desktop does it (the results table, every row ticked), or gathered (the
// search's whole list and a map of full records: how it was before).
// Reports the files copied, the time, files/s, MB/s and peak memory.
// The window mode runs the ticked copy in the recover window itself
// (offscreen, its detail list shown) and also reports the longest time the
// GUI thread gave no sign of life while the rows came in.
//
//   bench_recover --to DIR [--records N] [--max-size BYTES] [--random | --unreadable]
//                 [--mode streamed|ticked|window|gathered] [--no-sync]
//
// The target is an image made next to the log: sparse (zeros) unless
// --random fills it; --unreadable leaves it empty, so that every copy
// fails. --records 1 --max-size B makes one file of B bytes.
// The job ends with one sync of the destination unless --no-sync (the way
// before had none).

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchScanLog.h"
#include "jobs/FileTypeCatalogue.h"
#include "jobs/RecoverJob.h"
#include "jobs/SearchJob.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "scanlog/ScanSession.h"
#include "signature/CFileTypeRecovery.h"
#if __has_include("jobs/SearchedSelection.h")
#include "jobs/SearchedSelection.h"
#define SL_BENCH_STREAMED 1
#endif
#if defined(SL_BENCH_GUI) && defined(SL_BENCH_STREAMED)
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include "ui/FoundFileModel.h"
#include "ui/JobWindowClasses.h"
#include "ui/RecoverDetailModel.h"
#endif

namespace {

double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The carver on its log, standing as a scan's engine.
class CarvedEngine final : public sl::IFileRecoveryParse {
public:
    explicit CarvedEngine(std::shared_ptr<sl::ScanSession> session) : carver_(std::move(session)) {}
    sl::CFileTypeRecovery& Carver() { return carver_; }
    int OpenImage(const std::string& path, std::uint16_t label) override { return carver_.OpenImage(path, label); }
    int OpenDisk(int, std::uint64_t, std::uint64_t, std::uint16_t) override { return sl::kErrorInvalidParameter; }
    int SetProgressCallbacks(sl::ScanProgressCallback s, sl::CopyProgressCallback c, void* u, int scale) override {
        return carver_.SetProgressCallbacks(s, c, u, scale);
    }
    int Scan(const char*) override { return 0; }
    int NextUnallocatedExtent(std::uint64_t*, std::uint64_t*) override { return 0; }
    int BuildAllocationMap() override { return 0; }
    int ListChildren(const sl::ScanLogRecord* f, int l, std::vector<sl::ScanLogRecord>& list) override {
        return carver_.ListChildren(f, l, list);
    }
    int CountFiles(const sl::ScanLogRecord* f, int l, std::uint32_t* c) override { return carver_.CountFiles(f, l, c); }
    std::uint64_t GetRecordCount() override { return carver_.GetRecordCount(); }
    int GetFullPath(const sl::ScanLogRecord& r, std::string* p) override { return carver_.GetFullPath(r, p); }
    int Recover(const sl::ScanLogRecord* r, const std::string& d, int depth) override { return carver_.Recover(r, d, depth); }
    int SetSearchCallback(sl::SearchProgressCallback c, void* u) override { return carver_.SetSearchCallback(c, u); }
    int Search(const std::string& f, std::vector<sl::ScanLogRecord>& list) override { return carver_.Search(f, list); }
    int SearchInto(const std::string& f, sl::IFoundFileSink& sink) override { return carver_.SearchInto(f, sink); }
    int ReadFileData(const sl::ScanLogRecord& r, std::string* p, unsigned char* b, std::uint32_t* n,
                     sl::ReadProgressCallback c, void* u) override {
        return carver_.ReadFileData(r, p, b, n, c, u);
    }

private:
    sl::CFileTypeRecovery carver_;
};

// Counts; keeps nothing per file.
class QuietView final : public sl::IJobView {
public:
    void SetText(const std::string&, const std::string&) override {}
    void SetVisible(const std::string&, bool) override {}
    void SetProgress(int) override {}
    void AddDetailRow(const std::string&, const std::string&, bool failed) override { failed_ += failed ? 1 : 0; }
    int Ask(const std::string&, const std::string&) override { return 1; }
    void Close(int) override {}
    long Failed() const { return failed_; }

private:
    long failed_ = 0;
};

std::string NoText(const std::string&) { return {}; }

#if defined(SL_BENCH_GUI) && defined(SL_BENCH_STREAMED)
// The recover window over selection, its details shown and scrolled now and
// then as a user watching would; the longest gap between two ticks of a
// 5 ms timer on the GUI thread is the longest stall.
struct WindowRun {
    std::uint32_t done = 0, failed = 0, total = 0;
    int rows = 0;
    double longestGapMs = 0;
    std::size_t listBytes = 0;
};

WindowRun RunRecoverWindow(const std::vector<sl::ScanTarget*>& targets, const sl::IRecoverSelection& selection,
                           const std::string& destination) {
    WindowRun run;
    sl::ui::CRecoverProcessWnd window(nullptr, targets, selection, destination);
    window.Create(500, 250);
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (sinceTick.isValid()) run.longestGapMs = std::max(run.longestGapMs, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    });
    QTimer watch;
    int watched = 0;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* list = window.Skin().Find<QAbstractItemView>("DetailList");
        if (++watched == 1) {
            window.Skin().Find<QPushButton>("DetailBtn")->click();
            tick.start(5);
        }
        // Now the top (new failures), now the end (new copies).
        if (list != nullptr && watched % 10 == 0) {
            if (watched % 20 == 0) list->scrollToTop();
            else list->scrollToBottom();
        }
        if (!window.Finished()) return;
        watch.stop();
        tick.stop();
        run.rows = list != nullptr && list->model() != nullptr ? list->model()->rowCount() : -1;
        run.listBytes = window.DetailModel().Store().BytesHeld();
        window.Skin().Find<QPushButton>("FinishBtn")->click();
    });
    watch.start(50);
    (void)window.ShowModal();
    run.done = window.Job().DoneCount();
    run.failed = window.Job().FailedCount();
    run.total = window.Job().TotalCount();
    return run;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    long records = 1000000;
    std::uint64_t maxSize = 4096;
    bool random = false;
    bool unreadable = false;  // the image ends before the files: every copy fails
    bool sync = true;
    std::string mode = "streamed", to;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--records") records = std::strtol(next().c_str(), nullptr, 10);
        else if (a == "--max-size") maxSize = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--random") random = true;
        else if (a == "--unreadable") unreadable = true;
        else if (a == "--no-sync") sync = false;
        else if (a == "--mode") mode = next();
        else if (a == "--to") to = next();
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (to.empty() || records <= 0 || maxSize == 0) {
        std::fprintf(stderr, "usage: bench_recover --to DIR [--records N] [--max-size BYTES] [--random] [--mode M]\n");
        return 2;
    }
    const std::string work = to + "/work";
    if (sl::MakeDirectories(work) != 0) return 1;
    ::setenv("SECTORLARK_DATA_HOME", (work + "/data").c_str(), 1);
    auto session = std::make_shared<sl::ScanSession>();
    session->Registry().BeginNewScan();

    // The log, and the image its files lie in (one after another, none overlapping).
    const std::uint64_t apart = (maxSize + 511) / 512;
    {
        sl::ScanLogStore store;
        if (store.Open(*session, "bench") != 0) return 1;
        if (records == 1) {
            sl::ScanLogRecord r;
            r.engineKind = sl::kEngineFileType;
            r.rootLabel = 1001;
            r.size = maxSize;
            r.SetName("large.mp4");
            store.AddRecord(r);
            if (store.Flush() != 0) return 1;
        } else if (sl::bench::WriteCarvedLog(store, records, {maxSize, apart}) != 0) {
            return 1;
        }
    }
    const std::string image = work + "/target.img";
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return 1;
        const std::uint64_t bytes = unreadable ? 0 : static_cast<std::uint64_t>(records) * apart * 512;
        if (random) {
            std::mt19937_64 gen(7);
            std::vector<std::uint64_t> block(1 << 17);
            for (std::uint64_t done = 0; done < bytes; done += block.size() * 8) {
                for (auto& w : block) w = gen();
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size() * 8, bytes - done));
                if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) return 1;
            }
        } else if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
            return 1;
        }
        // On the device before the clock starts: the job's one sync is for its copies.
        (void)::syncfs(fd);
        ::close(fd);
    }

    sl::ScanTarget target;
    target.imagePath = image;
    target.imageNumber = 1001;
    auto engine = std::make_unique<CarvedEngine>(session);
    // Opened on the image, then on the log written for it.
    if (engine->OpenImage(image, 1001) != 0 || engine->Carver().StartCarveLog("bench", 512) != 0) return 1;
    target.engine = std::move(engine);
    std::vector<sl::ScanTarget*> targets{&target};
    std::string filter, error;
    (void)sl::BuildCategoryFilter({}, &filter, &error);
    const std::string destination = to + "/recovered";
#if defined(SL_BENCH_GUI) && defined(SL_BENCH_STREAMED)
    std::unique_ptr<QApplication> app;
    if (mode == "window") {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int qtArgc = 1;
        app = std::make_unique<QApplication>(qtArgc, argv);
    }
#endif
    const double baseline = PeakMiB();

    const auto start = std::chrono::steady_clock::now();
    QuietView view;
    std::uint32_t done = 0, failed = 0, total = 0;
    double afterSearch = 0;
    auto recover = [&](auto& selection, sl::RecoverOptions options) {
        afterSearch = PeakMiB();
#ifdef SL_BENCH_STREAMED
        options.syncAtEnd = sync;
#endif
        sl::RecoverJob job(targets, selection, destination, view, NoText, std::move(options));
        job.Run();
        done = job.DoneCount();
        failed = job.FailedCount();
        total = job.TotalCount();
    };
    if (mode == "gathered") {
        std::vector<sl::ScanLogRecord> found;
        sl::SearchJob(targets, filter, view, NoText, found).Run();
        const sl::Selection selection = sl::SelectByExtensions(found, {});
        recover(selection, {});
#ifdef SL_BENCH_STREAMED
    } else if (mode == "streamed") {
        sl::SearchedSelection selection(targets, filter, {});
        sl::SearchJob(targets, filter, view, NoText, selection.Counter()).Run();
        sl::RecoverOptions options;
        options.keepOutcomes = false;
        recover(selection, options);
#ifdef SL_BENCH_GUI
    } else if (mode == "ticked") {
        sl::ui::FoundFileTable table;
        sl::SearchJob(targets, filter, view, NoText, table).Run();
        sl::ui::TickSet ticks;
        ticks.Reset(table.size());
        for (std::size_t i = 0; i < table.size(); ++i) ticks.Set(table, static_cast<std::uint32_t>(i), true);
        const sl::ui::TickedSelection selection(table, ticks);
        sl::RecoverOptions options;
        options.keepOutcomes = false;
        recover(selection, options);
    } else if (mode == "window") {
        sl::ui::FoundFileTable table;
        sl::SearchJob(targets, filter, view, NoText, table).Run();
        sl::ui::TickSet ticks;
        ticks.Reset(table.size());
        for (std::size_t i = 0; i < table.size(); ++i) ticks.Set(table, static_cast<std::uint32_t>(i), true);
        const sl::ui::TickedSelection selection(table, ticks);
        afterSearch = PeakMiB();
        const WindowRun run = RunRecoverWindow(targets, selection, destination);
        done = run.done;
        failed = run.failed;
        total = run.total;
        const double rows = std::max<double>(1, run.rows);
        std::printf("window: %d rows listed (their store %.1f MiB, %.0f bytes a row); longest GUI-thread gap "
                    "%.0f ms (target 100 ms, ratio %.2f); peak RSS grew %.1f MiB in the window, %.0f bytes a file\n",
                    run.rows, static_cast<double>(run.listBytes) / 1048576.0, static_cast<double>(run.listBytes) / rows,
                    run.longestGapMs, run.longestGapMs / 100.0, PeakMiB() - afterSearch,
                    (PeakMiB() - afterSearch) * 1048576.0 / rows);
#endif
#endif
    } else {
        std::fprintf(stderr, "mode %s is not built in\n", mode.c_str());
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint64_t bytes = 0;
    for (long i = 0; i < records; ++i) bytes += records == 1 ? maxSize : static_cast<std::uint64_t>(i * 7919) % maxSize + 1;
    std::printf("mode %-9s files %u of %u (%u failed)  %.2f s  %.0f files/s  %.0f MB/s  peak RSS %.1f MiB "
                "(before the search %.1f, before the copy %.1f; target 100 MiB, ratio %.2f)\n",
                mode.c_str(), done - failed, total, failed, seconds, (done - failed) / seconds,
                static_cast<double>(bytes) / 1e6 / seconds, PeakMiB(), baseline, afterSearch, PeakMiB() / 100.0);
    return (unreadable ? failed == done : failed == 0) && done == static_cast<std::uint32_t>(records) ? 0 : 1;
}
