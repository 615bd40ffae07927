#pragma once
// Engines that can be opened through a reader already open on their target,
// so that detection and every engine of one job read one open target.

#include <cstdint>
#include <string>

#include "core/DiskReader.h"
#include "core/EngineTarget.h"
#include "core/IFileRecoveryParse.h"

namespace sl {

class ISharedOpen {
public:
    virtual ~ISharedOpen() = default;
    // As OpenImage or OpenDisk (or OpenImagePartition, for a place with an
    // image path that is not an image: one partition of a whole-disk image),
    // reading through shared.
    virtual int OpenOn(const DiskReader& shared, const TargetPlace& place) = 0;
};

// An engine that reads its target only through OpenOn: opening it by path
// or disk number opens the reader and hands it on.
class SharedOpenEngine : public IFileRecoveryParse, public ISharedOpen {
public:
    int OpenImage(const std::string& imagePath, std::uint16_t rootLabel) override {
        DiskReader reader;
        const int error = OpenImageReader(imagePath, &reader);
        return error != 0 ? error : OpenOn(reader, TargetPlace{true, imagePath, -1, 0, 0, rootLabel});
    }
    int OpenDisk(int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                 std::uint16_t rootLabel) override {
        DiskReader reader;
        const int error = OpenDiskReader(&reader, diskNumber);
        return error != 0 ? error
                          : OpenOn(reader, TargetPlace{false, std::string(), diskNumber, startSector, sectorCount,
                                                       rootLabel});
    }
};

}  // namespace sl
