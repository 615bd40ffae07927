/*
 * Names the file system of a disk partition or an image from its first kDetectionBytes. Both entry
 * points open a reader of their own, run ClassifyReader on it and drop the reader on return; an
 * image is judged from sector 0.
 */
#include <vector>

#include "core/DiskReader.h"
#include "core/FileSystemDetection.h"
#include "platform/Errors.h"

namespace sl {

int ClassifyReader(DiskReader& reader, std::uint64_t startSector, FileSystemClass* fsClass) {
    std::vector<unsigned char> start(kDetectionBytes);
    // Rounds down to whole sectors so that the read cannot run past the buffer.
    const std::int32_t sectors = static_cast<std::int32_t>(kDetectionBytes / reader.sectorSize);
    std::int32_t got = 0;
    const int error = ReadSectors(reader, startSector, sectors, static_cast<std::int32_t>(reader.sectorSize),
                                  start.data(), &got);
    if (error != kErrorSuccess) return error;
    // fsClass is written only after a full read, so on an error the caller's value stays.
    if (got != sectors) return kErrorReadFault;
    *fsClass = ClassifyFileSystem(ByteView(start.data(), start.size()));
    return kErrorSuccess;
}

int DetectDiskFileSystem(int diskNumber, std::uint64_t startSector, FileSystemClass* fsClass) {
    DiskReader reader;
    const int error = OpenDiskReader(&reader, diskNumber);
    if (error != kErrorSuccess) return error;
    return ClassifyReader(reader, startSector, fsClass);
}

int DetectImageFileSystem(const std::string& imagePath, FileSystemClass* fsClass) {
    DiskReader reader;
    const int error = OpenImageReader(imagePath, &reader);
    if (error != kErrorSuccess) return error;
    return ClassifyReader(reader, 0, fsClass);
}

}  // namespace sl
