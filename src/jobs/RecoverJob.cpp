/*
 * Copies the selected found records to a destination folder, each through the engine of its scan
 * target, and counts and describes what came of every copy. Run prepares the journal and hands
 * each record to RecoverOne, which picks a free path, brackets the copy with a start and an end
 * line in the journal and calls the engine. The engine reports back through CopyProgress during
 * that call, and there the outcome is recorded and a cancel is answered. Counts, outcomes and the
 * current copy's fields are shared under control_.lock. Folder times and the final sync must wait
 * until the last copy, because copying into a folder changes its times.
 */
#include "jobs/RecoverJob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "core/DiskReader.h"
#include "platform/BlockDevices.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/FileTime.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"

namespace sl {

// Label in the top 16 bits, engine kind in the next 16, record number in the low 32: label 3, kind
// 2, number 5 give 0x0003000200000005. The cast to 16 bits keeps a negative kind from spreading
// ones over the label. The parts stay apart only while the label fits 16 bits and the number 32.
SelectionKey MakeSelectionKey(const ScanLogRecord& record) {
    return (static_cast<std::uint64_t>(record.rootLabel) << 48) |
           (static_cast<std::uint64_t>(static_cast<std::uint16_t>(record.engineKind)) << 32) | record.recordNumber;
}

// Tries three answers in turn: a name without a dot is "other", then the category of the whole
// name, then a search for the extension inside each category's list.
std::string CategoryFolderOf(std::string_view name) {
    if (name.find('.') == std::string_view::npos) return CategoryFolderName(FileCategory::kOther);
    const std::string extension = AsciiLowerCopy(ExtensionOf(name).substr(0, 259));
    // A whole item first: .ra is Real Audio, although "ra" is also inside *.raf.
    if (const FileCategory whole = CategoryOfName(name); whole != FileCategory::kOther) {
        return CategoryFolderName(whole);
    }
    // This search also hits inside a longer list entry, so more than one category can match; the
    // order given here decides which folder wins.
    for (FileCategory c : {FileCategory::kPhoto, FileCategory::kAudio, FileCategory::kVideo, FileCategory::kDocument,
                           FileCategory::kArchive}) {
        if (CategoryExtensions(c).find(extension) != std::string_view::npos) return CategoryFolderName(c);
    }
    return CategoryFolderName(FileCategory::kOther);
}

namespace {

// The longest a name may be on Linux file systems (NAME_MAX), in bytes. Found
// names reach 260 bytes, and "(n)" makes them longer still.
constexpr std::size_t kMaxNameBytes = 255;

// folder + name + suffix + extension with the name cut, at a character
// boundary, so that the last component fits.
std::string FitPath(const std::string& path, std::string_view suffix) {
    // Works on the last component only: "/r/a.txt" with "(1)" splits into "/r/", "a" and ".txt",
    // leaves 255 - 3 - 4 = 248 bytes for the base and gives "/r/a(1).txt".
    const auto slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = path.rfind('.');
    // The dot must lie after the first character of the name, so a dot in a folder name does not
    // count and ".profile" is all base. An ending longer than 32 bytes, dot included, is treated
    // as part of the base and may be cut like it.
    const bool hasExtension = dot != std::string::npos && dot > nameStart && path.size() - dot <= 32;
    const std::string_view base(path.data() + nameStart, (hasExtension ? dot : path.size()) - nameStart);
    const std::string_view extension = hasExtension ? std::string_view(path).substr(dot) : std::string_view();
    // The inner min keeps the unsigned subtraction from wrapping to a huge room when suffix and
    // extension alone fill the limit.
    const std::size_t room = kMaxNameBytes - std::min(kMaxNameBytes, suffix.size() + extension.size());
    return path.substr(0, nameStart) + CutUtf8(base, room) + std::string(suffix) + std::string(extension);
}

}  // namespace

// Only chooses a name and creates nothing. With "/r/a.txt" and "/r/a(1).txt" taken, the answer is
// "/r/a(2).txt".
std::string MakeUniquePath(const std::string& path) {
    const std::string fitted = FitPath(path, "");
    if (!PathExists(fitted)) return fitted;
    for (unsigned n = 1;; ++n) {
        // Built from the given path each time, not from the last candidate, so the numbers do not
        // pile up and the base is cut again as the number gains digits.
        std::string candidate = FitPath(path, "(" + std::to_string(n) + ")");
        if (!PathExists(candidate)) return candidate;
    }
}

// Tells whether writing to the folder would write onto the volume, first by device number, then by
// the sectors both occupy on one disk. A folder whose device cannot be found counts as not held.
bool VolumeHoldsFolder(const DiskVolumeInfo& v, const std::string& folder) {
    std::uint64_t folderDevice = 0;
    if (!FileSystemDeviceOf(folder, &folderDevice)) return false;
    std::uint64_t volumeDevice = 0;
    // The device node is asked first; the number stored with the volume helps when the node gives
    // none or another one. A stored 0 means no number and must not match.
    if ((BlockDeviceNumberOf(v.volumePath, &volumeDevice) && volumeDevice == folderDevice) ||
        (v.deviceNumber != 0 && v.deviceNumber == folderDevice)) {
        return true;
    }
    // A free area or a whole disk holds the folder when the folder's
    // partition overlaps it on the same disk.
    BlockDeviceInfo holder;
    // Both ranges exclude their end: a partition of 1000 sectors from 2048 ends before 3048, so a
    // free area starting at 3048 does not overlap it. An area that starts at 3000 does.
    return DescribeDeviceNumber(folderDevice, &holder) == kErrorSuccess && holder.diskNumber == v.diskNumber &&
           holder.startSector < v.startSector + v.sectorCount && v.startSector < holder.startSector + holder.sectorCount;
}

namespace {

// Answers the first match in list order. With scannedOnly a target without an engine is passed
// over. IsDiskTarget is asked before the volume pointer is used, so an image target does not reach
// that dereference.
const ScanTarget* DiskTargetHolding(const std::vector<ScanTarget*>& targets, const std::string& folder,
                                    bool scannedOnly) {
    for (const ScanTarget* target : targets) {
        if ((target->engine || !scannedOnly) && target->IsDiskTarget() && VolumeHoldsFolder(*target->volume, folder)) {
            return target;
        }
    }
    return nullptr;
}

// The folder itself, or its nearest parent that exists.
std::string ExistingFolderOf(const std::string& folder) {
    // Climbs one level at a time: for "/mnt/new/sub" with only "/mnt" present it tries "/mnt/new"
    // and then answers "/mnt". A relative path that runs out of slashes ends at ".", as an empty
    // one starts there.
    std::string path = folder.empty() ? std::string(".") : folder;
    while (!PathExists(path)) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) return ".";
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    return path;
}

}  // namespace

// Looks only at scanned targets and takes the folder as it is, so a folder that does not exist yet
// matches nothing here.
const ScanTarget* TargetHoldingFolder(const std::vector<ScanTarget*>& targets, const std::string& folder) {
    return DiskTargetHolding(targets, folder, true);
}

// Counts targets without an engine too, and judges a destination still to be made by its nearest
// existing parent, since that is the file system it will be created on.
const ScanTarget* TargetHoldingDestination(const std::vector<ScanTarget*>& targets, const std::string& destination) {
    return DiskTargetHolding(targets, ExistingFolderOf(destination), false);
}

// Brings "*.JPG", ".jpg" and "jpg" to the same "jpg", the form Keeps compares with.
ExtensionChoice::ExtensionChoice(const std::vector<std::string>& extensions) {
    for (const std::string& given : extensions) {
        std::string_view ext = given;
        if (ext.starts_with("*")) ext.remove_prefix(1);
        if (ext.starts_with(".")) ext.remove_prefix(1);
        wanted_.push_back(AsciiLowerCopy(ext));
    }
}

// An empty list means no filter. Otherwise the whole extension must match, unlike the search
// inside the lists in CategoryFolderOf.
bool ExtensionChoice::Keeps(const ScanLogRecord& record) const {
    if (wanted_.empty()) return true;
    const std::string ext = AsciiLowerCopy(ExtensionOf(record.Name()));
    return std::find(wanted_.begin(), wanted_.end(), ext) != wanted_.end();
}

// Records that share a selection key collapse into one entry, and the later one in the list stays.
Selection SelectByExtensions(const std::vector<ScanLogRecord>& found, const std::vector<std::string>& extensions) {
    const ExtensionChoice choice(extensions);
    Selection selection;
    for (const ScanLogRecord& record : found) {
        if (choice.Keeps(record)) selection[MakeSelectionKey(record)] = record;
    }
    return selection;
}

// Wraps the map in a selection the job owns, and selection_ refers to it. ownSelection_ therefore
// has to be declared before selection_, as members are initialised in declaration order. Trailing
// slashes are trimmed because Run appends its own when it tests whether a path is inside the
// folder; a lone "/" stays.
RecoverJob::RecoverJob(std::vector<ScanTarget*> targets, const Selection& selection, std::string recoverFolder,
                       IJobView& view, TextSource messages, RecoverOptions options)
    : targets_(std::move(targets)), ownSelection_(std::make_unique<MapSelection>(selection)),
      selection_(*ownSelection_), recoverFolder_(std::move(recoverFolder)), view_(view),
      messages_(std::move(messages)), options_(std::move(options)) {
    while (recoverFolder_.size() > 1 && recoverFolder_.back() == '/') recoverFolder_.pop_back();
}

// Here selection_ refers to the caller's object and ownSelection_ stays empty, so the caller must
// keep the selection alive until Run has returned.
RecoverJob::RecoverJob(std::vector<ScanTarget*> targets, const IRecoverSelection& selection, std::string recoverFolder,
                       IJobView& view, TextSource messages, RecoverOptions options)
    : targets_(std::move(targets)), selection_(selection), recoverFolder_(std::move(recoverFolder)), view_(view),
      messages_(std::move(messages)), options_(std::move(options)) {
    while (recoverFolder_.size() > 1 && recoverFolder_.back() == '/') recoverFolder_.pop_back();
}

std::string RecoverJob::JournalPath(const std::string& journalFolder, const std::string& recoverFolder) {
    // One journal per destination, named by its canonical path.
    std::string folder = recoverFolder;
    // Resolving links and relative parts lets two spellings of one folder share a journal. It
    // fails for a folder that does not exist, and then the path is hashed as given, so the name
    // can differ once the folder is there. The returned buffer comes from malloc and must be
    // freed.
    if (char* resolved = ::realpath(recoverFolder.c_str(), nullptr)) {
        folder = resolved;
        std::free(resolved);
    }
    // 64-bit FNV-1a over the bytes of the path. The result has to be the same in every run, or a
    // continued job would not find its journal.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : folder) hash = (hash ^ c) * 0x100000001b3ULL;
    return JoinPath(journalFolder, fmt::format("Copied_{:016x}", hash));
}

namespace {

// A found file as the journal names it: the same record in a later run of
// the same saved scan.
std::string JournalIdentity(const ScanLogRecord& r) {
    // ReadJournal splits lines at tabs and RecoverOne looks entries up by this exact text, so a
    // changed field or order makes the entries of existing journals unknown.
    return fmt::format("{}:{}:{}:{}:{}:{}", r.rootLabel, r.engineKind, r.recordNumber, r.locationSector, r.size,
                       r.entryId);
}

// Lines "B <identity> <destination>" when a copy starts and "E <identity>
// <error>" when it ends, tab-separated; a torn last line is ignored.
std::map<std::string, JournalEntry> ReadJournal(const std::string& path) {
    // A journal that cannot be opened gives an empty map, which makes the job copy everything. A
    // read error further on ends the text there, and the complete lines before it still count.
    std::map<std::string, JournalEntry> states;
    File file;
    if (OpenReadOnly(path, &file) != kErrorSuccess) return states;
    std::string text;
    std::vector<char> buffer(65536);
    for (std::uint64_t offset = 0;;) {
        std::size_t got = 0;
        if (file.ReadAt(offset, buffer.data(), buffer.size(), &got) != kErrorSuccess || got == 0) break;
        text.append(buffer.data(), got);
        offset += got;
    }
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
        const std::string_view line(text.data() + start, end - start);
        const auto tab1 = line.find('\t');
        // Without a first tab the second is set to "none" as well, so one test drops every line
        // with fewer than two tabs.
        const auto tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) continue;
        const std::string identity(line.substr(tab1 + 1, tab2 - tab1 - 1));
        const std::string_view rest = line.substr(tab2 + 1);
        if (line.starts_with("B\t")) {
            // A new start replaces what was known of the record, so the latest attempt decides.
            // "B" alone leaves ended false, which is how a copy cut short is recognised.
            states[identity] = {std::string(rest), false, 0};
        } else if (line.starts_with("E\t")) {
            // An end without a start has no destination to go with it and is ignored.
            const auto found = states.find(identity);
            if (found != states.end()) {
                found->second.ended = true;
                found->second.error = std::atoi(std::string(rest).c_str());
            }
        }
    }
    return states;
}

// The journal is an aid to a later run, so one that did not open or a failed write does not stop
// the copying.
void AppendJournal(File& journal, const std::string& line) {
    if (!journal.IsOpen()) return;
    std::size_t written = 0;
    (void)journal.Write(line.data(), line.size(), &written);
}

}  // namespace

namespace {

// FAT keeps local times, NTFS UTC; a recovered file gets the times found for it.
void KeepFoundTimes(const ScanLogRecord& record, const std::string& path) {
    // A write time of 0 means none was found, and the file keeps the times it got when it was
    // copied. A missing access time is replaced by the write time.
    if (record.writeTime == 0) return;
    auto toUnix = [&](std::uint64_t fileTime, std::int64_t* s, std::int64_t* ns) {
        FileTimeToUnix(fileTime, s, ns);
        const bool localTime = record.engineKind == kEngineFastFat || record.engineKind == kEngineProfessionalFat;
        if (localTime) {
            // The stored value is split into calendar fields and read again as local time of this
            // machine: 14:00 found on FAT becomes 12:00 UTC in a zone two hours ahead. The
            // fraction of a second from FileTimeToUnix is kept.
            const CalendarTime c = FileTimeToCalendar(fileTime);
            std::tm local{};
            local.tm_year = c.year - 1900;
            local.tm_mon = c.month - 1;
            local.tm_mday = c.day;
            local.tm_hour = c.hour;
            local.tm_min = c.minute;
            local.tm_sec = c.second;
            // -1 lets mktime find out whether daylight saving applied on that date. If mktime
            // fails, the plain UTC conversion made above stands.
            local.tm_isdst = -1;
            const std::time_t t = std::mktime(&local);
            if (t != static_cast<std::time_t>(-1)) *s = t;
        }
    };
    std::int64_t ws = 0, wns = 0, as = 0, ans = 0;
    toUnix(record.writeTime, &ws, &wns);
    if (record.accessTime != 0) {
        toUnix(record.accessTime, &as, &ans);
    } else {
        as = ws;
        ans = wns;
    }
    (void)SetFileTimes(path, as, ans, ws, wns);
}

}  // namespace

// Puts the reason first and then what is left on disk. A known stop is named in its own words, and
// only kNone falls back to the system's text for the error.
std::string CopyFailureText(int error, CopyStop stop, std::uint64_t copied, std::uint64_t size) {
    std::string what;
    switch (stop) {
        case CopyStop::kOverwritten:
            what = copied > 0 ? "The file's data was partly overwritten by another file"
                              : "The file's data was overwritten by another file";
            break;
        case CopyStop::kPastTargetEnd: what = "The file's data runs past the end of the scanned target"; break;
        case CopyStop::kUnreadable: what = "The device could not be read where the file's data lies"; break;
        case CopyStop::kDataLost: what = "The rest of the file's data could not be found"; break;
        case CopyStop::kNone: {
            what = ErrorText(error);
            // The sentence gets its full stop after the error number, so the one that ends the
            // system's text has to go.
            if (!what.empty() && what.back() == '.') what.pop_back();
            break;
        }
    }
    // Error 5 with kUnreadable and 4096 of 10000 bytes reads "The device could not be read where
    // the file's data lies (error 5). 4096 of 10000 bytes were copied; the partial file is kept
    // under its name." A size of 0 means it is not known and leaves out the "of".
    std::string text = fmt::format("{} (error {}).", what, error);
    if (copied > 0) {
        text += size > 0 ? fmt::format(" {} of {} bytes were copied; the partial file is kept under its name.", copied, size)
                         : fmt::format(" {} bytes were copied; the partial file is kept under its name.", copied);
    } else {
        text += " Nothing was copied and no file was left.";
    }
    return text;
}

void RecoverJob::Run() {
    doneCount_ = failedCount_ = partialCount_ = earlierCount_ = 0;
    outcomes_.clear();
    totalCount_ = static_cast<std::uint32_t>(selection_.Count());
    // Counts the separators before the last character, so "/mnt/out" has depth 2. The engine
    // receives it with every record.
    std::size_t rootDepth = 0;
    for (std::size_t i = 0; i + 1 < recoverFolder_.size(); ++i) {
        if (recoverFolder_[i] == '/' || recoverFolder_[i] == '\\') ++rootDepth;
    }
    earlierJournal_.clear();
    if (!options_.journalFolder.empty()) {
        const std::string path = JournalPath(options_.journalFolder, recoverFolder_);
        // The old entries must be read before new lines are added. Without continueJournal nothing
        // is read and O_TRUNC empties the file, so the records start afresh.
        if (options_.continueJournal) earlierJournal_ = ReadJournal(path);
        const int mode = options_.continueJournal ? O_APPEND : O_TRUNC;
        // O_NOFOLLOW refuses a link in the journal's place. When the open fails, the job runs on
        // without a journal.
        File file(::open(path.c_str(), O_WRONLY | O_CREAT | mode | O_CLOEXEC | O_NOFOLLOW, 0600));
        journal_ = std::move(file);
    }
    // The closing slash matters: without it "/r/out2/a" would pass as lying inside "/r/out".
    const std::string inside = recoverFolder_ + "/";
    selection_.ForEach([&](const ScanLogRecord& record) { return RecoverOne(record, rootDepth, inside); });
    // A cancelled run ends here, without folder times, the sync or the change of buttons. A run
    // ended because an engine refused the callbacks does not set cancelledRun_ and goes through
    // the steps below.
    if (cancelledRun_) {
        control_.finished = true;
        return;
    }
    // Last, deepest first: copying into a folder changes its times.
    for (auto it = keptFolderTimes_.rbegin(); it != keptFolderTimes_.rend(); ++it) KeepFoundTimes(it->second, it->first);
    // The copies were left to the page cache as they went; one sync here
    // makes "finished" mean on the device (a per-file sync would make many
    // small files crawl).
    if (options_.syncAtEnd) (void)SyncFileSystemOf(recoverFolder_);
    view_.SetVisible("FinishBtn", true);
    view_.SetVisible("CancelBtn", false);
    control_.finished = true;
}

// Each caller holds control_.lock, so onOutcome must not do anything that takes that lock again.
// It gets the outcome before the move empties it, and with keepOutcomes off a long job does not
// gather them in memory.
void RecoverJob::AddOutcome(CopyOutcome outcome) {
    if (options_.onOutcome) options_.onOutcome(outcome);
    if (options_.keepOutcomes) outcomes_.push_back(std::move(outcome));
}

// Answers true to go on with the next record, also after a failure of this one, and false after a
// cancel or when the engine refuses the callbacks.
bool RecoverJob::RecoverOne(const ScanLogRecord& record, std::size_t rootDepth, const std::string& inside) {
    const std::string identity = JournalIdentity(record);
    std::string reuse;  // the path an unfinished copy of the earlier run was writing
    if (const auto earlier = earlierJournal_.find(identity); earlier != earlierJournal_.end()) {
        const JournalEntry& state = earlier->second;
        // The path comes from a file on disk and may be deleted below, so it must lie in this
        // job's folder and not climb out through "/../".
        const bool ours = state.destination.starts_with(inside) && state.destination.find("/../") == std::string::npos;
        // Skipped only when the earlier copy ended without error and is still there; a file
        // removed since then is copied again.
        if (state.ended && state.error == 0 && ours && PathExists(state.destination)) {
            std::lock_guard<std::mutex> guard(control_.lock);
            CopyOutcome outcome;
            outcome.destination = state.destination;
            outcome.size = record.size;
            outcome.copied = record.size;
            outcome.text = "Copied by an earlier run";
            AddOutcome(std::move(outcome));
            ++earlierCount_;
            ++doneCount_;
            return true;
        }
        // Cut short or failed before: the piece it left is replaced.
        struct stat st {};
        // lstat does not follow links, so only a plain file is removed, not a link or a folder.
        // The old name is reused only if the removal worked; otherwise the copy gets a new path
        // like any other.
        if (ours && record.isFolder == 0 && ::lstat(state.destination.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::unlink(state.destination.c_str()) == 0) {
            reuse = state.destination;
        }
    }
    IFileRecoveryParse* engine = nullptr;
    const ScanTarget* holder = nullptr;
    for (ScanTarget* target : targets_) {
        if (target->Label() == record.rootLabel) {
            engine = target->engine.get();
            holder = target;
            break;
        }
    }
    // Such a record is only counted as failed: it gets no row, no outcome and no journal line.
    if (engine == nullptr) {
        std::lock_guard<std::mutex> guard(control_.lock);
        ++failedCount_;
        ++doneCount_;
        return true;
    }
    std::string folder = JoinPath(recoverFolder_, CategoryFolderOf(record.Name()));
    // A reused path already has its folder from the earlier run, and making one here would create
    // a numbered twin beside it.
    if (options_.keepFolders && reuse.empty()) {
        int folderError = kErrorSuccess;
        folder = KeptFolderOf(*holder, record, &folderError);
        if (folder.empty()) {
            std::lock_guard<std::mutex> guard(control_.lock);
            CopyOutcome outcome;
            outcome.destination = JoinPath(recoverFolder_, SanitizeName(record.Name()));
            outcome.error = folderError;
            outcome.size = record.size;
            outcome.text = fmt::format("Its folder could not be made: {} (error {}). Nothing was copied.",
                                       ErrorText(folderError), folderError);
            ++failedCount_;
            ++doneCount_;
            view_.AddDetailRow(outcome.destination, outcome.text, true);
            AddOutcome(std::move(outcome));
            return true;
        }
    }
    const std::string destination =
        !reuse.empty() ? MakeUniquePath(reuse) : MakeUniquePath(JoinPath(folder, SanitizeName(record.Name())));
    if (engine->SetProgressCallbacks(nullptr, &RecoverJob::CopyProgress, this, 100) != 0) return false;
    {
        std::lock_guard<std::mutex> guard(control_.lock);
        // A folder record can report many files, each with a destination of its own. The empty
        // path matches none of them, so OnCopyProgress does not take the folder's size for theirs.
        currentDestination_ = record.isFolder == 0 ? destination : std::string();
        currentSize_ = record.size;
        currentError_ = 0;
    }
    // Written before the engine touches the file: if the program dies during the copy, the next
    // run finds the path here and replaces the piece.
    AppendJournal(journal_, fmt::format("B\t{}\t{}\n", identity, destination));
    const int result = engine->Recover(&record, destination, static_cast<int>(rootDepth));
    {
        std::lock_guard<std::mutex> guard(control_.lock);
        // currentError_ holds the first error reported during Recover. A cancelled copy gets no
        // end line, so a continued run treats it as cut short and copies it again.
        const int error = result == CancelCode ? CancelCode : currentError_;
        if (result != CancelCode) AppendJournal(journal_, fmt::format("E\t{}\t{}\n", identity, error));
    }
    if (result == CancelCode) {
        cancelledRun_ = true;
        return false;
    }
    // Done after the engine has returned, as further writing would change the times again.
    if (result == 0 && record.isFolder == 0) KeepFoundTimes(record, destination);
    return true;
}

namespace {

// "A\B\" (the scan logs' form) split into its names.
std::vector<std::string> PathComponents(const std::string& stored) {
    // Splits at both separators and drops empty names, so "A\B\" and "\A\\B" both give A and B.
    std::vector<std::string> names;
    std::string name;
    for (char c : stored) {
        if (c == '\\' || c == '/') {
            if (!name.empty()) names.push_back(name);
            name.clear();
        } else {
            name.push_back(c);
        }
    }
    if (!name.empty()) names.push_back(name);
    return names;
}

// Listing a target's top level is only worth it while it is not huge (a
// carved target lists every carved file there).
constexpr std::uint64_t kFolderTimeRecordLimit = 200000;

}  // namespace

// Walks from the target's top level down through components[0] to components[depth], which must
// exist, and answers that folder's record or null if a level lacks the name. The pointer leads
// into listedFolders_, so it holds only while that list stays unchanged.
const ScanLogRecord* RecoverJob::FoundFolder(IFileRecoveryParse& engine, const ScanLogRecord& file,
                                             const std::vector<std::string>& components, std::size_t depth) {
    std::string key = std::to_string(file.rootLabel) + ":" + std::to_string(file.engineKind);
    const ScanLogRecord* parent = nullptr;
    for (std::size_t i = 0; i <= depth; ++i) {
        const std::string parentKey = key;
        // Keyed by label, engine kind and the path so far, such as "3:1/A/B". Empty lists are
        // stored too, so a level that failed or was not listed is not tried again for the next
        // file.
        auto listed = listedFolders_.find(parentKey);
        if (listed == listedFolders_.end()) {
            std::vector<ScanLogRecord> children;
            if (parent != nullptr || engine.GetRecordCount() <= kFolderTimeRecordLimit) {
                (void)engine.ListChildren(parent, static_cast<int>(i), children);
            }
            std::vector<ScanLogRecord> folders;
            for (const ScanLogRecord& child : children) {
                if (child.isFolder != 0 && child.engineKind == file.engineKind) folders.push_back(child);
            }
            listed = listedFolders_.emplace(parentKey, std::move(folders)).first;
        }
        const ScanLogRecord* next = nullptr;
        for (const ScanLogRecord& folder : listed->second) {
            // Compares names as found, so components must come unsanitized.
            if (folder.Name() == components[i]) {
                next = &folder;
                break;
            }
        }
        if (next == nullptr) return nullptr;
        parent = next;
        key += "/" + components[i];
    }
    return parent;
}

// Makes the found path again below the recover folder: a file from "Docs\Old\" on a volume
// labelled Data goes to Data/Docs/Old. Answers an empty string and sets *error when a level cannot
// be made; the levels above it stay.
std::string RecoverJob::KeptFolderOf(const ScanTarget& target, const ScanLogRecord& record, int* error) {
    std::string top;
    if (record.engineKind == kEngineFileType) {
        top = "carved";
    } else if (target.IsDiskTarget()) {
        top = !target.volume->volumeLabel.empty() ? target.volume->volumeLabel
                                                  : fmt::format("volume {}", target.volume->letter);
    } else {
        top = FileNameOf(target.imagePath);
    }
    std::vector<std::string> components;
    std::string stored;
    // Without a path the list stays empty and the file goes straight into the top folder, as
    // carved files do.
    if (record.engineKind != kEngineFileType && target.engine && target.engine->GetFullPath(record, &stored) == 0) {
        components = PathComponents(stored);
    }
    // Each found path maps to one folder made for it, "(1)" when something
    // else is already where it would go.
    std::string found = std::to_string(record.rootLabel) + ":" + top;
    std::string folder = recoverFolder_;
    for (std::size_t i = 0; i <= components.size(); ++i) {
        const std::string name = SanitizeName(i == 0 ? top : components[i - 1]);
        // The key uses the names as found, not the sanitized ones, so two folders whose names
        // become equal by sanitizing still get separate folders.
        found += "/" + (i == 0 ? top : components[i - 1]);
        if (const auto made = madeFolders_.find(found); made != madeFolders_.end()) {
            folder = made->second;
            continue;
        }
        std::string path = JoinPath(folder, name);
        int made = MakeFolderNoFollow(path);
        // A folder that was there before this job is not joined but passed by with "(1)" to
        // "(999)". Folders this job made were already answered from madeFolders_ above.
        for (unsigned n = 1; made == kErrorAlreadyExists && n < 1000; ++n) {
            path = JoinPath(folder, name + "(" + std::to_string(n) + ")");
            made = MakeFolderNoFollow(path);
        }
        if (made != kErrorSuccess) {
            *error = made;
            return {};
        }
        madeFolders_.emplace(found, path);
        folder = path;
        // Only noted here and applied at the end of Run. The top folder, i = 0, stands for the
        // target and has no found record.
        if (i > 0 && target.engine) {
            if (const ScanLogRecord* times = FoundFolder(*target.engine, record, components, i - 1)) {
                keptFolderTimes_.emplace(path, *times);
            }
        }
    }
    return folder;
}

bool RecoverJob::Cancel() { return control_.ConfirmCancel(view_, "MSG1103", messages_("MSG1103")); }

// userData is the job that RecoverOne registered with the engine, so the job must outlive the
// engine's use of the callback.
int RecoverJob::CopyProgress(void* userData, int percent, int scale, int errorCode, const std::string& destination) {
    return static_cast<RecoverJob*>(userData)->OnCopyProgress(percent, scale, errorCode, destination);
}

// Called by the engine from inside Recover, so RecoverOne must not hold control_.lock during that
// call, or this lock would block for ever.
int RecoverJob::OnCopyProgress(int percent, int scale, int errorCode, const std::string& destination) {
    std::lock_guard<std::mutex> guard(control_.lock);
    if (control_.cancelled) return CancelCode;
    // The scale shrinks the engine's percentage: 50 at scale 100 is 50, and 100 at scale 99 is 99.
    // Only a result of exactly 100 marks a file as ended, so an engine must report it once for
    // each file or the counts drift.
    const int p = percent * scale / 100;
    if (p == 100) {
        CopyOutcome outcome;
        outcome.destination = destination;
        outcome.error = errorCode;
        outcome.size = destination == currentDestination_ ? currentSize_ : 0;
        if (errorCode != 0) {
            const CopyStop stop = TakeCopyStop();
            std::uint64_t copied = 0;
            // The size on disk is taken as the amount copied. An empty or missing file leaves
            // copied at 0, and the text then says that nothing was left.
            if (GetFileSize64(destination, &copied) == kErrorSuccess && copied > 0) {
                outcome.copied = copied;
                outcome.partial = true;
                ++partialCount_;
            }
            outcome.text = CopyFailureText(errorCode, stop, outcome.copied, outcome.size);
            ++failedCount_;
        } else {
            outcome.copied = outcome.size;
            outcome.text = "Success";
        }
        ++doneCount_;
        // The counts first, so that a view printing rows shows them with the row.
        view_.SetText("recovered", FormatText(messages_("MSG1102"), doneCount_, totalCount_,
                                              doneCount_ - failedCount_, failedCount_));
        view_.AddDetailRow(destination, outcome.text, errorCode != 0);
        // Keeps the first error when one record reports several files, so a later success does not
        // hide it from the journal.
        if (currentError_ == 0) currentError_ = errorCode;
        AddOutcome(std::move(outcome));
    }
    view_.SetProgress(p);
    view_.SetText("current", destination);
    view_.SetText("percent", fmt::format("{} {}%", messages_("MSG1101"), p));
    view_.SetText("recovered", FormatText(messages_("MSG1102"), doneCount_, totalCount_, doneCount_ - failedCount_,
                                          failedCount_));
    return 0;
}

}  // namespace sl
