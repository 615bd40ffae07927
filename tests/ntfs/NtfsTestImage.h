#pragma once
// Byte-level NTFS pieces for the cases real tools cannot make: FILE records
// with chosen attributes (fix-up applied as on disk) in a small memory volume;
// and the listings the fixture scripts wrote of what their images hold.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace sl::test {

using Bytes = std::vector<unsigned char>;

// One line of a fixture listing: path, size and sha256 of a file.
struct Expected {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
};

inline std::vector<Expected> ReadListing(const std::string& name) {
    std::vector<Expected> out;
    std::ifstream in(FixturePath(name));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Expected e;
        std::string size;
        std::getline(fields, e.path, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, e.sha256, '\t');
        e.size = std::stoull(size);
        out.push_back(e);
    }
    return out;
}

inline Bytes ResidentAttr(std::uint32_t type, const Bytes& value) {
    Bytes a(0x18 + ((value.size() + 7) & ~std::size_t{7}), 0);
    PutLe(a, 0x00, type, 4);
    PutLe(a, 0x04, a.size(), 4);
    PutLe(a, 0x10, value.size(), 4);
    PutLe(a, 0x14, 0x18, 2);
    std::copy(value.begin(), value.end(), a.begin() + 0x18);
    return a;
}

inline Bytes NonResidentAttr(std::uint32_t type, const Bytes& runs, std::uint64_t realSize) {
    Bytes a(0x40 + ((runs.size() + 1 + 7) & ~std::size_t{7}), 0);
    PutLe(a, 0x00, type, 4);
    PutLe(a, 0x04, a.size(), 4);
    a[0x08] = 1;
    PutLe(a, 0x20, 0x40, 2);
    PutLe(a, 0x30, realSize, 8);
    std::copy(runs.begin(), runs.end(), a.begin() + 0x40);
    return a;
}

inline Bytes FileNameAttr(std::uint32_t parent, const std::u16string& name, std::uint8_t nameSpace,
                          std::uint64_t size = 0) {
    Bytes v(0x42 + 2 * name.size(), 0);
    PutLe(v, 0x00, parent, 4);
    PutLe(v, 0x08, 0x01D0000000000000ULL, 8);  // created
    PutLe(v, 0x10, 0x01D0000000000001ULL, 8);  // modified
    PutLe(v, 0x20, 0x01D0000000000002ULL, 8);  // accessed
    PutLe(v, 0x30, size, 8);
    v[0x40] = static_cast<unsigned char>(name.size());
    v[0x41] = nameSpace;
    for (std::size_t i = 0; i < name.size(); ++i) PutLe(v, 0x42 + 2 * i, name[i], 2);
    return ResidentAttr(0x30, v);
}

// Attribute list entries: type and the record holding the attribute.
inline Bytes ListEntries(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& entries) {
    Bytes out;
    for (const auto& [type, record] : entries) {
        Bytes e(0x20, 0);
        PutLe(e, 0x00, type, 4);
        PutLe(e, 0x04, 0x20, 2);
        PutLe(e, 0x10, record, 6);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// A FILE record with the update sequence protecting every 512-byte block.
inline Bytes MakeRecord(std::uint32_t number, std::uint16_t flags, const std::vector<Bytes>& attributes,
                        std::size_t recordSize = 1024) {
    Bytes r(recordSize, 0);
    const std::size_t blocks = recordSize / 512;
    r[0] = 'F', r[1] = 'I', r[2] = 'L', r[3] = 'E';
    PutLe(r, 0x04, 0x30, 2);
    PutLe(r, 0x06, blocks + 1, 2);
    const std::size_t first = (0x32 + 2 * blocks + 7) & ~std::size_t{7};
    PutLe(r, 0x14, first, 2);
    PutLe(r, 0x16, flags, 2);
    PutLe(r, 0x2C, number, 4);
    std::size_t at = first;
    for (const Bytes& a : attributes) {
        std::copy(a.begin(), a.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
        at += a.size();
    }
    PutLe(r, at, 0xFFFFFFFF, 4);
    PutLe(r, 0x18, at + 8, 4);
    PutLe(r, 0x1C, recordSize, 4);
    const std::uint16_t usn = 0x0B0A;
    PutLe(r, 0x30, usn, 2);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t end = 512 * (i + 1) - 2;
        r[0x32 + 2 * i] = r[end];
        r[0x33 + 2 * i] = r[end + 1];
        PutLe(r, end, usn, 2);
    }
    return r;
}

// A 512-byte-sector volume of 1-sector clusters with its MFT at cluster 16,
// MFT records 1 KiB each. Record 0 maps mftClusters clusters of MFT.
class TestVolume {
public:
    static constexpr std::uint64_t kMftCluster = 16;

    explicit TestVolume(std::size_t sectors = 4096, std::uint32_t mftClusters = 128) : bytes_(sectors * 512, 0) {
        std::copy_n("\xEB\x52\x90NTFS    ", 11, bytes_.begin());
        PutLe(bytes_, 0x0B, 512, 2);
        bytes_[0x0D] = 1;
        PutLe(bytes_, 0x28, sectors - 1, 8);
        PutLe(bytes_, 0x30, kMftCluster, 8);
        bytes_[510] = 0x55, bytes_[511] = 0xAA;
        Bytes runs = {0x22, static_cast<unsigned char>(mftClusters), static_cast<unsigned char>(mftClusters >> 8),
                      static_cast<unsigned char>(kMftCluster), 0};
        Put(0, MakeRecord(0, 1, {NonResidentAttr(0x80, runs, mftClusters * 512ULL)}));
    }
    void Put(std::uint32_t number, const Bytes& record) { PutAt((kMftCluster + 2 * number) * 512, record); }
    void PutAt(std::size_t offset, const Bytes& data) {
        std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    static std::uint64_t RecordSector(std::uint32_t number) { return kMftCluster + 2 * number; }
    Bytes& bytes() { return bytes_; }

private:
    Bytes bytes_;
};

}  // namespace sl::test
