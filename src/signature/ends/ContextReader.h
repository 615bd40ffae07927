#pragma once
// The bounded reader of a carve on the disk: from the carve's first sector,
// limited by the type's budget and the target's end, through the sweep's
// window. Small blocks are read as the walk asks for them (a box walk needs
// a few bytes every few megabytes), and the last 64 KiB of them are kept so
// a walk that comes back to a place (TIFF directories point anywhere) does
// not read it again.

#include <array>
#include <memory>
#include <vector>

#include "signature/Signatures.h"
#include "signature/ends/Walks.h"

namespace sl::signature::ends {

class ContextReader final : public ByteReader {
public:
    ContextReader(SignatureContext& context, std::uint64_t budget);
    std::uint64_t Limit() const override { return limit_; }
    bool Read(std::uint64_t offset, std::span<unsigned char> out) override;
    std::uint64_t BytesRead() const { return bytesRead_; }

private:
    static constexpr std::uint64_t kBlockBytes = 4096;
    struct Block {
        std::unique_ptr<unsigned char[]> data;  // kBlockBytes, allocated on first use
        std::uint64_t index = 0;
        std::size_t bytes = 0;
        std::uint64_t used = 0;
        bool valid = false;
    };
    Block* Fetch(std::uint64_t index);

    SignatureContext& context_;
    std::uint64_t limit_ = 0;
    std::uint64_t blockBytes_ = kBlockBytes;
    std::array<Block, 16> blocks_;
    std::uint64_t clock_ = 0;
    std::uint64_t bytesRead_ = 0;
};

}  // namespace sl::signature::ends
