/*
 * Points an EngineTarget at a disk partition, an image, a partition within an image, a byte source
 * or a reader that is already open. Each open method records the place, obtains the reader and
 * ends in ReadBoot, which fills boot for the engine. The recorded place stays even if a later step
 * fails, so only a success return means that place, reader and boot belong together.
 */
#include "core/EngineTarget.h"

#include "platform/Errors.h"

namespace sl {

int EngineTarget::OpenDisk(int disk, std::uint64_t start, std::uint64_t count, std::uint16_t label) {
    isImage = false;
    imagePath.clear();
    diskNumber = disk;
    startSector = start;
    sectorCount = count;
    rootLabel = label;
    const int error = OpenDiskReader(&reader, disk);
    if (error != kErrorSuccess) return error;
    return ReadBoot();
}

int EngineTarget::OpenImage(const std::string& path, std::uint16_t label) {
    isImage = true;
    imagePath = path;
    diskNumber = -1;
    startSector = 0;
    rootLabel = label;
    const int error = OpenImageReader(path, &reader);
    // An image's length is known only once it is open. After a failed open this stores 0, because
    // OpenImageReader closes the reader first.
    sectorCount = reader.sectorCount;
    if (error != kErrorSuccess) return error;
    return ReadBoot();
}

int EngineTarget::OpenImagePartition(const std::string& path, std::uint64_t start, std::uint64_t count,
                                     std::uint16_t label) {
    isImage = false;
    imagePath = path;
    diskNumber = -1;
    // Image readers count in 512-byte sectors, so start and count must be given in that unit.
    startSector = start;
    sectorCount = count;
    rootLabel = label;
    const int error = OpenImageReader(path, &reader);
    if (error != kErrorSuccess) return error;
    return ReadBoot();
}

int EngineTarget::OpenSource(std::shared_ptr<ByteSource> source, std::uint16_t label) {
    isImage = true;
    imagePath.clear();
    startSector = 0;
    rootLabel = label;
    const int error = OpenSourceReader(std::move(source), &reader);
    sectorCount = reader.sectorCount;
    if (error != kErrorSuccess) return error;
    return ReadBoot();
}

int EngineTarget::OpenOn(const DiskReader& shared, const TargetPlace& place) {
    isImage = place.isImage;
    imagePath = place.isImage ? place.imagePath : std::string();
    diskNumber = place.isImage ? -1 : place.diskNumber;
    startSector = place.isImage ? 0 : place.startSector;
    sectorCount = place.isImage ? shared.sectorCount : place.sectorCount;
    rootLabel = place.rootLabel;
    reader = shared;
    // Caught here because ReadBoot uses the handle without testing it.
    if (!reader.handle) return kErrorInvalidHandle;
    return ReadBoot();
}

int EngineTarget::ReadBoot() {
    boot.fill(0);
    bootRead = false;
    std::size_t got = 0;
    // startSector counts device sectors: 2048 at 512 bytes gives byte 1048576.
    const std::uint64_t offset = startSector * reader.sectorSize;
    const int error = reader.handle->ReadAt(offset, boot.data(), boot.size(), &got);
    if (error != kErrorSuccess) return error;
    // A target with fewer than 4096 bytes from its start fails here. boot may then hold a part, so
    // bootRead is what tells that it is complete.
    if (got < boot.size()) return kErrorReadFault;
    bootRead = true;
    return kErrorSuccess;
}

}  // namespace sl
