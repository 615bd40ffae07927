/*
 * Reports what lies at the start of a target and which scan engines would serve it, without
 * scanning. The target text is resolved to an image or a disk range, whose file system class picks
 * the engine names at the end. When no file system is recognised on a whole disk or image, a
 * partition table is looked for and its partitions are classified through the same reader. Finding
 * partitions also changes the quick engine line. Failing to resolve or classify the target gives
 * kExitFailed, while failing to read a table just leaves that section out.
 */
#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "cli/Commands.h"
#include "cli/Target.h"
#include "deepscan/EngineFactory.h"
#include "disks/VolumeEnumerator.h"
#include "partitions/PartitionTable.h"
#include "platform/Errors.h"
#include "platform/Format.h"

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
    // A whole disk: its table and what each partition holds.
    PartitionTable table;
    DiskReader reader;
    // A disk target that starts past sector 0 lies inside a disk, so its first sectors are not
    // where that disk's table would be.
    const bool wholeTarget = target.isImage || target.volume.startSector == 0;
    // The order matters: the table read uses the handle and sector size that opening the reader
    // fills in, and nothing is opened when a file system was recognised.
    if (fsClass == FileSystemClass::kOther && wholeTarget &&
        (target.isImage ? OpenImageReader(target.path, &reader) : OpenDiskReader(&reader, target.volume.diskNumber)) ==
            kErrorSuccess &&
        ReadPartitionsOrFindVolumes(*reader.handle, reader.sectorSize, &table) == kErrorSuccess &&
        (table.scheme != PartitionScheme::kNone || !table.partitions.empty())) {
        fmt::print("partition table: {}{}\n", PartitionSchemeName(table.scheme),
                   table.fromBackup ? " (read from the backup header)" : "");
        for (const PartitionEntry& p : table.partitions) {
            FileSystemClass partClass = FileSystemClass::kOther;
            (void)ClassifyReader(reader, p.startSector, &partClass);
            const char* quick = EngineClassName(partClass, kScanKindQuick);
            // An entry found by its boot sector is tested first, since the table's scheme does not
            // describe it. MBR type 7 prints as "type 0x07".
            const std::string type = p.foundByBootSector                     ? std::string("by its boot sector")
                                     : table.scheme == PartitionScheme::kMbr ? fmt::format("type 0x{:02X}", p.mbrType)
                                                                             : fmt::format("type {}", p.typeGuid);
            // The printed range includes its last sector: start 2048 with 100 sectors gives
            // 2048-2147.
            fmt::print("{} {}: sectors {}-{} ({}), {}{}, file system {}, quick scan engine {}\n",
                       p.foundByBootSector ? "found volume" : "partition", p.number, p.startSector, p.startSector + p.sectorCount - 1,
                       SizeText(static_cast<std::int64_t>(p.sectorCount * reader.sectorSize)), type,
                       p.name.empty() ? "" : fmt::format(" \"{}\"", p.name), FileSystemClassName(partClass),
                       quick != nullptr ? quick : "none");
        }
        for (const std::string& note : table.notes) fmt::print("note: {}\n", note);
    }
    const bool partitioned = !table.partitions.empty();
    std::vector<DiskVolumeInfo> volumes;
    // For an image the list stays empty, so the session's volume queries are given no disk volume.
    if (!target.isImage) volumes.push_back(target.volume);
    const auto session = std::make_shared<ScanSession>(ScanSession::DefaultScanLogDirectory(),
                                                       std::make_shared<EnumeratedVolumeQueries>(volumes));
    for (int kind : {kScanKindQuick, kScanKindFull}) {
        const char* name = EngineClassName(fsClass, kind);
        std::string made;
        if (partitioned && kind == kScanKindQuick) {
            made = "CPartitionedRecovery (each partition with its own engine)";
        } else if (name == nullptr) {
            made = "none (no quick engine for this file system)";
        } else {
            // The engine is made just to learn whether the factory can supply it; null prints the
            // name as not in this build. It is dropped at the end of this pass without a scan.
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
