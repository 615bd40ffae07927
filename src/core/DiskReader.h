#pragma once
// Raw access to disks, partitions and image files. Everything reads whole
// sectors through ReadSectors; a source is only ever opened read-only.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ByteSource.h"
#include "platform/File.h"

namespace sl {

// Pieces in which reads and writes go to the device.
inline constexpr std::size_t kIoPieceBytes = 65536;

struct DiskReader {
    std::shared_ptr<ByteSource> handle;  // null when closed
    std::uint64_t sectorCount = 0;       // reads past it are refused
    std::uint32_t sectorSize = 512;      // of the device (512 for an image file)
};

// Opens whole disk N of the enumeration. The sector size comes from the
// device; sectorCount is its length over that size.
int OpenDiskReader(DiskReader* reader, int diskNumber);
// Opens an image file (or any path read as one); sectorCount is size / 512.
int OpenImageReader(const std::string& imagePath, DiskReader* reader);
// Stands a reader on a byte source (memory images in tests and fuzzing);
// counted like an image file.
int OpenSourceReader(std::shared_ptr<ByteSource> source, DiskReader* reader);
void CloseReader(DiskReader* reader);

// Reads count sectors of sectorSize bytes at startSector. 87 when the range
// passes the reader's sectorCount; 30 on a failed or short read, with
// *sectorsRead counting the whole sectors that arrived.
int ReadSectors(DiskReader& reader, std::uint64_t startSector, std::int32_t count, std::int32_t sectorSize,
                void* buffer, std::int32_t* sectorsRead);

// Reads byteCount bytes at the file's position in pieces of at most 64 KiB;
// 30 as soon as a read fails or returns nothing.
int ReadFully(File& file, void* buffer, std::uint32_t byteCount, std::uint32_t* bytesRead);
int ReadUnits(File& file, void* buffer, std::uint32_t unitCount, std::uint32_t unitSize, std::uint32_t* unitsRead);
// Writes unitCount * unitSize bytes, continuing partial writes.
int WriteUnits(File& file, const void* buffer, std::uint32_t unitCount, std::uint32_t unitSize,
               std::uint32_t* unitsWritten);

// Volume queries by the number that stands for a volume (its "letter"). The
// disk enumeration answers them; a scan session without one answers "not found".
class IVolumeQueries {
public:
    virtual ~IVolumeQueries() = default;
    virtual int FreeBytes(std::uint16_t letter, std::uint64_t* bytes) = 0;
    virtual int FileSystemName(std::uint16_t letter, std::string* name) = 0;
    virtual int DevicePath(std::uint16_t letter, std::string* path) = 0;
};
// Queries that know no volume.
std::shared_ptr<IVolumeQueries> NoVolumeQueries();

// Lets cached writes of a volume reach its device before it is read raw; a
// volume that cannot be opened is skipped.
void FlushVolume(IVolumeQueries& volumes, std::uint16_t letter);
int GetFileSize64(const std::string& path, std::uint64_t* size);
int GetDiskLength(int diskNumber, std::uint64_t* bytes);
int GetVolumeFreeBytes(IVolumeQueries& volumes, std::uint16_t letter, std::uint64_t* bytes);
int GetVolumeFileSystemName(IVolumeQueries& volumes, std::uint16_t letter, std::string* name);
bool IsRemovableDisk(int diskNumber);

}  // namespace sl
