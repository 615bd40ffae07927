#pragma once
// Copies the chosen found files out of their targets into category folders of
// a destination folder, never over a file that is already there.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/JobView.h"
#include "core/ScanTarget.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "jobs/ScanJob.h"
#include "scanlog/ScanLogRecord.h"

namespace sl {

// rootLabel in bits 48-63, engineKind's low 16 bits in 32-47, recordNumber in 0-31:
// copies go target by target, engine by engine, in scan log order.
using SelectionKey = std::uint64_t;
SelectionKey MakeSelectionKey(const ScanLogRecord& record);
using Selection = std::map<SelectionKey, ScanLogRecord>;

// The found files a recover job copies, handed over one at a time in
// SelectionKey order, so that a million of them need not be held as full
// records.
class IRecoverSelection {
public:
    virtual ~IRecoverSelection() = default;
    virtual std::size_t Count() const = 0;
    // Calls take with each record in key order until it returns false.
    virtual void ForEach(const std::function<bool(const ScanLogRecord&)>& take) const = 0;
};

// A Selection read as one.
class MapSelection final : public IRecoverSelection {
public:
    explicit MapSelection(const Selection& selection) : selection_(selection) {}
    std::size_t Count() const override { return selection_.size(); }
    void ForEach(const std::function<bool(const ScanLogRecord&)>& take) const override {
        for (const auto& [key, record] : selection_) {
            if (!take(record)) return;
        }
    }

private:
    const Selection& selection_;
};

// Whether a found name's extension is one of extensions (jpg, JPG, .jpg and
// *.jpg alike); every name passes when none is given.
class ExtensionChoice {
public:
    explicit ExtensionChoice(const std::vector<std::string>& extensions);
    bool Keeps(const ScanLogRecord& record) const;

private:
    std::vector<std::string> wanted_;
};

// The category folder of a found name: the first list holding its extension
// as a whole item, else the first holding it as a substring (rm is audio, ts
// is video, ra is audio although *.raf is a photo); a name without an
// extension goes to "others".
std::string CategoryFolderOf(std::string_view name);

// The path itself when nothing exists there, else "base(n).ext" with the
// first n at which nothing exists. A last component longer than 255 bytes is
// cut (at a character boundary, before the extension) so it can be created.
std::string MakeUniquePath(const std::string& path);

// Whether a folder lies on a disk entry's volume, or inside its area of the disk.
bool VolumeHoldsFolder(const DiskVolumeInfo& volume, const std::string& folder);

// The first disk target (with an engine) whose volume holds folder: copying
// there could overwrite what is still to be recovered. Null when none does.
const ScanTarget* TargetHoldingFolder(const std::vector<ScanTarget*>& targets, const std::string& folder);
// The same before any scan (engine or not), for a destination that may not
// exist yet: its nearest existing folder is where it will be made. Even
// making it on a scanned volume could take clusters still to be recovered.
const ScanTarget* TargetHoldingDestination(const std::vector<ScanTarget*>& targets, const std::string& destination);

// The found files whose extension is one of extensions (jpg, JPG, .jpg and
// *.jpg alike); all of them when none is given.
Selection SelectByExtensions(const std::vector<ScanLogRecord>& found, const std::vector<std::string>& extensions);

// What became of one file the job tried to copy.
struct CopyOutcome {
    std::string destination;
    int error = 0;               // 0 when the whole file was copied
    std::uint64_t copied = 0;    // bytes at the destination
    std::uint64_t size = 0;      // bytes the file should have (0 when not known)
    bool partial = false;        // a piece of the file was kept under its name
    std::string text;            // "Success", or what happened and what was kept
};

// The text a failed copy shows: what happened in words, the error number,
// and what was kept.
std::string CopyFailureText(int error, CopyStop stop, std::uint64_t copied, std::uint64_t size);

// Choices beyond the destination; the defaults are the plain recovery.
struct RecoverOptions {
    // Where the copy journal is kept (the scan's folder): each copy is noted
    // as it starts and ends, and a later run into the same destination
    // continues where the journal stops instead of copying again. Empty: no
    // journal.
    std::string journalFolder;
    // Go on from the journal of an earlier run (else it is started anew, and
    // a second run into the same destination copies everything again, as
    // "name(1)").
    bool continueJournal = false;
    // Files land in DIR/<volume or "carved">/<found folder path>/<name>
    // instead of the category folders; the folders get the times found for
    // them.
    bool keepFolders = false;
    // Each finished file's outcome, as it finishes (under the job's lock).
    std::function<void(const CopyOutcome&)> onOutcome;
    // Whether Outcomes() keeps every outcome; a view that shows each row as
    // it comes needs none kept, and a million copies then cost nothing.
    bool keepOutcomes = true;
    // One sync of the destination's file system when the job ends, so that
    // "finished" means on the device; never one per file.
    bool syncAtEnd = true;
};

// What the copy journal of an earlier run says of one found file.
struct JournalEntry {
    std::string destination;
    bool ended = false;
    int error = 0;
};

class RecoverJob {
public:
    RecoverJob(std::vector<ScanTarget*> targets, const Selection& selection, std::string recoverFolder,
               IJobView& view, TextSource messages, RecoverOptions options = {});
    // The same for files handed over one by one; selection outlives the job.
    RecoverJob(std::vector<ScanTarget*> targets, const IRecoverSelection& selection, std::string recoverFolder,
               IJobView& view, TextSource messages, RecoverOptions options = {});
    // The journal file of a destination within a journal folder.
    static std::string JournalPath(const std::string& journalFolder, const std::string& recoverFolder);
    void Run();
    bool Cancel();
    JobControl& Control() { return control_; }

    std::uint32_t DoneCount() const { return doneCount_; }
    std::uint32_t FailedCount() const { return failedCount_; }
    std::uint32_t TotalCount() const { return totalCount_; }
    bool WasCancelled() const { return cancelledRun_; }
    // One outcome per finished file, in the order they finished (none when
    // the options keep none).
    const std::vector<CopyOutcome>& Outcomes() const { return outcomes_; }
    std::uint32_t PartialCount() const { return partialCount_; }
    // Files an earlier run into this destination had copied already.
    std::uint32_t EarlierCount() const { return earlierCount_; }

    static int CopyProgress(void* userData, int percent, int scale, int errorCode, const std::string& destination);

private:
    // One record of the selection: false stops the job (cancelled).
    bool RecoverOne(const ScanLogRecord& record, std::size_t rootDepth, const std::string& inside);
    void AddOutcome(CopyOutcome outcome);
    int OnCopyProgress(int percent, int scale, int errorCode, const std::string& destination);
    // The folder a file goes to with keepFolders, made one component at a
    // time without following a link; empty (and *error set) when it cannot be.
    std::string KeptFolderOf(const ScanTarget& target, const ScanLogRecord& record, int* error);
    // The found folder records along a path, for their times (cached).
    const ScanLogRecord* FoundFolder(IFileRecoveryParse& engine, const ScanLogRecord& file,
                                     const std::vector<std::string>& components, std::size_t depth);

    std::vector<ScanTarget*> targets_;
    std::unique_ptr<MapSelection> ownSelection_;  // a Selection given as a map
    const IRecoverSelection& selection_;
    std::string recoverFolder_;
    IJobView& view_;
    TextSource messages_;
    JobControl control_;
    std::uint32_t doneCount_ = 0;
    std::uint32_t failedCount_ = 0;
    std::uint32_t totalCount_ = 0;
    bool cancelledRun_ = false;
    std::vector<CopyOutcome> outcomes_;
    std::uint32_t partialCount_ = 0;
    std::uint32_t earlierCount_ = 0;
    RecoverOptions options_;
    File journal_;
    std::map<std::string, JournalEntry> earlierJournal_;  // by found-file identity
    // keepFolders: made folders and the found folder whose times they take.
    std::map<std::string, ScanLogRecord> keptFolderTimes_;
    std::map<std::string, std::vector<ScanLogRecord>> listedFolders_;
    std::map<std::string, std::string> madeFolders_;  // found path -> folder made for it
    // The file being recovered, for the size a partial copy is measured against.
    std::string currentDestination_;
    std::uint64_t currentSize_ = 0;
    int currentError_ = 0;  // the first error reported while copying the current entry
};

}  // namespace sl
