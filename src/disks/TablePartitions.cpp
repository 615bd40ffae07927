/*
 * Builds disk-list entries straight from a parsed partition table and reads the start of each
 * partition to learn its file system. TableEntries takes sector positions from the table, turns
 * them into bytes with its sector size, asks FileSystemNameAt for a name, then adds the free areas
 * and sorts the lot by start sector.
 */
#include "disks/TablePartitions.h"

#include <algorithm>

#include "core/FatLayout.h"
#include "core/FileSystemDetection.h"
#include "platform/ByteView.h"
#include "platform/Errors.h"

namespace sl {

std::string FileSystemNameAt(ByteSource& source, std::uint64_t byteOffset) {
    std::vector<unsigned char> start(kDetectionBytes, 0);
    std::size_t got = 0;
    // A short read counts as unknown, so a partition with fewer than kDetectionBytes left before
    // the end of the source gets no name.
    if (source.ReadAt(byteOffset, start.data(), start.size(), &got) != kErrorSuccess || got < start.size()) return {};
    const ByteView bytes(start.data(), start.size());
    switch (ClassifyFileSystem(bytes)) {
        case FileSystemClass::kNtfs: return "NTFS";
        case FileSystemClass::kFat: return bytes.Matches(fat::kFat32TypeOffset, "FAT32   ") ? "FAT32" : "FAT";
        case FileSystemClass::kExfat: return "exFAT";
        case FileSystemClass::kExt: return "Ext";
        case FileSystemClass::kOther: return {};
    }
    return {};
}

std::vector<DiskVolumeInfo> TableEntries(ByteSource& source, const PartitionTable& table, int diskNumber,
                                         std::uint64_t minFreeSectors) {
    std::vector<DiskVolumeInfo> entries;
    const std::uint64_t ss = table.sectorSize;
    for (const PartitionEntry& p : table.partitions) {
        DiskVolumeInfo e;
        e.diskNumber = diskNumber;
        e.partitionNumber = p.number;
        e.startSector = p.startSector;
        e.sectorCount = p.sectorCount;
        e.totalBytes = p.sectorCount * ss;
        // No mounted file system is asked for its free space here, so the partition counts as
        // full.
        e.usedBytes = e.totalBytes;
        e.fileSystemName = FileSystemNameAt(source, p.startSector * ss);
        e.volumeLabel = p.name;
        // The disk list's own codes where the file system is known, the
        // table's type byte where not; GPT partitions of unknown kind are 0xEE's.
        e.partitionType = p.mbrType != 0 ? p.mbrType : 0xEE;
        // A detected file system overrides the table's code: NTFS in a GPT partition turns 0xEE
        // into 7, while exFAT and Ext keep the code set above.
        if (e.fileSystemName == "NTFS") e.partitionType = 7;
        if (e.fileSystemName == "FAT32") e.partitionType = 0x0B;
        if (e.fileSystemName == "FAT") e.partitionType = 6;
        entries.push_back(std::move(e));
    }
    // The + 1 turns "longer than minFreeSectors" into a least length: for 16065 the request is for
    // 16066 sectors.
    for (const auto& [start, count] : UnpartitionedAreas(table, minFreeSectors + 1)) {
        DiskVolumeInfo area;
        area.diskNumber = diskNumber;
        area.startSector = start;
        area.sectorCount = count;
        area.totalBytes = area.freeBytes = count * ss;
        entries.push_back(area);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DiskVolumeInfo& a, const DiskVolumeInfo& b) { return a.startSector < b.startSector; });
    return entries;
}

}  // namespace sl
