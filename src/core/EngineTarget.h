#pragma once
// What every engine keeps of the target it was opened on: the reader, where the
// partition lies on the disk, the label its records carry, and the target's
// first 4096 bytes (the boot sector and what follows).

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/DiskReader.h"

namespace sl {

// Where a target lies, for an engine that reads it through a reader another
// engine opened (the parts of a full scan share the composite's).
struct TargetPlace {
    bool isImage = false;
    std::string imagePath;  // with isImage false: one partition of a whole-disk image
    int diskNumber = -1;
    std::uint64_t startSector = 0;  // ignored for an image
    std::uint64_t sectorCount = 0;  // ignored for an image: the reader's length
    std::uint16_t rootLabel = 0;
};

struct EngineTarget {
    static constexpr std::size_t kBootBytes = 4096;

    DiskReader reader;
    bool isImage = false;
    std::string imagePath;
    int diskNumber = -1;
    std::uint64_t startSector = 0;   // partition start, in device sectors (0 for an image)
    std::uint64_t sectorCount = 0;   // partition length in device sectors
    std::uint16_t rootLabel = 0;
    std::array<unsigned char, kBootBytes> boot{};
    bool bootRead = false;

    int OpenDisk(int disk, std::uint64_t start, std::uint64_t count, std::uint16_t label);
    int OpenImage(const std::string& path, std::uint16_t label);
    // One partition of an image of a whole disk: read like a partition of a
    // disk, bounded by its entry.
    int OpenImagePartition(const std::string& path, std::uint64_t start, std::uint64_t count, std::uint16_t label);
    // An image standing on a byte source (tests and fuzzing).
    int OpenSource(std::shared_ptr<ByteSource> source, std::uint16_t label);
    // Reads through shared (already open) instead of opening the target again.
    int OpenOn(const DiskReader& shared, const TargetPlace& place);

private:
    int ReadBoot();
};

}  // namespace sl
