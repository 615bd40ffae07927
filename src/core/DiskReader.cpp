/*
 * Opens disks, image files and byte sources as a DiskReader and moves bytes in pieces of at most
 * kIoPieceBytes. Each open closes the reader first, then sets the source, the sector size and the
 * sector count against which ReadSectors checks a request. The File helpers work at the file's own
 * position instead and carry on after partial transfers. Volume questions are passed on to an
 * IVolumeQueries.
 */
#include "core/DiskReader.h"

#include <algorithm>
#include <mutex>

#include "platform/BlockDevices.h"
#include "platform/Errors.h"

namespace sl {

namespace {

// Sector size and length of an open disk. A regular file standing for a disk
// (a fake device tree in tests) counts as 512-byte sectors.
int DiskGeometry(const File& file, const std::string& path, std::uint32_t* sectorSize, std::uint64_t* length) {
    *sectorSize = 512;
    *length = 0;
    if (file.IsBlockDevice()) {
        const int error = file.SectorSize(sectorSize);
        if (error != kErrorSuccess) return error;
    }
    // A reported length of 0 is treated like a failed query. If the length is still 0 after the
    // fallback, the function succeeds all the same; the reader then has sectorCount 0 and
    // ReadSectors refuses any read of one sector or more.
    if (file.Size(length) != kErrorSuccess || *length == 0) {
        // Length query failed: fall back to what sysfs tells of the device.
        BlockDeviceInfo info;
        if (DescribeBlockDevice(path, &info) == kErrorSuccess) {
            *length = info.sectorCount * info.logicalSectorSize;
        }
    }
    return kErrorSuccess;
}

}  // namespace

int OpenDiskReader(DiskReader* reader, int diskNumber) {
    CloseReader(reader);
    std::string path;
    int error = DiskDevicePath(diskNumber, &path);
    if (error != kErrorSuccess) return error;
    auto source = FileSource::Open(path, &error);
    if (!source) return error;
    std::uint32_t sectorSize = 512;
    std::uint64_t length = 0;
    reader->handle = source;
    error = DiskGeometry(source->file(), path, &sectorSize, &length);
    if (error != kErrorSuccess) return error;
    reader->sectorSize = sectorSize;
    // A tail shorter than one sector is cut off: 1000000 bytes at 512 give 1953 sectors, and the
    // last 64 bytes are out of reach.
    reader->sectorCount = length / sectorSize;
    return kErrorSuccess;
}

int OpenImageReader(const std::string& imagePath, DiskReader* reader) {
    CloseReader(reader);
    int error = kErrorSuccess;
    // The map of a rescue copy beside the image makes its bad areas unreadable.
    auto source = OpenImageSource(imagePath, &error);
    if (!source) return error;
    return OpenSourceReader(std::move(source), reader);
}

int OpenSourceReader(std::shared_ptr<ByteSource> source, DiskReader* reader) {
    CloseReader(reader);
    // The reader is closed by now, so a null source leaves it closed instead of on its former
    // target.
    if (!source) return kErrorInvalidHandle;
    // The size has to be asked before the move below empties source.
    reader->sectorCount = source->Size() / 512;
    reader->sectorSize = 512;
    reader->handle = std::move(source);
    return kErrorSuccess;
}

// Gives up this reader's share of the source. Copies of the reader hold shares of their own, so
// the source lives until the last of them is gone.
void CloseReader(DiskReader* reader) {
    reader->handle.reset();
    reader->sectorCount = 0;
    reader->sectorSize = 512;
}

// The range check counts in reader.sectorCount while the byte offset is scaled by sectorSize, so
// the bound is exact when sectorSize equals reader.sectorSize, as in ClassifyReader.
int ReadSectors(DiskReader& reader, std::uint64_t startSector, std::int32_t count, std::int32_t sectorSize,
                void* buffer, std::int32_t* sectorsRead) {
    *sectorsRead = 0;
    if (!reader.handle) return kErrorInvalidHandle;
    if (count < 0 || sectorSize <= 0) return kErrorInvalidParameter;
    const auto wanted = static_cast<std::uint64_t>(count);
    // Subtracting avoids a sum that could wrap. With sectorCount 100 and count 8, start 92 passes
    // and 93 is refused. The test of wanted has to come first, or the subtraction itself would
    // wrap for a count above sectorCount.
    if (wanted > reader.sectorCount || startSector > reader.sectorCount - wanted) return kErrorInvalidParameter;
    // Refuses a start whose byte offset would not fit in 64 bits, before the product is formed.
    if (startSector > UINT64_MAX / static_cast<std::uint64_t>(sectorSize)) return kErrorInvalidParameter;
    const std::uint64_t offset = startSector * static_cast<std::uint64_t>(sectorSize);
    const std::uint64_t total = wanted * static_cast<std::uint64_t>(sectorSize);
    auto* out = static_cast<unsigned char*>(buffer);
    std::uint64_t done = 0;
    int result = kErrorSuccess;
    while (done < total) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kIoPieceBytes, total - done));
        std::size_t got = 0;
        const int error = reader.handle->ReadAt(offset + done, out + done, piece, &got);
        // Bytes that arrive together with an error still count, so the good sectors ahead of a bad
        // area are reported. A stop after 1300 bytes at 512 gives 2 sectors; the 276 bytes beyond
        // them are in the buffer but not counted.
        done += got;
        // A read that returns nothing has to end the loop, which would otherwise spin at the end
        // of the source. The source's own error code is replaced by kErrorReadFault.
        if (error != kErrorSuccess || got == 0) {
            result = kErrorReadFault;
            break;
        }
    }
    *sectorsRead = static_cast<std::int32_t>(done / static_cast<std::uint64_t>(sectorSize));
    return result;
}

// *bytesRead serves as the write position as well as the result, so after a failure it tells how
// much of the buffer is filled. Reaching the end of the file before byteCount is a failure too.
int ReadFully(File& file, void* buffer, std::uint32_t byteCount, std::uint32_t* bytesRead) {
    *bytesRead = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (*bytesRead < byteCount) {
        const std::size_t piece = std::min<std::size_t>(kIoPieceBytes, byteCount - *bytesRead);
        std::size_t got = 0;
        const int error = file.Read(out + *bytesRead, piece, &got);
        *bytesRead += static_cast<std::uint32_t>(got);
        if (error != kErrorSuccess || got == 0) return kErrorReadFault;
    }
    return kErrorSuccess;
}

int ReadUnits(File& file, void* buffer, std::uint32_t unitCount, std::uint32_t unitSize, std::uint32_t* unitsRead) {
    *unitsRead = 0;
    if (unitSize == 0) return kErrorInvalidParameter;
    const std::uint64_t total = static_cast<std::uint64_t>(unitCount) * unitSize;
    // ReadFully counts in 32 bits, so a larger total is refused before anything is read: 70000
    // units of 65536 bytes make 4587520000, above the limit of 4294967295.
    if (total > UINT32_MAX) return kErrorInvalidParameter;
    std::uint32_t bytes = 0;
    const int error = ReadFully(file, buffer, static_cast<std::uint32_t>(total), &bytes);
    *unitsRead = bytes / unitSize;
    return error;
}

// The total is counted in 64 bits, so the 32-bit limit of ReadUnits does not apply here. After a
// failure *unitsWritten holds the whole units that went out, though part of a further one may be
// in the file.
int WriteUnits(File& file, const void* buffer, std::uint32_t unitCount, std::uint32_t unitSize,
               std::uint32_t* unitsWritten) {
    *unitsWritten = 0;
    if (unitSize == 0) return kErrorInvalidParameter;
    const std::uint64_t total = static_cast<std::uint64_t>(unitCount) * unitSize;
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::uint64_t done = 0;
    int result = kErrorSuccess;
    while (done < total) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kIoPieceBytes, total - done));
        std::size_t written = 0;
        const int error = file.Write(in + done, piece, &written);
        done += written;
        // Unlike the read side, this passes on the file's own error code.
        if (error != kErrorSuccess) {
            result = error;
            break;
        }
        // A write that takes nothing yet reports no error would repeat forever, so it becomes
        // kErrorWriteFault.
        if (written == 0) {
            result = kErrorWriteFault;
            break;
        }
    }
    *unitsWritten = static_cast<std::uint32_t>(done / unitSize);
    return result;
}

namespace {

// Leaves the output parameters alone. GetVolumeFreeBytes and GetVolumeFileSystemName clear theirs
// before asking, so their callers see 0 or an empty name beside the error.
class NoVolumes final : public IVolumeQueries {
public:
    int FreeBytes(std::uint16_t, std::uint64_t*) override { return kErrorPathNotFound; }
    int FileSystemName(std::uint16_t, std::string*) override { return kErrorPathNotFound; }
    int DevicePath(std::uint16_t, std::string*) override { return kErrorPathNotFound; }
};

}  // namespace

std::shared_ptr<IVolumeQueries> NoVolumeQueries() { return std::make_shared<NoVolumes>(); }

// Syncs through a read-only handle on the volume's device path. An unknown letter, a failed open
// and a failed sync all go unreported, because the caller carries on with its raw read in each
// case.
void FlushVolume(IVolumeQueries& volumes, std::uint16_t letter) {
    std::string path;
    if (volumes.DevicePath(letter, &path) != kErrorSuccess) return;
    File file;
    if (OpenReadOnly(path, &file) == kErrorSuccess) (void)file.Sync();
}

int GetFileSize64(const std::string& path, std::uint64_t* size) {
    *size = 0;
    File file;
    const int error = OpenReadOnly(path, &file);
    if (error != kErrorSuccess) return error;
    return file.Size(size);
}

// Asks the opened device alone, without the sysfs fallback that DiskGeometry has.
int GetDiskLength(int diskNumber, std::uint64_t* bytes) {
    *bytes = 0;
    std::string path;
    int error = DiskDevicePath(diskNumber, &path);
    if (error != kErrorSuccess) return error;
    File file;
    error = OpenReadOnly(path, &file);
    if (error != kErrorSuccess) return error;
    return file.Size(bytes);
}

int GetVolumeFreeBytes(IVolumeQueries& volumes, std::uint16_t letter, std::uint64_t* bytes) {
    *bytes = 0;
    return volumes.FreeBytes(letter, bytes);
}

int GetVolumeFileSystemName(IVolumeQueries& volumes, std::uint16_t letter, std::string* name) {
    name->clear();
    return volumes.FileSystemName(letter, name);
}

// diskNumber is an index into the list of whole disks, which is fetched anew on each call. A
// number outside the list answers false, the same as a fixed disk.
bool IsRemovableDisk(int diskNumber) {
    const auto names = WholeDiskNames();
    if (diskNumber < 0 || static_cast<std::size_t>(diskNumber) >= names.size()) return false;
    return IsRemovableDiskName(names[static_cast<std::size_t>(diskNumber)]);
}

}  // namespace sl
