/*
 * Answers both engine interfaces with fixed results around a single EngineTarget. The disk opens
 * are where work happens: they pass their arguments to the target, which gets a reader and loads
 * the boot bytes. The remaining methods return 0 without touching the target, so they need no
 * earlier open and may be called in any order.
 */
#pragma once
// Ext volumes have no quick engine yet: this one opens the target and finds
// nothing, so that a quick scan of an Ext volume ends cleanly.

#include "core/EngineTarget.h"
#include "core/IFileRecoveryParse.h"
#include "core/ISharedOpen.h"

namespace sl {

class CFastExtRecovery final : public IFileRecoveryParse, public ISharedOpen {
public:
    int OpenImage(const std::string&, std::uint16_t) override { return 0; }
    int OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                 std::uint16_t rootLabel) override {
        return target_.OpenDisk(diskNumber, startSector, sectorCount, rootLabel);
    }
    int OpenOn(const DiskReader& shared, const TargetPlace& place) override {
        // An image place gets the same plain 0 as OpenImage. A disk place copies the shared reader
        // into target_, and an error from reading the boot bytes reaches the caller.
        return place.isImage ? 0 : target_.OpenOn(shared, place);
    }
    int SetProgressCallbacks(ScanProgressCallback, CopyProgressCallback, void*, int) override { return 0; }
    // Output parameters of this and the following calls are left unwritten, so a count, string or
    // vector keeps what the caller put in it.
    int Scan(const char*) override { return 0; }
    int ListChildren(const ScanLogRecord*, int, std::vector<ScanLogRecord>&) override { return 0; }
    int CountFiles(const ScanLogRecord*, int, std::uint32_t*) override { return 0; }
    std::uint64_t GetRecordCount() override { return 0; }
    int GetFullPath(const ScanLogRecord&, std::string*) override { return 0; }
    int Recover(const ScanLogRecord*, const std::string&, int) override { return 0; }
    int NextUnallocatedExtent(std::uint64_t*, std::uint64_t*) override { return 0; }
    int SetSearchCallback(SearchProgressCallback, void*) override { return 0; }
    int Search(const std::string&, std::vector<ScanLogRecord>&) override { return 0; }
    int SearchInto(const std::string&, IFoundFileSink&) override { return 0; }
    int BuildAllocationMap() override { return 0; }
    int ReadFileData(const ScanLogRecord&, std::string*, unsigned char*, std::uint32_t*, ReadProgressCallback,
                     void*) override {
        return 0;
    }

private:
    EngineTarget target_;
};

}  // namespace sl
