#pragma once
// Synthetic disk images for the signature tests: files laid at sector
// boundaries, padded with zeros to the sector as file systems leave them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/DiskReader.h"
#include "signature/Signatures.h"

namespace sl::test {

inline constexpr std::uint32_t kSector = 512;

class ImageBuilder {
public:
    // Appends bytes at the next sector boundary; returns its first sector.
    std::uint64_t Add(const std::vector<unsigned char>& bytes);
    void AddZeros(std::size_t sectors);
    void AddRandom(std::size_t sectors, std::uint32_t seed);
    std::uint64_t SectorCount() const { return bytes_.size() / kSector; }
    std::vector<unsigned char>& bytes() { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

// A reader over the image and a context using it.
struct MemoryDisk {
    explicit MemoryDisk(std::vector<unsigned char> bytes);
    DiskReader reader;
    std::shared_ptr<MemorySource> source;
    SignatureContext context;
    const unsigned char* Sector(std::uint64_t n) const { return source->bytes().data() + n * kSector; }
    // DetectFileType on sector n.
    int Detect(std::uint64_t n, DetectedFile* found);
};

std::vector<unsigned char> Sample(const std::string& name);

}  // namespace sl::test
