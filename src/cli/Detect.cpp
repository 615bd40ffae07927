#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "cli/Commands.h"
#include "cli/Target.h"
#include "deepscan/EngineFactory.h"
#include "disks/VolumeEnumerator.h"
#include "platform/Errors.h"

namespace sl::cli {

int RunDetect(const std::string& text) {
    ResolvedTarget target;
    std::string message;
    if (ResolveTarget(text, &target, &message) != kErrorSuccess) {
        fmt::print(stderr, "sectorlark-cli: {}\n", message);
        return kExitFailed;
    }
    FileSystemClass fsClass = FileSystemClass::kOther;
    const int error = target.isImage ? DetectImageFileSystem(target.path, &fsClass)
                                     : DetectDiskFileSystem(target.volume.diskNumber, target.volume.startSector,
                                                            &fsClass);
    if (error == kErrorInvalidParameter || error == kErrorReadFault) {
        fmt::print(stderr, "sectorlark-cli: '{}' is too short to scan: a target must hold at least {} bytes\n",
                   text, kDetectionBytes);
        return kExitFailed;
    }
    if (error != kErrorSuccess) {
        fmt::print(stderr, "sectorlark-cli: {}\n", OpenFailureText(target.path, error));
        return kExitFailed;
    }

    fmt::print("target: {}\n", text);
    fmt::print("file system: {}\n", FileSystemClassName(fsClass));
    std::vector<DiskVolumeInfo> volumes;
    if (!target.isImage) volumes.push_back(target.volume);
    const auto session = std::make_shared<ScanSession>(ScanSession::DefaultScanLogDirectory(),
                                                       std::make_shared<EnumeratedVolumeQueries>(volumes));
    for (int kind : {kScanKindQuick, kScanKindFull}) {
        const char* name = EngineClassName(fsClass, kind);
        std::string made;
        if (name == nullptr) {
            made = "none (no quick engine for this file system)";
        } else {
            auto engine = target.isImage
                              ? CreateImageEngine(target.path, kFirstImageNumber, kind, session)
                              : CreateDiskEngine(target.volume.diskNumber, target.volume.startSector,
                                                 target.volume.sectorCount, target.volume.letter, kind, session);
            made = engine ? std::string(name) : fmt::format("{} (not in this build yet)", name);
        }
        fmt::print("{} scan engine: {}\n", kind == kScanKindQuick ? "quick" : "full", made);
    }
    return kExitDone;
}

}  // namespace sl::cli
