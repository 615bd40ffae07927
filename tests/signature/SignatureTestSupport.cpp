/*
 * Builds disk images in memory, sector by sector, and runs file type detection on them, so a test
 * can lay out content, keep the first sector it was given and ask what is found there.
 */
#include "signature/SignatureTestSupport.h"

#include <random>

#include "support/TestSupport.h"

namespace sl::test {

std::uint64_t ImageBuilder::Add(const std::vector<unsigned char>& bytes) {
    const std::uint64_t first = SectorCount();
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    // Rounds up to whole sectors, so the next file starts on a boundary: 513 bytes become 1024,
    // 512 stay 512, and empty input adds nothing.
    bytes_.resize((bytes_.size() + kSector - 1) / kSector * kSector, 0);
    return first;
}

void ImageBuilder::AddZeros(std::size_t sectors) { bytes_.resize(bytes_.size() + sectors * kSector, 0); }

void ImageBuilder::AddRandom(std::size_t sectors, std::uint32_t seed) {
    // The same seed gives the same bytes on each run, so a failing image can be rebuilt.
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < sectors * kSector; ++i) bytes_.push_back(static_cast<unsigned char>(random()));
}

MemoryDisk::MemoryDisk(std::vector<unsigned char> bytes) {
    source = std::make_shared<MemorySource>(std::move(bytes));
    OpenSourceReader(source, &reader);
    context.reader = &reader;
    context.sectorSize = kSector;
}

int MemoryDisk::Detect(std::uint64_t n, DetectedFile* found) {
    return DetectFileType(context, Sector(n), kSector, n, 0, reader.sectorCount, -1, 0, found);
}

std::vector<unsigned char> Sample(const std::string& name) { return ReadBytes(FixturePath("samples/" + name)); }

}  // namespace sl::test
