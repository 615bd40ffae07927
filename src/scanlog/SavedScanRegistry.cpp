#include "scanlog/SavedScanRegistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/DiskReader.h"
#include "platform/ByteView.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/FileTime.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace sl {

namespace {

constexpr std::size_t kCounterBytes = 8;
constexpr std::size_t kPathUnits = 260;
constexpr std::size_t kDiskNumberOffset = 0;
constexpr std::size_t kStartSectorOffset = 8;
constexpr std::size_t kSectorCountOffset = 16;
constexpr std::size_t kProgressOffset = 24;
constexpr std::size_t kFreeBytesOffset = 64;
constexpr std::size_t kImageTimeOffset = 72;
constexpr std::size_t kImagePathOffset = 80;
constexpr std::size_t kScanFolderOffset = 600;
static_assert(kScanFolderOffset + 2 * kPathUnits == kSavedScanEntryBytes);

// A path in its 260-unit field, NUL-terminated; false when it does not fit.
bool PathFits(const std::string& path) { return Utf8ToUtf16(path).size() < kPathUnits; }

void StorePath(std::span<unsigned char> out, std::size_t offset, const std::string& path) {
    const std::u16string units = Utf8ToUtf16(path);
    for (std::size_t i = 0; i < units.size() && i + 1 < kPathUnits; ++i) StoreLe(out, offset + 2 * i, units[i], 2);
}

std::string LoadPath(const ByteView& in, std::size_t offset) {
    std::size_t units = 0;
    while (units < kPathUnits && in.U16(offset + 2 * units) != 0) ++units;
    return Utf16LeBytesToUtf8(in.data() + offset, units);
}

void EncodeEntry(const SavedScanEntry& entry, unsigned char* out1120) {
    const std::span<unsigned char> out(out1120, kSavedScanEntryBytes);
    std::fill(out.begin(), out.end(), 0);
    StoreLe(out, kDiskNumberOffset, static_cast<std::uint32_t>(entry.diskNumber), 4);
    StoreLe(out, kStartSectorOffset, entry.startSector, 8);
    StoreLe(out, kSectorCountOffset, entry.sectorCount, 8);
    for (std::size_t i = 0; i < entry.progress.size(); ++i) StoreLe(out, kProgressOffset + 8 * i, entry.progress[i], 8);
    StoreLe(out, kFreeBytesOffset, entry.freeBytes, 8);
    StoreLe(out, kImageTimeOffset, entry.imageTime, 8);
    StorePath(out, kImagePathOffset, entry.imagePath);
    StorePath(out, kScanFolderOffset, entry.scanFolder);
}

SavedScanEntry DecodeEntry(const ByteView& in) {
    SavedScanEntry entry;
    entry.diskNumber = static_cast<std::int32_t>(in.U32(kDiskNumberOffset));
    entry.startSector = in.U64(kStartSectorOffset);
    entry.sectorCount = in.U64(kSectorCountOffset);
    for (std::size_t i = 0; i < entry.progress.size(); ++i) entry.progress[i] = in.U64(kProgressOffset + 8 * i);
    entry.freeBytes = in.U64(kFreeBytesOffset);
    entry.imageTime = in.U64(kImageTimeOffset);
    entry.imagePath = LoadPath(in, kImagePathOffset);
    entry.scanFolder = LoadPath(in, kScanFolderOffset);
    return entry;
}

// Free bytes of a volume; an unknown volume counts as 0 every time, so that
// saved scans of it still match one another.
std::uint64_t FreeBytesOf(IVolumeQueries& volumes, std::uint16_t letter) {
    std::uint64_t bytes = 0;
    return GetVolumeFreeBytes(volumes, letter, &bytes) == kErrorSuccess ? bytes : 0;
}

// The image as the registry keys it: its canonical path (the path as given
// when it cannot be resolved), so "img/a.img" typed in two folders names two
// files and one file typed two ways names one.
std::string CanonicalImagePath(const std::string& imagePath) {
    if (imagePath.empty()) return imagePath;
    char* resolved = ::realpath(imagePath.c_str(), nullptr);
    if (resolved == nullptr) return imagePath;
    std::string canonical(resolved);
    std::free(resolved);
    return canonical;
}

// Device and inode of the image in one number (never 0), kept in the
// entry's free-bytes field, which images do not use: another file moved to
// the same path is another image, whatever its time says.
std::uint64_t ImageIdentityOf(const std::string& imagePath) {
    struct stat st {};
    if (::stat(imagePath.c_str(), &st) != 0) return 0;
    const std::uint64_t identity =
        (static_cast<std::uint64_t>(st.st_dev) * 0x9E3779B97F4A7C15ULL) ^ static_cast<std::uint64_t>(st.st_ino);
    return identity == 0 ? 1 : identity;
}

// The entries and counter in "config"; nothing when it is missing or short.
// Reading needs no lock: "config" is only ever replaced whole, by a rename.
void ReadConfig(const std::string& config, std::vector<SavedScanEntry>* entries, std::uint64_t* counter) {
    entries->clear();
    *counter = 0;

    File file;
    if (OpenReadOnly(config, &file) != kErrorSuccess) return;
    std::uint64_t size = 0;
    if (file.Size(&size) != kErrorSuccess || size < kCounterBytes) return;
    unsigned char head[kCounterBytes];
    std::size_t got = 0;
    if (file.ReadAt(0, head, sizeof head, &got) != kErrorSuccess || got != sizeof head) return;
    *counter = ByteView(head, sizeof head).U64(0);
    unsigned char bytes[kSavedScanEntryBytes];
    for (std::uint64_t offset = kCounterBytes; offset + kSavedScanEntryBytes <= size; offset += kSavedScanEntryBytes) {
        if (file.ReadAt(offset, bytes, sizeof bytes, &got) != kErrorSuccess || got != sizeof bytes) break;
        entries->push_back(DecodeEntry(ByteView(bytes, sizeof bytes)));
    }
}

// Writes entries and counter to "config" through "config.tmp", so that
// "config" is always one whole version.
int WriteConfig(const std::string& config, const std::vector<SavedScanEntry>& entries, std::uint64_t counter) {
    const std::string replacement = config + ".tmp";
    (void)::unlink(replacement.c_str());
    File file;
    int error = CreateNewFile(replacement, &file);
    if (error != kErrorSuccess) return error;
    std::vector<unsigned char> bytes(kCounterBytes + entries.size() * kSavedScanEntryBytes);
    StoreLe(bytes, 0, counter, 8);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EncodeEntry(entries[i], bytes.data() + kCounterBytes + i * kSavedScanEntryBytes);
    }
    std::size_t written = 0;
    error = file.Write(bytes.data(), bytes.size(), &written);
    if (error == kErrorSuccess) error = file.Sync();
    file.Close();
    if (error == kErrorSuccess && ::rename(replacement.c_str(), config.c_str()) != 0) error = LastError();
    // "config" stays as it was whenever the new one is not complete.
    if (error != kErrorSuccess) (void)::unlink(replacement.c_str());
    return error;
}

std::uint64_t ImageTimeOf(const std::string& imagePath) {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    if (FileModificationTime(imagePath, &seconds, &nanoseconds) != kErrorSuccess) return 0;
    return FileTimeFromUnix(seconds, nanoseconds);
}

}  // namespace

SavedScanRegistry::SavedScanRegistry(std::string scanLogDirectory, IVolumeQueries& volumes)
    : directory_(std::move(scanLogDirectory)), volumes_(volumes) {
    Load();
}

void SavedScanRegistry::Load() {
    resumeMatched_ = false;
    matchedFolder_.clear();
    const std::string config = ConfigPath();
    const std::string replacement = config + ".tmp";
    if (!PathExists(config) && PathExists(replacement)) {
        // A rewrite that stopped after its new file was complete; under the
        // lock, so that it is not one being written right now.
        const File lock = LockRegistry();
        if (!PathExists(config) && PathExists(replacement)) (void)::rename(replacement.c_str(), config.c_str());
    }
    ReadConfig(config, &entries_, &folderCounter_);
}

File SavedScanRegistry::LockRegistry() const {
    (void)MakeDirectories(directory_);
    File file(::open(JoinPath(directory_, "config.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.IsOpen()) {
        while (::flock(file.Descriptor(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    return file;
}

int SavedScanRegistry::Update(const std::function<bool(std::vector<SavedScanEntry>&)>& change) {
    int error = MakeDirectories(directory_);
    if (error != kErrorSuccess) return error;
    // Other sessions (here or in another process) save too: what they wrote
    // since this one loaded is read again under the lock and kept.
    std::vector<SavedScanEntry> entries;
    std::uint64_t counter = 0;
    const bool exists = PathExists(ConfigPath());
    ReadConfig(ConfigPath(), &entries, &counter);
    // Nothing saved and nothing to save: no lock file either (a quick scan
    // leaves nothing behind).
    if (!exists && !change(entries)) {
        entries_ = std::move(entries);
        return kErrorSuccess;
    }
    const File lock = LockRegistry();
    ReadConfig(ConfigPath(), &entries, &counter);
    const bool changed = change(entries);
    if (changed) error = WriteConfig(ConfigPath(), entries, std::max(counter, folderCounter_));
    entries_ = std::move(entries);
    return error;
}

std::string SavedScanRegistry::ConfigPath() const { return JoinPath(directory_, "config"); }

std::string SavedScanRegistry::ScanFolder(std::uint64_t number) const {
    return JoinPath(directory_, std::to_string(number)) + "/";
}

std::string SavedScanRegistry::GetScanFolder() const {
    return resumeMatched_ ? matchedFolder_ : ScanFolder(folderCounter_);
}

namespace {

// An exclusive flock on a path, or a closed File when another holds it.
File LockPath(const std::string& path, bool wait) {
    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.IsOpen() && ::flock(file.Descriptor(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) file.Close();
    return file;
}

}  // namespace

void SavedScanRegistry::BeginNewScan() {
    claimedFolder_.Close();
    resumeMatched_ = false;
    matchedFolder_.clear();
    // Sessions on one directory take numbers one at a time; a folder another
    // session holds is skipped, anything else at the number is left over.
    (void)MakeDirectories(directory_);
    const File directoryLock = LockPath(directory_, true);
    // A folder with a saved scan in it is never a leftover, even when this
    // session loaded the registry before another saved it.
    std::vector<SavedScanEntry> saved;
    std::uint64_t counter = 0;
    ReadConfig(ConfigPath(), &saved, &counter);
    folderCounter_ = std::max(folderCounter_, counter);
    auto isSaved = [&](const std::string& folder) {
        return std::any_of(saved.begin(), saved.end(),
                           [&](const SavedScanEntry& e) { return AsciiCaseEqual(e.scanFolder, folder); });
    };
    for (std::uint64_t tries = 0; tries < 4096; ++tries) {
        ++folderCounter_;
        std::string folder = GetScanFolder();
        if (isSaved(folder)) continue;
        folder.pop_back();
        if (IsDirectory(folder)) {
            File held = LockPath(folder, false);
            if (!held.IsOpen()) continue;
            // Its last holder may have saved its scan and let go since the
            // registry was read above: read it again before calling the
            // folder a leftover, or that saved scan would be deleted.
            ReadConfig(ConfigPath(), &saved, &counter);
            if (isSaved(GetScanFolder())) continue;
            held.Close();
        }
        DeleteSavedScan(GetScanFolder());
        if (MakeDirectories(folder) == kErrorSuccess) {
            claimedFolder_ = LockPath(folder, false);
            claimedPath_ = folder;
        }
        return;
    }
}

bool SavedScanRegistry::FolderInUse(const std::string& folderPath) const {
    std::string path = folderPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (claimedFolder_.IsOpen() && claimedPath_ == path) return false;
    if (!IsDirectory(path)) return false;
    return !LockPath(path, false).IsOpen();
}

void SavedScanRegistry::LowerFolderCounter() {
    if (folderCounter_ > 0) --folderCounter_;
}

void SavedScanRegistry::Matched(const SavedScanEntry& found, SavedScanEntry* entry) {
    resumeMatched_ = true;
    matchedFolder_ = found.scanFolder;
    // Held while this session may continue it, so no other run takes it.
    std::string path = found.scanFolder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (claimedPath_ != path || !claimedFolder_.IsOpen()) {
        claimedFolder_ = LockPath(path, false);
        claimedPath_ = path;
    }
    if (entry != nullptr) *entry = found;
}

void SavedScanRegistry::NotMatched() {
    resumeMatched_ = false;
    matchedFolder_.clear();
}

bool SavedScanRegistry::FindSavedDiskScan(std::uint16_t letter, std::int32_t diskNumber, std::uint64_t startSector,
                                          std::uint64_t sectorCount, SavedScanEntry* entry) {
    const std::uint64_t freeBytes = FreeBytesOf(volumes_, letter);
    for (const SavedScanEntry& saved : entries_) {
        if (saved.diskNumber != diskNumber || saved.startSector != startSector || saved.sectorCount != sectorCount) {
            continue;
        }
        if (FolderInUse(saved.scanFolder)) continue;  // another run is writing it
        if (saved.freeBytes == freeBytes) {
            Matched(saved, entry);
            return true;
        }
        // The volume has changed since: its saved logs no longer describe it.
        const std::string stale = saved.scanFolder;
        DeleteSavedScan(stale);
        break;
    }
    NotMatched();
    return false;
}

bool SavedScanRegistry::FindSavedImageScan(const std::string& givenPath, SavedScanEntry* entry) {
    const std::string imagePath = CanonicalImagePath(givenPath);
    const std::uint64_t imageTime = ImageTimeOf(imagePath);
    const std::uint64_t identity = ImageIdentityOf(imagePath);
    for (const SavedScanEntry& saved : entries_) {
        if (saved.imagePath != imagePath) continue;
        if (FolderInUse(saved.scanFolder)) continue;  // another run is writing it
        if (saved.imageTime == imageTime && (saved.freeBytes == 0 || saved.freeBytes == identity)) {
            Matched(saved, entry);
            return true;
        }
        const std::string stale = saved.scanFolder;
        DeleteSavedScan(stale);
        break;
    }
    NotMatched();
    return false;
}

void SavedScanRegistry::SaveScan(std::uint16_t letter, std::int32_t diskNumber, std::uint64_t startSector,
                                 std::uint64_t sectorCount, const std::array<std::uint64_t, 5>& progress,
                                 const std::string& scanFolder, const std::string& imagePath) {
    (void)SaveScanEntry(letter, diskNumber, startSector, sectorCount, progress, scanFolder, imagePath);
}

int SavedScanRegistry::SaveScanEntry(std::uint16_t letter, std::int32_t diskNumber, std::uint64_t startSector,
                                     std::uint64_t sectorCount, const std::array<std::uint64_t, 5>& progress,
                                     const std::string& scanFolder, const std::string& givenPath) {
    const std::string imagePath = CanonicalImagePath(givenPath);
    // A cut path would name another file or folder.
    if (!PathFits(scanFolder) || !PathFits(imagePath)) return kErrorFilenameTooLong;
    SavedScanEntry added;
    added.diskNumber = diskNumber;
    added.startSector = startSector;
    added.sectorCount = sectorCount;
    added.progress = progress;
    added.scanFolder = scanFolder;
    if (!imagePath.empty()) {
        added.imagePath = imagePath;
        added.imageTime = ImageTimeOf(imagePath);
        added.freeBytes = ImageIdentityOf(imagePath);
    } else {
        added.freeBytes = FreeBytesOf(volumes_, letter);
    }
    return Update([&](std::vector<SavedScanEntry>& entries) {
        // The scan's own entry (its target in its folder) moves on; entries
        // other sessions saved meanwhile stay.
        for (SavedScanEntry& saved : entries) {
            const bool sameTarget = imagePath.empty() ? saved.imagePath.empty() && saved.diskNumber == diskNumber &&
                                                            saved.startSector == startSector &&
                                                            saved.sectorCount == sectorCount
                                                      : saved.imagePath == imagePath;
            if (sameTarget && AsciiCaseEqual(saved.scanFolder, scanFolder)) {
                saved.progress = progress;
                return true;
            }
        }
        entries.push_back(added);
        return true;
    });
}

bool SavedScanRegistry::IsOwnScanFolder(const std::string& folderPath) const {
    std::string path = folderPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string prefix = directory_ + "/";
    if (directory_.empty() || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::string_view name = std::string_view(path).substr(prefix.size());
    return name.find_first_not_of("0123456789") == std::string_view::npos;
}

void SavedScanRegistry::DeleteSavedScan(const std::string& folderPath) {
    (void)Update([&](std::vector<SavedScanEntry>& entries) {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (AsciiCaseEqual(it->scanFolder, folderPath)) {
                entries.erase(it);
                return true;
            }
        }
        return false;
    });
    // Only numbered folders of our own scan log directory are ever deleted:
    // a damaged registry must not steer a deletion anywhere else.
    if (!IsOwnScanFolder(folderPath)) return;
    std::string path = folderPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (!IsDirectory(path)) return;
    // Never a folder another session is scanning into.
    if (FolderInUse(path)) return;
    (void)RemoveTree(path);
}

int SavedScanRegistry::Save() {
    return Update([](std::vector<SavedScanEntry>&) { return true; });
}

namespace {
constexpr const char* kFinishedMark = "Finished";
}  // namespace

bool SavedScanRegistry::IsFinishedScan(const std::string& scanFolder) {
    return !scanFolder.empty() && PathExists(JoinPath(scanFolder, kFinishedMark));
}

void SavedScanRegistry::MarkFinished(const std::string& scanFolder, bool finished) {
    if (scanFolder.empty() || !IsDirectory(scanFolder)) return;
    const std::string mark = JoinPath(scanFolder, kFinishedMark);
    if (!finished) {
        (void)::unlink(mark.c_str());
        return;
    }
    File file;
    if (!PathExists(mark)) (void)CreateNewFile(mark, &file);
}

int SavedScanRegistry::FindFileContaining(const std::string& text, const std::string& folder,
                                          std::string* name) const {
    name->clear();
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return LastError();
    // The first match in name order, as an NTFS folder lists them: a log's
    // record file comes before its "_Relation" and "_DirInfo" files, whatever
    // order this file system's listing has.
    bool found = false;
    while (const dirent* item = ::readdir(listing)) {
        const std::string_view entry(item->d_name);
        if (entry.empty() || entry.front() == '.') continue;
        if (entry.find(text) != std::string_view::npos && (!found || entry < std::string_view(*name))) {
            name->assign(entry);
            found = true;
        }
    }
    ::closedir(listing);
    return found ? kErrorSuccess : kErrorFileNotFound;
}

}  // namespace sl
