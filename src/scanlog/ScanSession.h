#pragma once
// What decides where one scan's engines write and what they ask about
// volumes: its saved scan registry (the scan folder of the scan under way and
// the preview folder) and its volume queries. A job makes one and hands it to
// the factory, which hands it to every engine it makes, so jobs running side
// by side in one process never share one.

#include <memory>
#include <string>

#include "core/DiskReader.h"
#include "scanlog/SavedScanRegistry.h"

namespace sl {

class ScanSession {
public:
    // "ScanLog" below the application-data folder.
    static std::string DefaultScanLogDirectory();

    explicit ScanSession(std::string scanLogDirectory = DefaultScanLogDirectory(),
                         std::shared_ptr<IVolumeQueries> volumes = nullptr);
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    SavedScanRegistry& Registry() { return registry_; }
    IVolumeQueries& Volumes() { return *volumes_; }
    // The folder of the scan under way, ending with "/".
    std::string ScanFolder() const { return registry_.GetScanFolder(); }
    // Preview files go directly into the scan log directory.
    const std::string& PreviewFolder() const { return registry_.ScanLogDirectory(); }
    // Deletes the folder of the scan under way and its saved entry, once no
    // engine has its logs open (a quick scan that is not kept).
    void ForgetScan() { registry_.DeleteSavedScan(registry_.GetScanFolder()); }
    // Threads a full scan's sweep examines on; 0 (the default) for the
    // processors available.
    void SetSweepThreads(unsigned threads) { sweepThreads_ = threads; }
    unsigned SweepThreads() const { return sweepThreads_; }

private:
    std::shared_ptr<IVolumeQueries> volumes_;
    SavedScanRegistry registry_;
    unsigned sweepThreads_ = 0;
};

}  // namespace sl
