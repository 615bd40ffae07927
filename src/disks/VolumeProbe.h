#pragma once
// What libblkid reads from a disk: the partition types of its table and the
// file system of a region. Both open the device read-only.

#include <cstdint>
#include <map>
#include <string>

namespace sl {

// Partition number to a one-byte type: the MBR type byte, or for GPT the MBR
// type that stands for the type GUID (0 for GUIDs without one). False when the
// device cannot be opened or holds no partition table.
bool ProbePartitionTypes(const std::string& diskPath, std::map<int, std::uint8_t>* types);

struct FileSystemProbe {
    std::string name;  // "NTFS", "FAT32", "FAT", "exFAT", or libblkid's type ("ext4")
    std::string label;
};

// Looks for a file system in [offset, offset + size) of the device.
bool ProbeFileSystem(const std::string& devicePath, std::uint64_t offset, std::uint64_t size,
                     FileSystemProbe* probe);

// The MBR type that stands for a GPT type GUID; 0 when none does.
std::uint8_t MbrTypeOfGptType(const std::string& guid);

}  // namespace sl
