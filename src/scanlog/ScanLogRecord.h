#pragma once
// One found file or folder as a scan log keeps it. On disk a record is 346
// packed little-endian bytes, written and read field by field (ScanLogRecord.cpp).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sl {

inline constexpr std::size_t kScanLogRecordBytes = 346;
inline constexpr std::size_t kNameBytes = 260;

// Which engine wrote a record. These are the kinds of the first engines; an
// engine added later defines its kind number in its own folder and gives it in
// its row of the factory table (deepscan/EngineFactory.cpp), which checks that
// every kind is used once.
enum EngineKind : std::int32_t {
    kEngineFastNtfs = 0,
    kEngineFastFat = 1,
    kEngineProfessionalNtfs = 2,
    kEngineProfessionalFat = 3,
    kEngineFileType = 4,
};

struct ScanLogRecord {
    std::uint16_t rootLabel = 0;
    std::int32_t engineKind = 0;
    std::int32_t isFolder = 0;
    std::int32_t folderDeleted = 0;
    std::int32_t headerValid = 1;
    std::uint32_t recordNumber = 0;
    std::uint32_t entryId = 0;
    std::int32_t clusterBytes = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t accessTime = 0;
    std::uint64_t writeTime = 0;
    std::uint64_t size = 0;
    std::uint64_t dataStartSector = 0;
    std::uint64_t locationSector = 0;
    std::uint64_t partitionStartSector = 0;
    // UTF-8, NUL-terminated; always holds a NUL within its 260 bytes.
    std::array<char, kNameBytes> name{};

    std::string_view Name() const;
    // Stores a name cut at a character boundary to fit with its NUL.
    void SetName(std::string_view text);
};

}  // namespace sl

namespace sl {

// Field by field at the record's byte offsets.
void EncodeRecord(const ScanLogRecord& record, unsigned char* out346);
ScanLogRecord DecodeRecord(const unsigned char* in346);

}  // namespace sl
