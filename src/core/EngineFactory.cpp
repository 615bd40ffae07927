/*
 * Chooses a recovery engine by the target's first bytes and the scan kind, and returns it after
 * asking it to open that target. Both Create functions detect first, let MakeEngine choose, then
 * call the engine's own open; the reader used for detection is not handed over. Null means that
 * detection failed or that no engine fits. An error from the engine's open is dropped, so a
 * non-null result does not prove that the target opened.
 */
#include "core/EngineFactory.h"

#include <vector>

#include "core/CFastExtRecovery.h"
#include "core/DiskReader.h"
#include "fat/CFastFatRecovery.h"
#include "ntfs/CFastNtfsRecovery.h"
#include "platform/Errors.h"
#include "signature/CProfessionalRecovery.h"

namespace sl {

namespace {

int ClassifyReader(DiskReader& reader, std::uint64_t startSector, FileSystemClass* fsClass) {
    std::vector<unsigned char> start(kDetectionBytes);
    // Whole sectors only, rounded down, so that the read stays within start.
    const std::int32_t sectors = static_cast<std::int32_t>(kDetectionBytes / reader.sectorSize);
    std::int32_t got = 0;
    const int error = ReadSectors(reader, startSector, sectors, static_cast<std::int32_t>(reader.sectorSize),
                                  start.data(), &got);
    if (error != kErrorSuccess) return error;
    // A short read is an error, since the classifier would otherwise judge the buffer's zero fill
    // as if it were data.
    if (got != sectors) return kErrorReadFault;
    *fsClass = ClassifyFileSystem(ByteView(start.data(), start.size()));
    return kErrorSuccess;
}

// One place that knows which engine each file system and scan kind gets.
std::unique_ptr<IFileRecoveryParse> MakeEngine(FileSystemClass fsClass, int scanKind) {
    // Tested before the file system is looked at, so a full scan gets an engine even for kOther
    // and kExfat.
    if (scanKind == kScanKindFull) return std::make_unique<CProfessionalRecovery>();
    if (scanKind == kScanKindQuick && fsClass == FileSystemClass::kNtfs) return std::make_unique<CFastNtfsRecovery>();
    if (scanKind == kScanKindQuick && fsClass == FileSystemClass::kExt) return std::make_unique<CFastExtRecovery>();
    if (scanKind == kScanKindQuick && fsClass == FileSystemClass::kFat) return std::make_unique<CFastFatRecovery>();
    // A quick scan of kExfat or kOther and an unknown scan kind end here; the Create functions
    // hand the null on.
    return nullptr;
}

}  // namespace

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

// Gives the name without making an engine, so it has to be kept in step with MakeEngine by hand.
// The two differ for an unknown scan kind: here it counts as a full scan, there it yields null.
const char* EngineClassName(FileSystemClass fsClass, int scanKind) {
    if (scanKind != kScanKindQuick) return "CProfessionalRecovery";
    switch (fsClass) {
        case FileSystemClass::kNtfs: return "CFastNtfsRecovery";
        case FileSystemClass::kFat: return "CFastFatRecovery";
        case FileSystemClass::kExt: return "CFastExtRecovery";
        case FileSystemClass::kOther: return nullptr;
    }
    // kExfat has no case of its own and arrives here, with the same answer as kOther.
    return nullptr;
}

std::unique_ptr<IFileRecoveryParse> CreateDiskEngine(int diskNumber, std::uint64_t startSector,
                                                     std::uint64_t sectorCount, std::uint16_t driveLetter,
                                                     int scanKind) {
    DiskReader reader;
    if (OpenDiskReader(&reader, diskNumber) != kErrorSuccess) return nullptr;
    FlushVolume(driveLetter);
    FileSystemClass fsClass = FileSystemClass::kOther;
    // Looks at the partition's own start, so that the partition and not the head of the disk
    // decides the engine.
    if (ClassifyReader(reader, startSector, &fsClass) != kErrorSuccess) return nullptr;
    // Lets go of the detection handle before the engine opens the same disk for itself.
    CloseReader(&reader);
    auto engine = MakeEngine(fsClass, scanKind);
    if (engine) (void)engine->OpenDisk(diskNumber, startSector, sectorCount, driveLetter);
    return engine;
}

std::unique_ptr<IFileRecoveryParse> CreateImageEngine(const std::string& imagePath, std::uint16_t imageNumber,
                                                      int scanKind) {
    FileSystemClass fsClass = FileSystemClass::kOther;
    // The detection reader is local to this call and already gone when the engine opens the image.
    if (DetectImageFileSystem(imagePath, &fsClass) != kErrorSuccess) return nullptr;
    auto engine = MakeEngine(fsClass, scanKind);
    if (engine) (void)engine->OpenImage(imagePath, imageNumber);
    return engine;
}

}  // namespace sl
