#pragma once
// The one interface through which scans, listings, copies and previews drive a
// recovery engine. The order of the operations is fixed.

#include <cstdint>
#include <string>
#include <vector>

#include "core/IFoundFileSink.h"
#include "core/ScanProgress.h"

namespace sl {

struct ScanLogRecord;

// What every engine that keeps a scan log answers about the records in it.
// The full scan's rebuild engines and carver are only this (and a part of its
// sweep); an engine that scans on its own is an IFileRecoveryParse.
class IFoundRecordSource {
public:
    // folder null with level 0 lists the root; null with another level is 87.
    virtual int ListChildren(const ScanLogRecord* folder, int folderLevel, std::vector<ScanLogRecord>& list) = 0;
    virtual int CountFiles(const ScanLogRecord* folder, int folderLevel, std::uint32_t* count) = 0;
    virtual std::uint64_t GetRecordCount() = 0;
    // The folder path of a record, outermost first, each name followed by "\".
    virtual int GetFullPath(const ScanLogRecord& record, std::string* path) = 0;
    virtual int Recover(const ScanLogRecord* record, const std::string& destinationPath, int rootDepth) = 0;
    virtual int SetSearchCallback(SearchProgressCallback callback, void* userData) = 0;
    virtual int Search(const std::string& filter, std::vector<ScanLogRecord>& list) = 0;
    // Search's records handed to sink as they are read, so a million results
    // never pass through a vector.
    virtual int SearchInto(const std::string& filter, IFoundFileSink& sink) = 0;
    // Previewable types go to a preview file whose path is returned in
    // *previewPath; others copy at most *byteCount bytes of the start into buffer.
    virtual int ReadFileData(const ScanLogRecord& record, std::string* previewPath, unsigned char* buffer,
                             std::uint32_t* byteCount, ReadProgressCallback progress, void* userData) = 0;
    // Writes out what the log still buffers: a saved scan must never name
    // records that are not yet in its files (a kill after the save loses them).
    virtual int FlushLog() { return 0; }
    virtual ~IFoundRecordSource() = default;
};

class IFileRecoveryParse : public IFoundRecordSource {
public:
    virtual int OpenImage(const std::string& imagePath, std::uint16_t rootLabel) = 0;
    virtual int OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                         std::uint16_t rootLabel) = 0;
    virtual int SetProgressCallbacks(ScanProgressCallback scanProgress, CopyProgressCallback copyProgress,
                                     void* userData, int progressScale) = 0;
    // existingLogName null: a new scan; else reopen that log of the scan folder.
    virtual int Scan(const char* existingLogName) = 0;
    virtual int NextUnallocatedExtent(std::uint64_t* position, std::uint64_t* length) = 0;
    virtual int BuildAllocationMap() = 0;
};

}  // namespace sl
