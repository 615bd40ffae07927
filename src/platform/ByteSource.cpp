#include "platform/ByteSource.h"

#include <algorithm>
#include <cstring>

#include "platform/Errors.h"

namespace sl {

std::shared_ptr<FileSource> FileSource::Open(const std::string& path, int* error) {
    auto source = std::make_shared<FileSource>();
    *error = OpenReadOnly(path, &source->file_);
    if (*error != kErrorSuccess) return nullptr;
    *error = source->file_.Size(&source->size_);
    if (*error != kErrorSuccess) return nullptr;
    return source;
}

int FileSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) {
    return file_.ReadAt(offset, buffer, count, got);
}

int MemorySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) {
    *got = 0;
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
    const auto bad = badBlocks_.lower_bound(first);
    if (bad == badBlocks_.end() || *bad > last) return inner_->ReadAt(offset, buffer, count, got);
    const std::uint64_t goodBytes = *bad * 512 > offset ? *bad * 512 - offset : 0;
    if (goodBytes > 0) {
        const int error = inner_->ReadAt(offset, buffer, static_cast<std::size_t>(goodBytes), got);
        if (error != kErrorSuccess) return error;
    }
    return kErrorIoDevice;
}

}  // namespace sl
