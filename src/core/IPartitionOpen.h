#pragma once
// Engines that can be opened on one partition inside an image file (an image
// of a whole disk): the partition's start and length bound every read, as
// they do on a disk.

#include <cstdint>
#include <string>

namespace sl {

class IPartitionOpen {
public:
    virtual ~IPartitionOpen() = default;
    // startSector and sectorCount in the image's 512-byte sectors.
    virtual int OpenImagePartition(const std::string& imagePath, std::uint64_t startSector, std::uint64_t sectorCount,
                                   std::uint16_t rootLabel) = 0;
};

}  // namespace sl
