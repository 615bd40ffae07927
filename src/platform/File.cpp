/*
 * Wraps a Linux file descriptor with positioned reads and writes, and adds path helpers for
 * opening, testing, syncing and timestamps. File keeps its own position_ and passes explicit
 * offsets to the kernel, so ReadAt leaves the position alone while Read, Write and CopyFileBytes
 * move it. The open functions close whatever the File held before trying the new path, so a failed
 * open leaves it closed. The read, write and copy loops repeat a call that a signal interrupted.
 */
#include "platform/File.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Errors.h"

namespace sl {

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        position_ = other.position_;
        // Ownership moves: two File objects holding one descriptor would both close it.
        other.fd_ = -1;
    }
    return *this;
}

void File::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    position_ = 0;
}

int File::ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) const {
    *got = 0;
    if (fd_ < 0) return kErrorInvalidHandle;
    // off_t is signed, so a larger offset would turn negative.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return kErrorInvalidParameter;
    auto* out = static_cast<unsigned char*>(buffer);
    while (*got < count) {
        const ssize_t n = ::pread(fd_, out + *got, count - *got, static_cast<off_t>(offset + *got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return LastError();
        }
        // End of file: success with a short *got, which callers must check.
        if (n == 0) break;
        *got += static_cast<std::size_t>(n);
    }
    return kErrorSuccess;
}

int File::Read(void* buffer, std::size_t count, std::size_t* got) {
    const int error = ReadAt(position_, buffer, count, got);
    // Moves by what arrived even on error, so a later Read goes on after the last good byte.
    position_ += *got;
    return error;
}

int File::Write(const void* buffer, std::size_t count, std::size_t* written) {
    *written = 0;
    if (fd_ < 0) return kErrorInvalidHandle;
    const auto* in = static_cast<const unsigned char*>(buffer);
    while (*written < count) {
        const ssize_t n = ::pwrite(fd_, in + *written, count - *written, static_cast<off_t>(position_));
        if (n < 0) {
            if (errno == EINTR) continue;
            return LastError();
        }
        if (n == 0) return kErrorWriteFault;
        *written += static_cast<std::size_t>(n);
        // Kept in step with each piece, so after a failure position_ is just past the bytes
        // written.
        position_ += static_cast<std::uint64_t>(n);
    }
    return kErrorSuccess;
}

int File::Size(std::uint64_t* size) const {
    *size = 0;
    struct stat st {};
    if (fd_ < 0) return kErrorInvalidHandle;
    if (::fstat(fd_, &st) != 0) return LastError();
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return LastError();
        *size = bytes;
        return kErrorSuccess;
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return kErrorSuccess;
}

bool File::IsBlockDevice() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISBLK(st.st_mode);
}

bool File::IsRegularFile() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

int CopyFileBytes(const File& in, std::uint64_t inOffset, File& out, std::size_t count, std::size_t* copied) {
    *copied = 0;
    if (!in.IsOpen() || !out.IsOpen()) return kErrorInvalidHandle;
    if (inOffset > static_cast<std::uint64_t>(INT64_MAX)) return kErrorInvalidParameter;
    loff_t from = static_cast<loff_t>(inOffset);
    loff_t to = static_cast<loff_t>(out.Position());
    int result = kErrorSuccess;
    while (*copied < count) {
        // The kernel advances from and to by what it copied, and with explicit offsets neither
        // descriptor's own position moves. A result of 0 means the input has ended, and the short
        // copy counts as success.
        const ssize_t n = ::copy_file_range(in.Descriptor(), &from, out.Descriptor(), &to, count - *copied, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = LastError();
            break;
        }
        if (n == 0) break;
        *copied += static_cast<std::size_t>(n);
    }
    // Runs on failure too, so the position covers the bytes that did get copied.
    out.Seek(static_cast<std::uint64_t>(to));
    return result;
}

int File::SectorSize(std::uint32_t* size) const {
    int bytes = 0;
    if (fd_ < 0) return kErrorInvalidHandle;
    if (::ioctl(fd_, BLKSSZGET, &bytes) != 0 || bytes <= 0) return LastError();
    *size = static_cast<std::uint32_t>(bytes);
    return kErrorSuccess;
}

int File::Sync() const {
    if (fd_ < 0) return kErrorInvalidHandle;
    return ::fsync(fd_) == 0 ? kErrorSuccess : LastError();
}

// position_ stays where it is; a Write that starts beyond the new end leaves a gap that reads as
// zeros.
int File::Truncate(std::uint64_t size) const {
    if (fd_ < 0) return kErrorInvalidHandle;
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? kErrorSuccess : LastError();
}

int OpenReadOnly(const std::string& path, File* file) {
    file->Close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return LastError();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Taken before close, which may change errno.
        const int error = LastError();
        ::close(fd);
        return error;
    }
    // Opening a folder with O_RDONLY succeeds, so it is turned away here rather than at the first
    // read.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kErrorDirectory;
    }
    *file = File(fd);
    return kErrorSuccess;
}

int CreateNewFile(const std::string& path, File* file) {
    file->Close();
    // O_EXCL makes the check and the creation one step: an existing name, even a dangling link,
    // fails with kErrorFileExists. The umask can narrow 0644.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return LastError();
    *file = File(fd);
    return kErrorSuccess;
}

int OpenReadWrite(const std::string& path, bool truncate, File* file) {
    file->Close();
    // With O_NOFOLLOW a symbolic link as the last part of path fails with ELOOP, given as
    // kErrorCantResolveFilename.
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return LastError();
    *file = File(fd);
    return kErrorSuccess;
}

int FileModificationTime(const std::string& path, std::int64_t* seconds, std::int64_t* nanoseconds) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return LastError();
    *seconds = st.st_mtim.tv_sec;
    *nanoseconds = st.st_mtim.tv_nsec;
    return kErrorSuccess;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as existing, while IsDirectory looks
    // at the target.
    return ::lstat(path.c_str(), &st) == 0;
}

int SyncFileSystemOf(const std::string& path) {
    // syncfs takes any descriptor on the file system; O_DIRECTORY makes an existing path that is
    // no folder fail with kErrorPathNotFound.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (fd < 0) return LastError();
    const int result = ::syncfs(fd) == 0 ? kErrorSuccess : LastError();
    ::close(fd);
    return result;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace sl

namespace sl {

int SetFileTimes(const std::string& path, std::int64_t accessSeconds, std::int64_t accessNanoseconds,
                 std::int64_t writeSeconds, std::int64_t writeNanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(accessSeconds);
    times[0].tv_nsec = static_cast<long>(accessNanoseconds);
    times[1].tv_sec = static_cast<time_t>(writeSeconds);
    times[1].tv_nsec = static_cast<long>(writeNanoseconds);
    // Sets the times of a symbolic link itself, not of its target.
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ? kErrorSuccess : LastError();
}

bool FileSystemDeviceOf(const std::string& path, std::uint64_t* device) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    *device = st.st_dev;
    return true;
}

// st_rdev is the device this node stands for; st_dev would name the file system that holds the
// node.
bool BlockDeviceNumberOf(const std::string& devicePath, std::uint64_t* device) {
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    *device = st.st_rdev;
    return true;
}

}  // namespace sl
