/*
 * Sets up a scan's registry on volume queries made first, because volumes_ is declared before
 * registry_, which takes *volumes_.
 */
#include "scanlog/ScanSession.h"

#include "platform/Paths.h"

namespace sl {

std::string ScanSession::DefaultScanLogDirectory() { return JoinPath(ApplicationDataFolder(), "ScanLog"); }

ScanSession::ScanSession(std::string scanLogDirectory, std::shared_ptr<IVolumeQueries> volumes)
    : volumes_(volumes ? std::move(volumes) : NoVolumeQueries()), registry_(std::move(scanLogDirectory), *volumes_) {}

}  // namespace sl
