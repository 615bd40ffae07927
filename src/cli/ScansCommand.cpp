// scans: the saved full scans under the data folder, and forgetting them.

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "platform/FileTime.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "scanlog/SavedScanRegistry.h"
#include "scanlog/ScanLogRecord.h"
#include "scanlog/ScanSession.h"

namespace sl::cli {

namespace {

namespace fs = std::filesystem;

// One row of the list, gathered from the scan's own folder each time. With no readable regular
// file there, when and engines stay empty and both counts stay 0.
struct SavedScanFacts {
    std::string target;
    std::string when;
    std::vector<std::string> engines;
    std::uint64_t bytes = 0;
    std::uint64_t entries = 0;  // files and folders in its logs
    bool finished = false;
};

// Walks the scan folder once, not its subfolders, and sums up what lies directly in it. Errors
// never leave this function: a folder that is gone or cannot be read gives the facts collected up
// to then.
SavedScanFacts FactsOf(const SavedScanEntry& e) {
    SavedScanFacts facts;
    facts.target = !e.imagePath.empty()
                       ? e.imagePath
                       : fmt::format("disk {} sectors {}-{}", e.diskNumber, e.startSector, e.startSector + e.sectorCount);
    facts.finished = SavedScanRegistry::IsFinishedScan(e.scanFolder);
    std::error_code ec;
    std::int64_t newest = 0;
    // The error_code forms keep the iterator from throwing; an error while opening or stepping
    // ends the loop with partial totals.
    for (fs::directory_iterator it(e.scanFolder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        // lstat does not follow links, so a symbolic link in the folder adds neither its target's
        // size nor its date.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // st_blocks counts units of 512 bytes really allocated, so a sparse log counts for what it
        // occupies, not for its length: 8 blocks are 4096 bytes.
        facts.bytes += static_cast<std::uint64_t>(st.st_blocks) * 512;
        newest = std::max<std::int64_t>(newest, st.st_mtime);
        const std::string name = it->path().filename().string();
        // No prefix here begins another, so a file name counts for one engine at most.
        for (const auto& [prefix, engine] : {std::pair{"Fast_", "quick"}, std::pair{"Pro_Fat_", "fat-rebuilt"},
                                             std::pair{"Pro_Ntfs_", "ntfs-rebuilt"}, std::pair{"File_Type_", "carved"}}) {
            // Only record files hold entries: not a log's folder lists, names or sweep state.
            if (!name.starts_with(prefix) || name.find("_Relation") != std::string::npos ||
                name.find("_DirInfo") != std::string::npos || name.ends_with("_Sweep")) {
                continue;
            }
            // Whole records only: the division drops a last record that is cut short.
            facts.entries += static_cast<std::uint64_t>(st.st_size) / kScanLogRecordBytes;
            // An engine may have several record files; it is named once, while the entries of all
            // of them add up.
            if (std::find(facts.engines.begin(), facts.engines.end(), engine) == facts.engines.end()) {
                facts.engines.emplace_back(engine);
            }
        }
    }
    if (newest != 0) facts.when = FileTimeText(FileTimeFromUnix(newest, 0));
    return facts;
}

}  // namespace

// Lists or forgets saved scans. The numbers are positions in the registry's list counted from 1,
// not stored ids, so after a forget they may name other scans and must be listed again.
int RunScans(const ScansOptions& options) {
    ScanSession session(ScanSession::DefaultScanLogDirectory());
    SavedScanRegistry& registry = session.Registry();
    // A copy of the list, so that deleting in the loop below cannot shift the positions or disturb
    // the iteration.
    const std::vector<SavedScanEntry> entries = registry.Entries();
    if (options.forget) {
        // The test for less than 1 comes before the cast to an unsigned type. With --all the
        // number is not looked at, and an empty list is no error.
        if (!options.all && (options.number < 1 || static_cast<std::size_t>(options.number) > entries.size())) {
            fmt::print(stderr, "sectorlark-cli: there is no saved scan {}; 'sectorlark-cli scans' lists them\n",
                       options.number);
            return kExitUsage;
        }
        int forgotten = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The user's number 3 is index 2, hence i + 1.
            if (!options.all && i + 1 != static_cast<std::size_t>(options.number)) continue;
            registry.DeleteSavedScan(entries[i].scanFolder);
            ++forgotten;
        }
        fmt::print("forgot {} saved scan{}\n", forgotten, forgotten == 1 ? "" : "s");
        return kExitDone;
    }
    if (options.json) {
        // Made an array explicitly, so that no saved scans print as [] and not as null.
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const SavedScanFacts f = FactsOf(entries[i]);
            list.push_back({{"number", i + 1},         {"target", f.target},   {"saved", f.when},
                            {"engines", f.engines},    {"entriesFound", f.entries},
                            {"bytesOnDisk", f.bytes},  {"finished", f.finished}, {"folder", entries[i].scanFolder}});
        }
        // Paths on Linux may hold bytes that are not UTF-8, on which dump would throw by default;
        // replace puts a substitution character there instead.
        std::cout << list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return kExitDone;
    }
    if (entries.empty()) {
        fmt::print("no saved full scans in {}\n", TerminalText(registry.ScanLogDirectory()));
        return kExitDone;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Uses the same i + 1 numbering as the JSON list and as forget.
        const SavedScanFacts f = FactsOf(entries[i]);
        std::string engines;
        for (const auto& e : f.engines) engines += (engines.empty() ? "" : ",") + e;
        fmt::print("{:>3}  {}  saved {}  {}  {} files and folders found  {} on disk{}\n", i + 1,
                   TerminalText(f.target), f.when.empty() ? "-" : f.when, engines.empty() ? "-" : engines, f.entries,
                   SizeText(static_cast<std::int64_t>(f.bytes)), f.finished ? "" : "  (not finished: --resume goes on)");
    }
    fmt::print("kept in {}; 'sectorlark-cli scans forget N' (or --all) removes them\n",
               TerminalText(registry.ScanLogDirectory()));
    return kExitDone;
}

}  // namespace sl::cli
