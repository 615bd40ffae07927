#pragma once
// Files and block devices through file descriptors. Sources (disks, volumes,
// images) are only ever opened read-only; writable files are created below a
// destination with O_EXCL | O_NOFOLLOW so nothing existing is overwritten.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sl {

class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : fd_(other.fd_), position_(other.position_) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;
    ~File() { Close(); }

    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    void Close();

    // Reads at an absolute offset; *got is what arrived. Never touches the position.
    int ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) const;
    // Reads and writes at the current position, which then moves on.
    int Read(void* buffer, std::size_t count, std::size_t* got);
    int Write(const void* buffer, std::size_t count, std::size_t* written);
    void Seek(std::uint64_t position) { position_ = position; }
    std::uint64_t Position() const { return position_; }

    // Size in bytes: st_size for a file, BLKGETSIZE64 for a block device.
    int Size(std::uint64_t* size) const;
    bool IsBlockDevice() const;
    bool IsRegularFile() const;
    // Logical sector size of a block device (BLKSSZGET).
    int SectorSize(std::uint32_t* size) const;
    int Sync() const;
    int Truncate(std::uint64_t size) const;

private:
    int fd_ = -1;
    std::uint64_t position_ = 0;
};

// Copies count bytes of in from inOffset to out at its position, which moves
// on, inside the kernel (copy_file_range). *copied is what was moved; fewer
// than count when in ends. An error (file systems that cannot, a failed
// read) leaves the rest to an ordinary read and write.
int CopyFileBytes(const File& in, std::uint64_t inOffset, File& out, std::size_t count, std::size_t* copied);

// Opens a file or device read-only. A folder is refused with kErrorDirectory.
int OpenReadOnly(const std::string& path, File* file);

// Creates a new file for writing; fails with kErrorFileExists if anything is
// already at the path, and never follows a symbolic link.
int CreateNewFile(const std::string& path, File* file);

// Opens or creates a file for reading and writing without following a link
// (for the program's own files: scan logs, the registry, preview files).
// With truncate the old content is dropped.
int OpenReadWrite(const std::string& path, bool truncate, File* file);

// Last-write time of a path as seconds and nanoseconds since 1970.
int FileModificationTime(const std::string& path, std::int64_t* seconds, std::int64_t* nanoseconds);

bool PathExists(const std::string& path);
// Writes the cached data of the file system a path lies on to its device (syncfs).
int SyncFileSystemOf(const std::string& path);
bool IsDirectory(const std::string& path);

}  // namespace sl

namespace sl {

// Sets a file's access and modification times (seconds and nanoseconds since
// 1970), without following a link.
int SetFileTimes(const std::string& path, std::int64_t accessSeconds, std::int64_t accessNanoseconds,
                 std::int64_t writeSeconds, std::int64_t writeNanoseconds);

// The device a path's file system lives on (st_dev), and the device a block
// device node stands for (st_rdev); false when the path cannot be examined.
bool FileSystemDeviceOf(const std::string& path, std::uint64_t* device);
bool BlockDeviceNumberOf(const std::string& devicePath, std::uint64_t* device);

}  // namespace sl
