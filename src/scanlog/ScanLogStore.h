#pragma once
// The on-disk store of what one engine found: a record file of 346-byte
// records, a "_Relation" text file (which records lie in which folder) and a
// "_DirInfo" file of folder names, all in the current scan folder. Only the
// folder lists (4 bytes a record) and folder names stay in memory.

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/IFileRecoveryParse.h"
#include "core/IFoundFileSink.h"
#include "platform/File.h"
#include "platform/FileTime.h"
#include "scanlog/ScanLogRecord.h"

namespace sl {

class ScanSession;

// Level (parent steps up to the root) in the high half, folder id in the low half.
using FolderKey = std::uint64_t;
inline constexpr FolderKey MakeFolderKey(std::uint32_t level, std::uint32_t id) {
    return (static_cast<std::uint64_t>(level) << 32) | id;
}
inline constexpr std::uint32_t FolderKeyLevel(FolderKey key) { return static_cast<std::uint32_t>(key >> 32); }
inline constexpr std::uint32_t FolderKeyId(FolderKey key) { return static_cast<std::uint32_t>(key); }

inline constexpr std::size_t kDirInfoEntryBytes = 268;

struct DirInfoEntry {
    std::uint32_t folderId = 0;
    std::uint32_t recordNumber = 0;
    std::array<char, kNameBytes> name{};  // NUL-terminated
};

// Log names: prefix "Fast", "Pro_Fat", "Pro_Ntfs" or "File_Type", then
// "_<number>_" and year, month, day, hour unpadded and the minute in two
// columns padded with a space: Fast_2048_20193514 7.
std::string FormatLogName(const std::string& prefix, std::int64_t number, const CalendarTime& time);

// Listing order: files before folders, then by name with ASCII letters
// folded; equal records keep their order (callers sort stably).
bool RecordOrder(const ScanLogRecord& a, const ScanLogRecord& b);
// Stable sort by RecordOrder that moves each record once (the lists can hold
// millions of records; only an index array is allocated).
void SortByRecordOrder(std::vector<ScanLogRecord>& list);
// A file whose first sector no longer looks like a photo of its extension:
// hidden from listings and searches.
bool IsOverwrittenPhoto(const ScanLogRecord& record);

class ScanLogStore {
public:
    static constexpr std::uint32_t kBufferRecords = 200;

    ScanLogStore();
    ~ScanLogStore();
    ScanLogStore(const ScanLogStore&) = delete;
    ScanLogStore& operator=(const ScanLogStore&) = delete;

    // Opens (creating when missing) the three files of logName in the scan
    // folder of the session's scan under way, reading back an existing log's
    // folder lists and names.
    int Open(const ScanSession& session, const std::string& logName);
    // The same in a given folder (ending with "/").
    int OpenInFolder(const std::string& folder, const std::string& logName);

    // Appends a record: sets record.recordNumber to the new count and buffers
    // its bytes; every 200 records reach the file. Returns the number.
    std::uint32_t AddRecord(ScanLogRecord& record);
    // Puts a record into a folder's list; with a name (folder records) also
    // keeps the folder's name entry.
    void AddChild(FolderKey key, std::uint32_t recordNumber, std::uint32_t entryId, const char* name);
    int Flush();
    void Close();
    // Back to the first count records, as when a stopped sweep's engine
    // continues from what it had before it finished its tree: later records
    // leave the file, their folder list entries and names go; with
    // dropFolderLists every folder list goes (an engine that files all its
    // records when it finishes). Fails when the log holds fewer records.
    int DropRecordsAfter(std::uint32_t count, bool dropFolderLists);

    std::uint32_t RecordCount() const { return recordCount_; }
    const std::string& RecordFilePath() const { return recordFilePath_; }
    bool IsOpen() const { return recordFile_.IsOpen(); }

    // Reads record n (1-based) from the record file.
    int ReadRecord(std::uint32_t recordNumber, ScanLogRecord* record);

    // Queries. ListChildren and CountFiles expect a Flush before them (the
    // engines do it); Search flushes itself.
    int ListChildren(FolderKey key, std::vector<ScanLogRecord>& list);
    int CountFiles(FolderKey key, std::uint32_t* count);
    int GetFullPath(const ScanLogRecord& record, std::string* path);
    // 1 when the log was read, 0 when the record file could not be opened, or
    // the search callback's non-zero answer.
    int Search(const std::string& filter, std::vector<ScanLogRecord>& list);
    // The same records handed to sink one by one, then put in record order.
    int SearchInto(const std::string& filter, IFoundFileSink& sink);
    void SetSearchCallback(SearchProgressCallback callback, void* userData);

    const std::map<FolderKey, std::vector<std::uint32_t>>& FolderChildren() const { return folderChildren_; }
    const std::vector<DirInfoEntry>& FolderNames() const { return folderNames_; }

private:
    // Calls take with the bytes of every record the filter asks for, in file order.
    int ForEachWanted(const std::string& filter, const std::function<void(const unsigned char*)>& take);
    int WritePending();
    int WriteRelationFile();
    int WriteDirInfoFile();
    void ParseRelation(std::string_view text);
    const std::vector<std::uint32_t>* FindList(FolderKey key) const;
    void InvalidatePathIndex();
    void BuildPathIndex();
    bool ParentFolderId(std::uint32_t recordNumber, std::uint32_t* id);
    bool FindFolderRecord(std::uint32_t id, ScanLogRecord* record);

    std::uint32_t pendingBytes_ = 0;
    std::uint32_t recordCount_ = 0;
    std::uint64_t totalBytes_ = 0;
    std::vector<unsigned char> buffer_;
    File recordFile_;
    File relationFile_;
    File dirInfoFile_;
    SearchProgressCallback searchCallback_ = nullptr;
    void* searchUserData_ = nullptr;
    std::string recordFilePath_;
    std::string relationFilePath_;
    std::string dirInfoFilePath_;
    std::map<FolderKey, std::vector<std::uint32_t>> folderChildren_;
    std::vector<DirInfoEntry> folderNames_;
    std::string categoryExtensions_;
    // First write error of a buffered block since the last Flush.
    int deferredWriteError_ = 0;

    // Path lookups, built on first GetFullPath and dropped when the lists
    // change: record number to the id of the first folder (in key order) whose
    // list holds it; folder id to its first name entry; folder id to its first
    // folder record in the record file (filled as far as the file was read).
    bool pathIndexValid_ = false;
    std::vector<std::uint32_t> parentIndex_;
    std::vector<bool> parentKnown_;
    std::unordered_map<std::uint32_t, std::uint32_t> folderNameIndex_;
    std::unordered_map<std::uint32_t, std::uint32_t> folderRecordIndex_;
    std::uint64_t folderRecordsScanned_ = 0;
};

}  // namespace sl
