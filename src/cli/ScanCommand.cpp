// scan and recover: the scan job, then the search job, then (recover) the
// recover job, all on the library's jobs with the terminal as their view.

#include "cli/ScanCommand.h"

#include <fmt/format.h>
#include <unistd.h>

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
    std::lock_guard<std::mutex> guard(job.lock);
    job.cancelled = true;
}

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

ScanOutcome ScanAndSearch(const ScanOptions& options, ScanTarget& target, Interrupts& interrupts) {
    ScanOutcome outcome;
    std::string filter, error;
    if (!BuildCategoryFilter(options.types, &filter, &error)) {
        fmt::print(stderr, "sectorlark-cli: {}\n", error);
        outcome.status = kExitUsage;
        return outcome;
    }
    auto answer = [&](const std::string& key) -> int {
        if (key == "MSG1206") {
            if (options.resume) return 1;
            if (options.fresh) return 0;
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
    outcome.session = scan.SharedSession();
    interrupts.Watch([&] { CancelJob(scan.Control()); });
    scan.Run();
    interrupts.Unwatch();
    view.EndLine();
    outcome.cancelled = scan.Control().cancelled;
    if (view.CloseCode() == kCloseFailed) {
        fmt::print(stderr, "sectorlark-cli: {}\n", Message("MSG0504"));
        outcome.status = kExitFailed;
        return outcome;
    }

    TerminalView searchView(answer);
    SearchJob search({&target}, filter, searchView, Message, outcome.found);
    interrupts.Watch([&] { CancelJob(search.Control()); });
    search.Run();
    interrupts.Unwatch();
    searchView.EndLine();
    outcome.interrupted = interrupts.Seen();
    return outcome;
}

void PrintSummary(const std::vector<ScanLogRecord>& found) {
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
            fmt::print("  {}: {} ({})\n", ext, slot.first, SizeText(static_cast<std::int64_t>(slot.second)));
        }
    }
}

void PrintJson(ScanTarget& target, const std::vector<ScanLogRecord>& found) {
    for (const auto& r : found) {
        std::string folder;
        if (target.engine) (void)target.engine->GetFullPath(r, &folder);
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
    if (options.quick && outcome.session) outcome.session->ForgetScan();
}

}  // namespace

int RunScan(const ScanOptions& options) {
    ScanTarget target;
    if (!MakeTarget(options, &target)) return kExitFailed;
    Interrupts interrupts(Interrupts::kSecondStopsAtOnce);
    ScanOutcome outcome = ScanAndSearch(options, target, interrupts);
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
    int error = MakeDirectories(destination);
    if (error == kErrorSuccess && ::access(destination.c_str(), W_OK) != 0) error = LastError();
    if (error != kErrorSuccess) {
        fmt::print(stderr, "sectorlark-cli: cannot write to '{}': {}\n", destination, ErrorText(error));
        return kExitFailed;
    }
    Interrupts interrupts(Interrupts::kSecondStopsAtOnce);
    ScanOutcome outcome = ScanAndSearch(options, target, interrupts);
    if (outcome.status != kExitDone) {
        ForgetQuickScan(options, outcome);
        return outcome.status;
    }
    if (outcome.interrupted) {
        fmt::print(stderr, "The scan was cancelled; nothing was copied.{}\n",
                   options.quick || !outcome.cancelled ? ""
                                                       : " Run it again with --resume to continue the saved scan.");
        target.engine.reset();
        ForgetQuickScan(options, outcome);
        return kExitCancelled;
    }
    std::vector<ScanTarget*> targets{&target};
    const Selection selection = SelectByExtensions(outcome.found, options.extensions);
    TerminalView view([](const std::string&) { return 1; });
    RecoverJob recover(targets, selection, destination, view, Message);
    interrupts.Watch([&] { CancelJob(recover.Control()); });
    recover.Run();
    interrupts.Unwatch();
    view.EndLine();
    for (const auto& [path, status] : view.Failures()) fmt::print("failed: {}: {}\n", path, status);
    fmt::print("recovered {} of {} files into {} ({} failed)\n", recover.DoneCount() - recover.FailedCount(),
               recover.TotalCount(), destination, recover.FailedCount());
    target.engine.reset();
    ForgetQuickScan(options, outcome);
    if (recover.WasCancelled()) return kExitCancelled;
    return recover.FailedCount() == 0 ? kExitDone : kExitFailed;
}

}  // namespace sl::cli
