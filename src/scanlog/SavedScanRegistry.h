#pragma once
// Numbered scan folders under the application-data folder's "ScanLog", and the
// list of saved deep scans ("config", rewritten through "config.tmp") through
// which a later deep scan of the same, unchanged target continues.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/File.h"

namespace sl {

inline constexpr std::size_t kSavedScanEntryBytes = 1120;

struct SavedScanEntry {
    std::int32_t diskNumber = 0;
    std::uint64_t startSector = 0;
    std::uint64_t sectorCount = 0;
    // Where the deep scan stands: the current extent's position and length,
    // the offset reached in it, the progress base and the files found.
    std::array<std::uint64_t, 5> progress{};
    std::uint64_t freeBytes = 0;
    std::uint64_t imageTime = 0;   // FILETIME of the image file's last write
    std::string imagePath;         // empty for a partition
    std::string scanFolder;        // ends with "/"
};

class IVolumeQueries;

// Each scan session has its own registry, loaded from the scan log directory
// it names; free space of disk targets comes from the session's volume queries.
class SavedScanRegistry {
public:
    SavedScanRegistry(std::string scanLogDirectory, IVolumeQueries& volumes);

    // Reloads from the scan log directory.
    void Load();

    const std::string& ScanLogDirectory() const { return directory_; }
    // The matched saved scan's folder, else scan folder number folderCounter.
    std::string GetScanFolder() const;
    // Takes the next folder number no other session is scanning into (in this
    // process or another) and holds it until the next BeginNewScan; what an
    // ended run left in that folder is deleted.
    void BeginNewScan();
    // Gives back the number the last BeginNewScan took (a deep scan whose
    // first phase failed saves nothing).
    void LowerFolderCounter();
    bool FindSavedDiskScan(std::uint16_t letter, std::int32_t diskNumber, std::uint64_t startSector,
                           std::uint64_t sectorCount, SavedScanEntry* entry);
    bool FindSavedImageScan(const std::string& imagePath, SavedScanEntry* entry);
    void SaveScan(std::uint16_t letter, std::int32_t diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                  const std::array<std::uint64_t, 5>& progress, const std::string& scanFolder,
                  const std::string& imagePath);
    void DeleteSavedScan(const std::string& folderPath);
    int Save();
    int FindFileContaining(const std::string& text, const std::string& folder, std::string* name) const;
    // SaveScan with its result: 0, the error of the rewrite, or 206 when a
    // path does not fit its 260-character field (nothing is then added).
    int SaveScanEntry(std::uint16_t letter, std::int32_t diskNumber, std::uint64_t startSector,
                      std::uint64_t sectorCount, const std::array<std::uint64_t, 5>& progress,
                      const std::string& scanFolder, const std::string& imagePath);
    // Scan folder number n: the directory, "/", n and "/".
    std::string ScanFolder(std::uint64_t number) const;
    std::string ConfigPath() const;

    // A full scan that ran to its end marks its folder so: continuing it
    // sweeps nothing, and its results can be offered as they are.
    static bool IsFinishedScan(const std::string& scanFolder);
    static void MarkFinished(const std::string& scanFolder, bool finished);

    std::uint64_t FolderCounter() const { return folderCounter_; }
    bool ResumeMatched() const { return resumeMatched_; }
    const std::vector<SavedScanEntry>& Entries() const { return entries_; }

private:
    // An exclusive flock of "config.lock": one read-modify-write of "config"
    // at a time across sessions and processes.
    File LockRegistry() const;
    // Reads "config" again under the lock, applies change (true when it
    // changed something) and writes the result back in one rename.
    int Update(const std::function<bool(std::vector<SavedScanEntry>&)>& change);
    void Matched(const SavedScanEntry& found, SavedScanEntry* entry);
    void NotMatched();
    bool IsOwnScanFolder(const std::string& folderPath) const;
    // Whether another session (here or in another process) holds the folder.
    bool FolderInUse(const std::string& folderPath) const;
    std::vector<SavedScanEntry> entries_;
    std::string directory_;
    IVolumeQueries& volumes_;
    std::uint64_t folderCounter_ = 0;
    bool resumeMatched_ = false;
    std::string matchedFolder_;
    File claimedFolder_;  // flock'ed while this session scans into it
    std::string claimedPath_;
};

}  // namespace sl
