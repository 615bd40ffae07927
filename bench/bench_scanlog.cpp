// Scan log at scale: 2,000,000 records under 50,000 folders are appended and
// flushed, then searched for every category and the folder path of each
// result is asked. Reports records per second for each step and the peak
// resident memory after each, so that the store's own memory (folder lists and
// names, not records) can be told apart from the caller's result list.
//
//   build/bench/bench_scanlog [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "scanlog/FileCategories.h"
#include "scanlog/ScanLogStore.h"

namespace {

// SL_BENCH_RECORDS overrides the count (for profiling smaller runs).
std::uint32_t RecordsToWrite() {
    const char* text = std::getenv("SL_BENCH_RECORDS");
    const long value = text != nullptr ? std::atol(text) : 0;
    // Unset or non-numeric text gives 0 and so the default. The limit lies above the 50,000
    // folders, which are written whatever the count, so that files are left to spread over them.
    return value > 60'000 ? static_cast<std::uint32_t>(value) : 2'000'000;
}
constexpr std::uint32_t kTopFolders = 250;
constexpr std::uint32_t kSubFoldersEach = 199;  // 250 + 250 * 199 = 50,000 folders
constexpr std::uint32_t kRootId = 2;

// ru_maxrss is in KiB on Linux and is a high-water mark: it never falls, so each later reading
// includes the peaks of the steps before it.
double PeakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// "*.jpg|*.png" as the search job hands it to the store: ".\.jpg|.\.png".
std::string Rewritten(const std::string& filter) {
    std::string out;
    for (std::size_t i = 0; i < filter.size(); ++i) {
        const char c = filter[i];
        if (c == '*') {
            // A star right after a backslash adds nothing; the backslash itself has already been
            // copied.
            if (i == 0 || filter[i - 1] != '\\') out.push_back('.');
        } else if (std::string_view(".^$+?{}[]").find(c) != std::string_view::npos) {
            // Escaped so that it matches literally. The bar is not in the set and passes through,
            // which keeps the alternatives apart.
            out.push_back('\\');
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void BM_ScanLogAtScale(benchmark::State& state) {
    // The process id keeps two runs at the same time out of each other's folder.
    const std::string folder =
        (std::filesystem::temp_directory_path() / fmt::format("sectorlark-bench-{}", ::getpid())).string() + "/";
    const char* extensions[] = {"jpg", "png", "docx", "mp3", "zip", "txt", "mkv"};
    const std::uint32_t kRecords = RecordsToWrite();
    for (auto _ : state) {
        sl::ScanLogStore store;
        if (store.OpenInFolder(folder, "Pro_Ntfs_0_20250101 0") != 0) {
            state.SkipWithError("cannot open the scan log");
            return;
        }

        // Append: the folders first (two levels), then the files spread over
        // the second-level folders.
        const auto appendStart = std::chrono::steady_clock::now();
        std::vector<std::uint32_t> leafIds;
        // Starts above kRootId, so no entry shares the root's id.
        std::uint32_t nextId = 100;
        std::uint32_t written = 0;
        auto add = [&](sl::FolderKey parent, const std::string& name, bool isFolder, std::uint32_t id) {
            sl::ScanLogRecord record;
            record.engineKind = sl::kEngineProfessionalNtfs;
            record.isFolder = isFolder ? 1 : 0;
            record.entryId = id;
            record.size = isFolder ? 0 : 4096;
            record.SetName(name);
            const std::uint32_t number = store.AddRecord(record);
            // The record goes in first because its number is what links it to the parent. Only
            // folders pass a name here.
            store.AddChild(parent, number, id, isFolder ? record.name.data() : nullptr);
            ++written;
        };
        // The first part of a key is the parent's depth: 0 for the root, 1 for a top folder, 2 for
        // a subfolder. Each folder is added before anything inside it.
        for (std::uint32_t top = 0; top < kTopFolders; ++top) {
            const std::uint32_t topId = nextId++;
            add(sl::MakeFolderKey(0, kRootId), fmt::format("Folder{:03}", top), true, topId);
            for (std::uint32_t sub = 0; sub < kSubFoldersEach; ++sub) {
                const std::uint32_t subId = nextId++;
                add(sl::MakeFolderKey(1, topId), fmt::format("Sub{:03}", sub), true, subId);
                leafIds.push_back(subId);
            }
        }
        // written already stands at 50,000 here, so the default run adds 1,950,000 files. Taken in
        // turn over 49,750 subfolders, that is 39 files each and a 40th for the first 9,750.
        for (std::uint32_t i = 0; written < kRecords; ++i) {
            const std::uint32_t leaf = leafIds[i % leafIds.size()];
            add(sl::MakeFolderKey(2, leaf), fmt::format("file{:07}.{}", i, extensions[i % 7]), false, nextId++);
        }
        // Inside the timed part, so the append rate includes the flush.
        const int flushed = store.Flush();
        const double appendSeconds = Seconds(appendStart);
        const double rssAfterAppend = PeakRssMiB();
        if (flushed != 0) {
            state.SkipWithError("flush failed");
            return;
        }

        const auto searchStart = std::chrono::steady_clock::now();
        std::vector<sl::ScanLogRecord> found;
        // The return value is reported as the search_result counter and does not end the run.
        const int searched = store.Search(Rewritten(sl::AllCategoryExtensions()), found);
        const double searchSeconds = Seconds(searchStart);
        const double rssAfterSearch = PeakRssMiB();

        const auto pathStart = std::chrono::steady_clock::now();
        std::string path;
        std::size_t pathBytes = 0;
        for (const sl::ScanLogRecord& record : found) {
            store.GetFullPath(record, &path);
            pathBytes += path.size();
        }
        const double pathSeconds = Seconds(pathStart);
        benchmark::DoNotOptimize(pathBytes);

        // Only the three timed steps count; opening the store and removing its folder stay out.
        state.SetIterationTime(appendSeconds + searchSeconds + pathSeconds);
        state.counters["records"] = kRecords;
        state.counters["found"] = static_cast<double>(found.size());
        state.counters["search_result"] = searched;
        state.counters["append_rec_per_s"] = kRecords / appendSeconds;
        // Divided by everything written, folders included, while the path rate below counts only
        // the records found.
        state.counters["search_rec_per_s"] = kRecords / searchSeconds;
        state.counters["path_rec_per_s"] = static_cast<double>(found.size()) / pathSeconds;
        state.counters["peak_rss_MiB_after_append"] = rssAfterAppend;
        state.counters["peak_rss_MiB_after_search"] = rssAfterSearch;
        state.counters["peak_rss_MiB_after_paths"] = PeakRssMiB();
        // Counts the elements only, not spare capacity the vector may hold.
        state.counters["result_list_MiB"] =
            static_cast<double>(found.size() * sizeof(sl::ScanLogRecord)) / (1024.0 * 1024.0);
        store.Close();
        std::error_code ec;
        // The error_code overload does not throw on a failed removal, and the result is ignored.
        std::filesystem::remove_all(folder, ec);
    }
}
// One iteration, since each writes a whole log and a second would still show the first one's
// memory peak. Manual time makes the library use the sum set above.
BENCHMARK(BM_ScanLogAtScale)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
