// disks and image: the disk list, and copying a volume or disk into an image file.

#include <fmt/format.h>

#include <atomic>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/SignalWatcher.h"
#include "cli/Target.h"
#include "cli/TerminalView.h"
#include "core/IFileRecoveryParse.h"
#include "disks/ImageCopy.h"
#include "disks/VolumeEnumerator.h"
#include "jobs/RecoverJob.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace sl::cli {

int RunDisks(bool json) {
    VolumeEnumerator enumerator;
    if (!enumerator.RefreshVolumes()) {
        fmt::print(stderr, "sectorlark-cli: the block devices cannot be listed\n");
        return kExitFailed;
    }
    std::vector<DiskVolumeInfo> entries;
    enumerator.CopyVolumes(&entries);
    for (const auto& e : entries) {
        const char* kind = e.IsVolume() ? "volume" : (e.startSector == 0 && e.partitionNumber < 0 ? "disk" : "free");
        if (json) {
            nlohmann::json line = {{"number", e.letter},         {"kind", kind},
                                   {"disk", e.diskNumber},       {"partition", e.partitionNumber},
                                   {"device", e.volumePath},     {"fileSystem", e.fileSystemName},
                                   {"label", e.volumeLabel},     {"startSector", e.startSector},
                                   {"sectorCount", e.sectorCount}, {"totalBytes", e.totalBytes},
                                   {"freeBytes", e.freeBytes},   {"mountPoint", e.mountPoint}};
            std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        } else {
            fmt::print("{:>3}  disk {}  {:<6} {:<14} {:<8} {:>10}  {}{}\n", e.letter, e.diskNumber, kind,
                       e.volumePath.empty() ? "-" : e.volumePath, e.fileSystemName.empty() ? "-" : e.fileSystemName,
                       SizeText(static_cast<std::int64_t>(e.totalBytes)), e.volumeLabel,
                       e.mountPoint.empty() ? "" : " (mounted on " + e.mountPoint + ")");
        }
    }
    if (entries.empty() && !json) fmt::print("no disks found (reading raw disks may need sudo)\n");
    return kExitDone;
}

int RunImage(const std::string& sourceText, const std::string& output) {
    ResolvedTarget source;
    std::string message;
    if (ResolveTarget(sourceText, &source, &message) != kErrorSuccess) {
        fmt::print(stderr, "sectorlark-cli: {}\n", message);
        return kExitFailed;
    }
    const std::string folder = output.find('/') == std::string::npos ? "." : output.substr(0, output.rfind('/') + 1);
    if (!source.isImage && VolumeHoldsFolder(source.volume, folder)) {
        fmt::print(stderr, "sectorlark-cli: '{}' lies on the volume being copied; write the image to another drive\n",
                   output);
        return kExitFailed;
    }
    std::atomic<bool> cancelled{false};
    TerminalView view([](const std::string&) { return 1; });
    ImageCopyJob job;
    job.progressCallback = [&](int percent, std::uint64_t done, std::uint64_t total, int remaining) {
        if (cancelled) return CancelCode;
        view.SetText("sectors", fmt::format("sectors {} / {}", done, total));
        view.SetText("time", remaining < 0 ? "remaining: unknown" : "remaining: " + DurationText(remaining));
        view.SetProgress(percent);
        return 0;
    };
    SignalWatcher watcher([&] { cancelled = true; });
    int result = 0;
    if (source.isImage) {
        DiskReader reader;
        result = OpenImageReader(source.path, &reader);
        if (result == kErrorSuccess) result = CopyReaderToImage(job, reader, 0, 0, output);
    } else {
        result = CopyDiskToImage(job, source.volume.diskNumber, source.volume.startSector, source.volume.sectorCount,
                                 output);
    }
    view.EndLine();
    if (result == CancelCode) {
        fmt::print(stderr, "cancelled; '{}' holds what was copied so far\n", output);
        return kExitCancelled;
    }
    if (result != kErrorSuccess) {
        fmt::print(stderr, "sectorlark-cli: the image could not be made: {}\n", ErrorText(result));
        return kExitFailed;
    }
    fmt::print("wrote {}\n", output);
    return kExitDone;
}

}  // namespace sl::cli
