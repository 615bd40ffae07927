// scan and recover: the scan job, then the search job, then (recover) the
// recover job, all on the library's jobs with the terminal as their view.

#include "cli/ScanCommand.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/SignalWatcher.h"
#include "cli/Target.h"
#include "cli/TerminalView.h"
#include "deepscan/EngineFactory.h"
#include "i18n/LanguageManager.h"
#include "jobs/FileTypeCatalogue.h"
#include "jobs/RecoverJob.h"
#include "jobs/ScanJob.h"
#include "jobs/SearchJob.h"
#include "jobs/SearchedSelection.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/FileTime.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"
#include "scanlog/ScanSession.h"

namespace sl::cli {

namespace {

std::string Message(const std::string& key) {
    return LanguageManager::Text(LanguageManager::Instance().Section("Messages"), key);
}

// A confirmed cancel, as the cancel button gives after its question.
void CancelJob(JobControl& job) {
    // The callback that calls this runs while the job is working, so the flag is written under the
    // job's own lock.
    std::lock_guard<std::mutex> guard(job.lock);
    job.cancelled = true;
}

// What the search step hands back. The found list counts only when status is kExitDone. A Ctrl-C
// during the search sets interrupted but leaves cancelled false, since the scan itself had ended.
// The shared session outlives the local ScanJob, so the caller can still forget the scan or find
// its folder.
struct ScanOutcome {
    int status = kExitDone;
    bool cancelled = false;    // the scan was cancelled (a full scan is saved)
    bool interrupted = false;  // Ctrl-C came during the scan or the search
    std::vector<ScanLogRecord> found;
    std::shared_ptr<ScanSession> session;  // where the scan wrote
};

// The command's one target, as the scan job takes it.
bool MakeTarget(const ScanOptions& options, ScanTarget* target) {
    ResolvedTarget resolved;
    std::string message;
    if (ResolveTarget(options.target, &resolved, &message) != kErrorSuccess) {
        fmt::print(stderr, "sectorlark-cli: {}\n", message);
        return false;
    }
    NoteRescueMap(resolved);
    FillScanTarget(resolved, target);
    return true;
}

// The search puts what it finds into sink, or into the outcome's list without one.
ScanOutcome ScanAndSearch(const ScanOptions& options, ScanTarget& target, Interrupts& interrupts,
                          IFoundFileSink* sink = nullptr) {
    ScanOutcome outcome;
    std::string filter, error;
    // Built before the scan starts, so that a wrong type name ends the command at once with the
    // usage status and not after a long read of the disk.
    if (!BuildCategoryFilter(options.types, &filter, &error)) {
        fmt::print(stderr, "sectorlark-cli: {}\n", error);
        outcome.status = kExitUsage;
        return outcome;
    }
    // The view needs the answer callback and the job needs the view, so the callback captures this
    // pointer by reference and it is filled in once the job exists. Until then it is null, which
    // the callback checks.
    const ScanJob* scanning = nullptr;
    auto answer = [&](const std::string& key) -> int {
        if (key == "MSG1206") {
            // For the saved-scan question 1 continues and 0 starts again. The options decide
            // first, with --resume ahead of --fresh, then a finished scan is reused, and then a
            // person at the terminal is asked.
            if (options.resume) return 1;
            if (options.fresh) return 0;
            if (scanning != nullptr && scanning->SavedScanFinished()) {
                // Its results stand as they are: nothing is swept again.
                fmt::print(stderr, "Using the finished full scan saved for this target (give --fresh to scan it "
                                   "again).\n");
                return 1;
            }
            // Without a terminal there is nobody to ask, and reading could wait on a pipe or
            // swallow its data, so a new scan is chosen. At the prompt an empty line or end of
            // input also means no.
            if (::isatty(STDIN_FILENO) == 1) {
                fmt::print(stderr, "A saved deep scan of this target exists. Continue it? [y/N] ");
                std::string line;
                std::getline(std::cin, line);
                return !line.empty() && (line[0] == 'y' || line[0] == 'Y') ? 1 : 0;
            }
            return 0;
        }
        return 1;  // Ctrl-C confirms the cancel questions
    };
    TerminalView view(answer);
    const int kind = options.quick ? kScanKindQuick : kScanKindFull;
    ScanJob scan({&target}, kind, view, Message);
    // Zero means that no number was asked for, and the job keeps its own setting.
    if (options.threads != 0) scan.SetThreads(options.threads);
    scanning = &scan;
    outcome.session = scan.SharedSession();
    // The callback refers to the local job, so it is set just before Run() and taken off right
    // after. A later Ctrl-C then cannot cancel a scan that has ended.
    interrupts.Watch([&] { CancelJob(scan.Control()); });
    scan.Run();
    interrupts.Unwatch();
    view.EndLine();
    outcome.cancelled = scan.Control().cancelled;
    // These two close codes end the command before the search. A cancelled scan does not: it goes
    // on to the search, so that what it found so far can be listed.
    if (view.CloseCode() == kCloseFailed) {
        fmt::print(stderr, "sectorlark-cli: {}\n", Message("MSG0504"));
        outcome.status = kExitFailed;
        return outcome;
    }
    if (view.CloseCode() == kCloseUnreadable) {
        fmt::print(stderr, "sectorlark-cli: {} Give --full for that.\n", Message("MSG0506"));
        outcome.status = kExitFailed;
        return outcome;
    }

    TerminalView searchView(answer);
    // With a sink the found files go there and outcome.found stays empty; RunRecover uses this to
    // avoid holding a list. The job is built through a pointer because the two cases take
    // different constructors.
    std::unique_ptr<SearchJob> search =
        sink != nullptr ? std::make_unique<SearchJob>(std::vector<ScanTarget*>{&target}, filter, searchView, Message, *sink)
                        : std::make_unique<SearchJob>(std::vector<ScanTarget*>{&target}, filter, searchView, Message,
                                                      outcome.found);
    interrupts.Watch([&] { CancelJob(search->Control()); });
    search->Run();
    interrupts.Unwatch();
    searchView.EndLine();
    // The same watcher served both jobs, so this is true for a Ctrl-C in either one.
    outcome.interrupted = interrupts.Seen();
    return outcome;
}

void PrintSummary(const std::vector<ScanLogRecord>& found) {
    // Category, then extension, then a pair of file count and total bytes. Extensions are
    // lowercased first, so A.JPG of 100 bytes and b.jpg of 50 share one slot holding 2 and 150.
    // The maps also give the printed lines their sorted order.
    std::map<std::string, std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>> byCategory;
    for (const auto& r : found) {
        const std::string ext = AsciiLowerCopy(ExtensionOf(r.Name()));
        auto& slot = byCategory[CategoryFolderOf(r.Name())][ext.empty() ? "(none)" : ext];
        ++slot.first;
        slot.second += r.size;
    }
    fmt::print("found {} files\n", found.size());
    for (const auto& [category, types] : byCategory) {
        std::uint64_t count = 0, bytes = 0;
        for (const auto& [ext, slot] : types) {
            count += slot.first;
            bytes += slot.second;
        }
        fmt::print("{}: {} files, {}\n", category, count, SizeText(static_cast<std::int64_t>(bytes)));
        for (const auto& [ext, slot] : types) {
            fmt::print("  {}: {} ({})\n", TerminalText(ext), slot.first, SizeText(static_cast<std::int64_t>(slot.second)));
        }
    }
}

// Prints one JSON object per line, not an array, so a reader can take the files one at a time.
// Folder paths come from the target's engine, so it must still be held here; without one the
// folder is empty. A zero time is printed as an empty string.
void PrintJson(ScanTarget& target, const std::vector<ScanLogRecord>& found) {
    for (const auto& r : found) {
        std::string folder;
        if (target.engine) (void)target.engine->GetFullPath(r, &folder);
        // The scan logs keep "\\" between folders; this platform's paths use "/".
        std::replace(folder.begin(), folder.end(), '\\', '/');
        nlohmann::json line = {
            {"name", std::string(r.Name())},
            {"folder", folder},
            {"size", r.size},
            {"category", CategoryFolderOf(r.Name())},
            {"type", AsciiLowerCopy(ExtensionOf(r.Name()))},
            {"engine", EngineKindName(r.engineKind)},
            {"headerValid", r.headerValid != 0},
            {"modified", r.writeTime ? FileTimeText(r.writeTime) : ""},
            {"created", r.creationTime ? FileTimeText(r.creationTime) : ""},
            {"locationSector", r.locationSector},
        };
        std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    }
}

// Quick scans leave nothing behind; full scans stay saved so they can continue.
void ForgetQuickScan(const ScanOptions& options, const ScanOutcome& outcome) {
    // The session is null when the outcome was returned before a scan job was made, as with a
    // wrong type name.
    if (options.quick && outcome.session) outcome.session->ForgetScan();
}

}  // namespace

int RunScan(const ScanOptions& options) {
    ScanTarget target;
    if (!MakeTarget(options, &target)) return kExitFailed;
    Interrupts interrupts(Interrupts::kSecondStopsAtOnce);
    ScanOutcome outcome = ScanAndSearch(options, target, interrupts);
    // A cancelled or interrupted scan still has status kExitDone, so its partial results are
    // printed before the exit status reports the interruption.
    if (outcome.status == kExitDone) {
        if (options.json) {
            PrintJson(target, outcome.found);
        } else {
            PrintSummary(outcome.found);
            if (outcome.cancelled && !options.quick) {
                fmt::print(stderr, "The scan was cancelled and saved: run it again with --resume to continue.\n");
            }
        }
    }
    // Released after PrintJson, which asks it for paths, and before the quick scan's saved data is
    // forgotten.
    target.engine.reset();
    ForgetQuickScan(options, outcome);
    if (outcome.status != kExitDone) return outcome.status;
    return outcome.interrupted ? kExitCancelled : kExitDone;
}

int RunRecover(const ScanOptions& options) {
    const std::string destination = options.destination;
    ScanTarget target;
    if (!MakeTarget(options, &target)) return kExitFailed;
    // Checked before anything is written.
    if (!options.force && TargetHoldingDestination({&target}, destination) != nullptr) {
        fmt::print(stderr,
                   "sectorlark-cli: '{}' lies on the volume being recovered; writing there could overwrite the "
                   "files still to be recovered. Choose a folder on another drive, or give --force.\n",
                   destination);
        return kExitFailed;
    }
    // A destination, or a folder on the way to it, that is a file.
    for (std::string at = destination; !at.empty() && at != "/" && at != "."; at = ParentFolderOf(at)) {
        // Making the folders would fail on such a file only later and less clearly. With /mnt/a
        // being a file, /mnt/a/b/c is walked upward until /mnt/a is found and named in the
        // message.
        if (PathExists(at) && !IsDirectory(at)) {
            fmt::print(stderr, "sectorlark-cli: cannot copy into '{}': '{}' is a file, not a folder\n",
                       TerminalText(destination), TerminalText(at));
            return kExitFailed;
        }
    }
    // The folders this run makes, deepest first: removed again when no copy starts.
    std::vector<std::string> made;
    for (std::string at = destination; !at.empty() && at != "/" && at != "." && !PathExists(at);
         at = ParentFolderOf(at)) {
        // With only /mnt present, /mnt/x/y is recorded as /mnt/x/y, then /mnt/x. Removal in this
        // order empties a parent before its turn comes. The list must be taken before
        // MakeDirectories, after which the folders all exist.
        made.push_back(at);
    }
    auto removeEmptyFolders = [&] {
        // rmdir refuses a folder that is not empty, so anything put there in the meantime stays,
        // and the refusal is ignored.
        for (const std::string& folder : made) (void)::rmdir(folder.c_str());
    };
    int error = MakeDirectories(destination);
    // A folder that existed already may be read-only. Finding that out here saves a whole scan
    // whose files could not be copied.
    if (error == kErrorSuccess && ::access(destination.c_str(), W_OK) != 0) error = LastError();
    if (error != kErrorSuccess) {
        fmt::print(stderr, "sectorlark-cli: cannot write to '{}': {}\n", TerminalText(destination), ErrorText(error));
        removeEmptyFolders();
        return kExitFailed;
    }
    // The result is ignored because ScanAndSearch builds the filter from the same types and
    // returns the usage status on an error, before the selection is used for a copy.
    std::string filter, filterError;
    (void)BuildCategoryFilter(options.types, &filter, &filterError);
    // The search counts what it finds; the copy reads the files again from
    // the scan log one by one, so no list of them is held.
    SearchedSelection selection({&target}, filter, options.extensions);
    Interrupts interrupts(Interrupts::kSecondStopsAtOnce);
    ScanOutcome outcome = ScanAndSearch(options, target, interrupts, &selection.Counter());
    if (outcome.status != kExitDone) {
        ForgetQuickScan(options, outcome);
        removeEmptyFolders();
        return outcome.status;
    }
    // Unlike RunScan, an interrupted run stops here, because copying from an incomplete result was
    // not asked for. The --resume hint is given when a full scan itself was cut short, not when
    // Ctrl-C came in the search after it.
    if (outcome.interrupted) {
        fmt::print(stderr, "The scan was cancelled; nothing was copied.{}\n",
                   options.quick || !outcome.cancelled ? ""
                                                       : " Run it again with --resume to continue the saved scan.");
        target.engine.reset();
        ForgetQuickScan(options, outcome);
        removeEmptyFolders();
        return kExitCancelled;
    }
    std::vector<ScanTarget*> targets{&target};
    TerminalView view([](const std::string&) { return 1; });
    RecoverOptions recoverOptions;
    // A full scan stays saved: its folder keeps the copy journal, so that
    // --resume goes on with the copy where a run stopped.
    if (!options.quick && outcome.session) recoverOptions.journalFolder = outcome.session->ScanFolder();
    recoverOptions.continueJournal = options.resume;
    recoverOptions.keepFolders = options.keepFolders;
    recoverOptions.syncAtEnd = !options.noSync;
    // Each outcome is printed as its file finishes instead of being kept.
    recoverOptions.keepOutcomes = false;
    if (options.json) {
        recoverOptions.onOutcome = [](const CopyOutcome& o) {
            // The error decides first: 0 is "copied", and the partial flag is looked at only for a
            // file that had an error.
            const nlohmann::json line = {
                {"destination", o.destination},
                {"status", o.error == 0 ? "copied" : o.partial ? "partial" : "failed"},
                {"error", o.error},
                {"bytes", o.copied},
                {"size", o.size},
                {"message", o.text},
            };
            std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        };
    }
    // The job reads its files through the selection and the target, so both must last until Run()
    // has returned; the engine is released further down.
    RecoverJob recover(targets, selection, destination, view, Message, recoverOptions);
    interrupts.Watch([&] { CancelJob(recover.Control()); });
    recover.Run();
    interrupts.Unwatch();
    view.EndLine();
    // The done count includes failures: 10 done with 2 failed gives 8 copied.
    const std::uint32_t copied = recover.DoneCount() - recover.FailedCount();
    if (options.json) {
        // Follows the per-file lines as the last JSON line, and can be told from them by its
        // "recovered" key.
        const nlohmann::json summary = {{"recovered", copied},          {"total", recover.TotalCount()},
                                        {"failed", recover.FailedCount()}, {"partial", recover.PartialCount()},
                                        {"folder", destination},          {"cancelled", recover.WasCancelled()},
                                        {"earlier", recover.EarlierCount()}};
        std::cout << summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    } else {
        for (const auto& [path, status] : view.Failures()) fmt::print("failed: {}: {}\n", TerminalText(path), status);
        // Goes inside the brackets after the failed count, as in "(3 failed, 1 of them kept in
        // part; 5 copied by an earlier run)". Parts that are zero are left out.
        std::string partial =
            recover.PartialCount() > 0 ? fmt::format(", {} of them kept in part", recover.PartialCount()) : "";
        if (recover.EarlierCount() > 0) partial += fmt::format("; {} copied by an earlier run", recover.EarlierCount());
        fmt::print("recovered {} of {} files into {} ({} failed{})\n", copied, recover.TotalCount(),
                   TerminalText(destination), recover.FailedCount(), partial);
    }
    target.engine.reset();
    ForgetQuickScan(options, outcome);
    // A cancel takes precedence over failed files in the exit status. Otherwise a single failed
    // file makes the command fail, even if the rest were copied.
    if (recover.WasCancelled()) return kExitCancelled;
    return recover.FailedCount() == 0 ? kExitDone : kExitFailed;
}

}  // namespace sl::cli
