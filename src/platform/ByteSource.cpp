/*
 * Serves positioned reads from files, memory, images with a rescue map and block devices, plus
 * wrappers that fail on purpose. A read can return an error together with the bytes before the
 * failure, so callers must look at both the result and *got. The wrappers decide before touching
 * their inner source whether to pass a read on, cut it short or refuse it. OpenImageSource chooses
 * between a bare FileSource and a MappedSource, and DirectDeviceSource falls back to its buffered
 * File when direct reads are not possible.
 */
#include "platform/ByteSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Errors.h"

namespace sl {

std::shared_ptr<FileSource> FileSource::Open(const std::string& path, int* error) {
    auto source = std::make_shared<FileSource>();
    *error = OpenReadOnly(path, &source->file_);
    if (*error != kErrorSuccess) return nullptr;
    *error = source->file_.Size(&source->size_);
    if (*error != kErrorSuccess) return nullptr;
    source->regular_ = source->file_.IsRegularFile();
    return source;
}

int FileSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) {
    return file_.ReadAt(offset, buffer, count, got);
}

void FileSource::AdviseSequential() {
    // Offset and length 0 cover the whole file. The result is dropped because the advice only
    // affects speed.
    if (file_.IsOpen()) (void)posix_fadvise(file_.Descriptor(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

int MemorySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) {
    *got = 0;
    // Also keeps the subtraction below from wrapping.
    if (offset >= bytes_.size()) return kErrorSuccess;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - offset));
    std::memcpy(buffer, bytes_.data() + offset, n);
    *got = n;
    return kErrorSuccess;
}

int FaultySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) {
    *got = 0;
    if (count == 0) return kErrorSuccess;
    const std::uint64_t first = offset / 512;
    const std::uint64_t last = (offset + count - 1) / 512;
    // The set is ordered, so this finds the first bad block at or after the read's first one.
    // Reading 2000 bytes at 1000 touches blocks 1 to 5; with block 3 bad, 1536 - 1000 = 536 bytes
    // arrive before the error.
    const auto bad = badBlocks_.lower_bound(first);
    if (bad == badBlocks_.end() || *bad > last) return inner_->ReadAt(offset, buffer, count, got);
    const std::uint64_t goodBytes = *bad * 512 > offset ? *bad * 512 - offset : 0;
    if (goodBytes > 0) {
        const int error = inner_->ReadAt(offset, buffer, static_cast<std::size_t>(goodBytes), got);
        if (error != kErrorSuccess) return error;
    }
    return kErrorIoDevice;
}

int FlakySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) {
    *got = 0;
    if (count == 0) return kErrorSuccess;
    bool fails = false;
    for (std::uint64_t sector = offset / 512; sector <= (offset + count - 1) / 512; ++sector) {
        // No early exit: each touched sector must be counted even after one has failed, or a retry
        // of the same range would meet uneven counts. A fresh read of sectors 0 and 1 fails with
        // counts 1 and 1, and its repeat succeeds with 2 and 2.
        if (++reads_[sector] % 2 == 1) fails = true;
    }
    if (fails) return kErrorIoDevice;
    return inner_->ReadAt(offset, buffer, count, got);
}

int MappedSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) {
    *got = 0;
    if (count == 0) return kErrorSuccess;
    Range wanted;
    if (!Range::Make(offset, count, &wanted)) return kErrorInvalidParameter;
    // Past the end of the image there is nothing to refuse: the inner source
    // gives its short read.
    const Range inside = wanted.Intersect({0, map_.Size()});
    const std::uint64_t unfinished = inside.Empty() ? wanted.End() : map_.FirstUnfinished(inside);
    // No gap is touched, so the whole count goes to the inner source, including any part beyond
    // the map.
    if (unfinished >= inside.End()) return inner_->ReadAt(offset, buffer, count, got);
    if (unfinished > offset) {
        const int error = inner_->ReadAt(offset, buffer, static_cast<std::size_t>(unfinished - offset), got);
        if (error != kErrorSuccess) return error;
    }
    return kErrorIoDevice;
}

std::shared_ptr<ByteSource> OpenImageSource(const std::string& path, int* error, std::string* message) {
    std::shared_ptr<ByteSource> source = FileSource::Open(path, error);
    if (!source) return nullptr;
    const std::string mapPath = RescueMapPathOf(path);
    if (!PathExists(mapPath)) return source;
    RescueMap map;
    std::string why;
    *error = LoadRescueMapOfImage(mapPath, source->Size(), &map, &why);
    if (*error != kErrorSuccess) {
        if (message != nullptr) *message = why;
        return nullptr;
    }
    return std::make_shared<MappedSource>(std::move(source), std::move(map));
}

std::shared_ptr<DirectDeviceSource> DirectDeviceSource::Open(const std::string& path, int* error) {
    std::shared_ptr<DirectDeviceSource> source(new DirectDeviceSource());
    *error = OpenReadOnly(path, &source->buffered_);
    if (*error != kErrorSuccess) return nullptr;
    *error = source->buffered_.Size(&source->size_);
    if (*error != kErrorSuccess) return nullptr;
    if (!source->buffered_.IsBlockDevice()) return source;
    std::uint32_t sectorSize = 512;
    // posix_memalign refuses an alignment that is not a power of two, so for such an answer the
    // default of 4096 stays.
    if (source->buffered_.SectorSize(&sectorSize) == kErrorSuccess && sectorSize >= 512 &&
        (sectorSize & (sectorSize - 1)) == 0) {
        source->alignment_ = sectorSize;
    }
    // At least 1 MiB and, both values being powers of two, a multiple of the alignment, so capping
    // a read to it in ReadAt keeps the length aligned.
    source->bounceSize_ = std::max<std::size_t>(1 << 20, source->alignment_);
    void* memory = nullptr;
    if (::posix_memalign(&memory, std::max<std::size_t>(4096, source->alignment_), source->bounceSize_) != 0) {
        return source;  // no aligned memory: read through the page cache
    }
    source->bounce_ = static_cast<unsigned char*>(memory);
    // A failed open leaves directFd_ negative, which sends ReadAt to buffered_.
    source->directFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
    return source;
}

DirectDeviceSource::~DirectDeviceSource() {
    if (directFd_ >= 0) ::close(directFd_);
    std::free(bounce_);
}

int DirectDeviceSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) {
    *got = 0;
    if (directFd_ < 0) return buffered_.ReadAt(offset, buffer, count, got);
    auto* out = static_cast<unsigned char*>(buffer);
    while (*got < count && offset + *got < size_) {
        const std::uint64_t at = offset + *got;
        // O_DIRECT wants offset, length and memory aligned, so the read is widened to whole
        // sectors and the wanted part copied out. With alignment 512, 100 bytes at 1000 give start
        // 512, skip 488 and length 1024.
        const std::uint64_t start = at / alignment_ * alignment_;
        const std::uint64_t skip = at - start;
        const std::uint64_t want = std::min<std::uint64_t>(count - *got, size_ - at);
        std::uint64_t length = (skip + want + alignment_ - 1) / alignment_ * alignment_;
        length = std::min<std::uint64_t>(length, bounceSize_);
        const ssize_t n = ::pread(directFd_, bounce_, static_cast<std::size_t>(length), static_cast<off_t>(start));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EINVAL) {
                // The device or its driver takes no direct reads after all.
                ::close(directFd_);
                directFd_ = -1;
                std::size_t rest = 0;
                const int error = buffered_.ReadAt(at, out + *got, count - *got, &rest);
                *got += rest;
                return error;
            }
            return LastError();
        }
        // Nothing past the skipped bytes arrived; another round would ask for the same again
        // without progress.
        if (static_cast<std::uint64_t>(n) <= skip) break;
        const auto usable = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n) - skip, want));
        std::memcpy(out + *got, bounce_ + skip, usable);
        *got += usable;
        if (static_cast<std::uint64_t>(n) < length) break;
    }
    return kErrorSuccess;
}

}  // namespace sl
