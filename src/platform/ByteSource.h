#pragma once
// What a disk reader reads from: a file or device, a memory buffer (tests and
// fuzzing), or a wrapper that fails chosen sectors (the "reads fail in places"
// paths). Reads are positioned and never move a shared file position.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/RescueMap.h"

namespace sl {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to count bytes at offset; *got is what arrived (less at the end).
    // An error may come with some bytes already read.
    virtual int ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) = 0;
    virtual std::uint64_t Size() const = 0;
    // The reads that follow go through the source from start to end (the
    // kernel may read ahead further).
    virtual void AdviseSequential() {}
    // The regular file whose bytes these are unchanged, when they are that;
    // copies can then move them file to file in the kernel.
    virtual const File* PlainFile() const { return nullptr; }
};

class FileSource final : public ByteSource {
public:
    // Opens path read-only; *error receives the result.
    static std::shared_ptr<FileSource> Open(const std::string& path, int* error);
    int ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) override;
    std::uint64_t Size() const override { return size_; }
    void AdviseSequential() override;
    const File* PlainFile() const override { return regular_ ? &file_ : nullptr; }
    const File& file() const { return file_; }

private:
    File file_;
    std::uint64_t size_ = 0;
    bool regular_ = false;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
    int ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) override;
    std::uint64_t Size() const override { return bytes_.size(); }
    std::vector<unsigned char>& bytes() { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

// Fails every read that touches one of the given 512-byte blocks: the bytes
// before the first bad block arrive, then the read reports kErrorIoDevice.
class FaultySource final : public ByteSource {
public:
    FaultySource(std::shared_ptr<ByteSource> inner, std::set<std::uint64_t> badBlocks)
        : inner_(std::move(inner)), badBlocks_(std::move(badBlocks)) {}
    int ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) override;
    std::uint64_t Size() const override { return inner_->Size(); }

private:
    std::shared_ptr<ByteSource> inner_;
    std::set<std::uint64_t> badBlocks_;
};

// Fails a read whenever a sector it touches is read for an odd time (the
// first, third, ...): a disk that answers every other try.
class FlakySource final : public ByteSource {
public:
    explicit FlakySource(std::shared_ptr<ByteSource> inner) : inner_(std::move(inner)) {}
    int ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) override;
    std::uint64_t Size() const override { return inner_->Size(); }

private:
    std::shared_ptr<ByteSource> inner_;
    std::map<std::uint64_t, std::uint32_t> reads_;
};

// An image read through the map of its rescue copy: bytes the map does not
// mark finished were never read from the disk (the image holds zeros there),
// so a read that touches them fails as the disk did, after the finished bytes
// before them.
class MappedSource final : public ByteSource {
public:
    MappedSource(std::shared_ptr<ByteSource> inner, RescueMap map) : inner_(std::move(inner)), map_(std::move(map)) {}
    int ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) override;
    std::uint64_t Size() const override { return inner_->Size(); }
    void AdviseSequential() override { inner_->AdviseSequential(); }
    const RescueMap& Map() const { return map_; }

private:
    std::shared_ptr<ByteSource> inner_;
    RescueMap map_;
};

// Opens an image file; with a rescue map beside it (IMAGE.map) the image is
// read through it. A map that cannot be read fails the open with its error,
// and *message (when given) says why.
std::shared_ptr<ByteSource> OpenImageSource(const std::string& path, int* error, std::string* message = nullptr);

// A block device read with O_DIRECT, so that a failing disk's slow reads are
// not multiplied by the page cache's read-ahead and retried whole; reads go
// through an aligned buffer. Where the device refuses direct reads (EINVAL)
// it reads through the page cache instead. Regular files are never opened
// this way.
class DirectDeviceSource final : public ByteSource {
public:
    static std::shared_ptr<DirectDeviceSource> Open(const std::string& path, int* error);
    ~DirectDeviceSource() override;
    int ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) override;
    std::uint64_t Size() const override { return size_; }
    bool Direct() const { return directFd_ >= 0; }

private:
    DirectDeviceSource() = default;
    File buffered_;
    int directFd_ = -1;
    std::uint32_t alignment_ = 4096;
    unsigned char* bounce_ = nullptr;
    std::size_t bounceSize_ = 0;
    std::uint64_t size_ = 0;
};

}  // namespace sl
