#pragma once
// What a disk reader reads from: a file or device, a memory buffer (tests and
// fuzzing), or a wrapper that fails chosen sectors (the "reads fail in places"
// paths). Reads are positioned and never move a shared file position.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/File.h"

namespace sl {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to count bytes at offset; *got is what arrived (less at the end).
    // An error may come with some bytes already read.
    virtual int ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) = 0;
    virtual std::uint64_t Size() const = 0;
};

class FileSource final : public ByteSource {
public:
    // Opens path read-only; *error receives the result.
    static std::shared_ptr<FileSource> Open(const std::string& path, int* error);
    int ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) override;
    std::uint64_t Size() const override { return size_; }
    const File& file() const { return file_; }

private:
    File file_;
    std::uint64_t size_ = 0;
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

}  // namespace sl
