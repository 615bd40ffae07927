/*
 * Tells NTFS, FAT, Ext and exFAT volumes apart by their first bytes. ClassifyFileSystem tries one
 * test per format in a fixed order and takes the first that passes. The tests keep no state and
 * share small helpers for the boot signature and for powers of two. Most of them pair a format's
 * marker with checks of its size fields, so that a stray marker is not enough; the FAT16 test has
 * no name to go by and rests on plausible field values.
 */
#include "core/FileSystemDetection.h"

#include "core/FatLayout.h"

namespace sl {

namespace {

constexpr std::size_t kBootSignatureOffset = 0x1FE;
using namespace fat;
constexpr std::size_t kNtfsTotalSectorsOffset = 0x28;
constexpr std::size_t kExtSuperblockOffset = 1024;

bool HasBootSignature(ByteView s) { return s.U8(kBootSignatureOffset) == 0x55 && s.U8(kBootSignatureOffset + 1) == 0xAA; }

// A power of two has a single bit set, which value & (value - 1) clears: 8 & 7 is 0, but 6 & 5 is
// 4. Zero would pass that test too and is therefore excluded first.
bool IsPowerOfTwoUpTo(unsigned value, unsigned limit) {
    return value != 0 && value <= limit && (value & (value - 1)) == 0;
}

// Acts as a veto in IsFatBootSector: an encrypted volume can carry believable FAT fields, yet its
// contents cannot be read as FAT.
bool IsBitLockerSector(ByteView s) {
    if (s.Matches(3, "-FVE-FS-")) return true;
    // BitLocker To Go keeps a FAT32-looking sector with this marker at 0x1E0.
    static constexpr unsigned char kToGo[30] = {'x',  'x',  'x',  'x',  'x',  'x',  'x',  'x',  0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x1F, 0x2C};
    return s.Matches(0x1E0, std::string_view(reinterpret_cast<const char*>(kToGo), sizeof kToGo));
}

// The sector total may stand in the 16-bit or the 32-bit field, as larger volumes leave the first
// at zero. The 16-bit FAT size has to be set; FAT32 keeps it at zero and so has to pass the other
// test.
bool Fat16ParametersPass(ByteView s) {
    return s.U8(kFatCountOffset) != 0 && (s.U16(kTotalSectors16Offset) != 0 || s.U32(kTotalSectors32Offset) != 0) &&
           IsPowerOfTwoUpTo(s.U8(kSectorsPerClusterOffset), 128) && s.U16(kFatSectors16Offset) >= 1 &&
           HasBootSignature(s);
}

bool Fat32ParametersPass(ByteView s) {
    return s.Matches(kFat32TypeOffset, "FAT32   ") && s.U8(kFatCountOffset) != 0 &&
           s.U32(kTotalSectors32Offset) != 0 && IsPowerOfTwoUpTo(s.U8(kSectorsPerClusterOffset), 128) &&
           s.U32(kFatSectors32Offset) != 0 && HasBootSignature(s);
}

}  // namespace

const char* FileSystemClassName(FileSystemClass fsClass) {
    switch (fsClass) {
        case FileSystemClass::kNtfs: return "NTFS";
        case FileSystemClass::kFat: return "FAT";
        case FileSystemClass::kExt: return "Ext";
        case FileSystemClass::kExfat: return "exFAT";
        case FileSystemClass::kOther: return "other";
    }
    return "other";
}

bool IsNtfsBootSector(ByteView s) {
    if (!s.Matches(3, "NTFS    ")) return false;
    // The low nine bits must be clear, so only multiples of 512 pass: 4096 leaves 0, 520 leaves 8.
    if ((s.U16(kBytesPerSectorOffset) & 0x1FF) != 0) return false;
    if (s.U16(kReservedSectorsOffset) != 0) return false;
    if (!IsPowerOfTwoUpTo(s.U8(kSectorsPerClusterOffset), 64)) return false;
    if (s.U64(kNtfsTotalSectorsOffset) == 0) return false;
    // These bytes are the FAT count, root entries, both sector totals and the 16-bit FAT size,
    // which FAT uses and NTFS keeps at zero. Offset 0x15 is skipped because the media byte there
    // is set on NTFS as well.
    for (std::size_t offset : {0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x17, 0x20, 0x21, 0x22, 0x23}) {
        if (s.U8(offset) != 0) return false;
    }
    return HasBootSignature(s);
}

bool IsFatBootSector(ByteView s) {
    // The length is checked up front because the fields below are read at fixed offsets in the
    // first 512 bytes.
    if (!s.Has(0, 512) || IsBitLockerSector(s)) return false;
    const std::uint32_t fatSize = s.U16(kFatSectors16Offset) != 0 ? s.U16(kFatSectors16Offset) : s.U32(kFatSectors32Offset);
    const std::uint32_t totalSectors =
        s.U32(kTotalSectors32Offset) != 0 ? s.U32(kTotalSectors32Offset) : s.U16(kTotalSectors16Offset);
    const std::uint32_t bytesPerSector = s.U16(kBytesPerSectorOffset);
    const std::uint32_t sectorsPerCluster = s.U8(kSectorsPerClusterOffset);
    if (bytesPerSector == 0 || sectorsPerCluster == 0 || bytesPerSector % 512 != 0) return false;
    // A directory entry takes 32 bytes, so 512 root entries at 512 bytes per sector fill 32
    // sectors. FAT32 has 0 entries here and gets 0.
    const std::uint32_t rootDirSectors = s.U16(kRootEntriesOffset) * 32u / bytesPerSector;
    // Unsigned 32-bit arithmetic: a nonsense boot sector wraps to a huge count.
    const std::uint32_t clusters =
        (totalSectors - rootDirSectors - s.U8(kFatCountOffset) * fatSize - s.U16(kReservedSectorsOffset)) /
        sectorsPerCluster;
    // With 100 total sectors, 32 for the root, two FATs of 50 and 1 reserved, the subtraction
    // gives -33 and wraps to 4294967263. At one sector per cluster that is far above the limit,
    // and the sector is refused.
    if (clusters >= 0x0FFFFFF0) return false;
    return Fat16ParametersPass(s) || Fat32ParametersPass(s);
}

bool IsExtSuperblock(ByteView start) {
    // The superblock lies 1024 bytes in and is 1024 bytes long, so at least 2048 bytes of the
    // volume are needed.
    const ByteView sb = start.Sub(kExtSuperblockOffset, 1024);
    if (!sb.Has(0, 1024) || sb.U16(0x38) != 0xEF53) return false;
    const std::uint32_t inodeCount = sb.U32(0x00);
    const std::uint32_t blockCount = sb.U32(0x04);
    const std::uint32_t firstDataBlock = sb.U32(0x14);
    const std::uint32_t logBlockSize = sb.U32(0x18);
    const std::uint32_t blocksPerGroup = sb.U32(0x20);
    const std::uint32_t inodesPerGroup = sb.U32(0x28);
    const std::uint32_t firstInode = sb.U32(0x54);
    if (inodeCount == 0 || blockCount == 0 || blocksPerGroup == 0 || inodesPerGroup == 0) return false;
    // Inode 2 is the root directory on Ext, so the first ordinary inode has to come after it.
    if (firstInode <= 2) return false;
    // The number of block groups, rounded up, must come out the same from blocks and from inodes.
    // 32768 blocks from block 1 at 8192 per group give 4, and so do 8192 inodes at 2048 per group.
    // The zero checks above keep both divisions defined.
    if ((blockCount - firstDataBlock - 1) / blocksPerGroup + 1 != (inodeCount - 1) / inodesPerGroup + 1) return false;
    // 1024-byte blocks start the data at block 1, larger blocks at block 0.
    const bool oneKiBBlocks = logBlockSize < 32 && (1024ull << logBlockSize) == 1024;
    // A logBlockSize of 0 therefore needs firstDataBlock 1, while 2, meaning 4096-byte blocks,
    // needs 0.
    if (firstDataBlock != (oneKiBBlocks ? 1u : 0u)) return false;
    return inodeCount > firstInode;
}

bool IsExfatBootSector(ByteView s) {
    // Name, the zero field where FAT keeps its parameters, the signature, and
    // sector and cluster sizes within the format's range.
    if (!s.Has(0, 512) || !s.Matches(3, "EXFAT   ") || !HasBootSignature(s)) return false;
    for (std::size_t offset = 11; offset < 64; ++offset)
        if (s.U8(offset) != 0) return false;
    const unsigned sectorShift = s.U8(108);
    const unsigned clusterShift = s.U8(109);
    const unsigned fats = s.U8(110);
    // Both sizes are stored as powers of two: shift 9 is 512 bytes, 12 is 4096. Their sum may
    // reach 25, a 32 MiB cluster, so sectorShift 9 allows clusterShift up to 16. The range of
    // sectorShift is tested first, which keeps the unsigned 25 - sectorShift from wrapping.
    // Clusters are numbered from 2, hence the lower bound on the root directory's cluster.
    return sectorShift >= 9 && sectorShift <= 12 && clusterShift <= 25 - sectorShift && (fats == 1 || fats == 2) &&
           s.U32(92) != 0 && s.U32(96) >= 2;
}

// The order decides when more than one test would pass: a valid FAT boot sector in front of an Ext
// superblock makes the volume FAT. An exFAT sector cannot be taken for FAT, because its zeros from
// byte 11 on read as 0 bytes per sector.
FileSystemClass ClassifyFileSystem(ByteView start) {
    if (IsNtfsBootSector(start)) return FileSystemClass::kNtfs;
    if (IsFatBootSector(start)) return FileSystemClass::kFat;
    if (IsExtSuperblock(start)) return FileSystemClass::kExt;
    if (IsExfatBootSector(start)) return FileSystemClass::kExfat;
    return FileSystemClass::kOther;
}

}  // namespace sl
