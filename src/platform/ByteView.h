#pragma once
// Little-endian reads over bytes from a disk. Every read is bounds-checked:
// a field that does not lie wholly inside the view reads as 0, so parsers test
// Has() where the difference matters and never read outside the buffer.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace sl {

class ByteView {
public:
    ByteView() = default;
    ByteView(const unsigned char* data, std::size_t size) : bytes_(data, size) {}
    explicit ByteView(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    const unsigned char* data() const { return bytes_.data(); }
    bool Has(std::size_t offset, std::size_t count) const {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }

    std::uint8_t U8(std::size_t offset) const { return Has(offset, 1) ? bytes_[offset] : 0; }
    std::uint16_t U16(std::size_t offset) const { return static_cast<std::uint16_t>(Le(offset, 2)); }
    std::uint32_t U32(std::size_t offset) const { return static_cast<std::uint32_t>(Le(offset, 4)); }
    std::uint64_t U64(std::size_t offset) const { return Le(offset, 8); }
    std::uint16_t U16Be(std::size_t offset) const { return static_cast<std::uint16_t>(Be(offset, 2)); }
    std::uint32_t U32Be(std::size_t offset) const { return static_cast<std::uint32_t>(Be(offset, 4)); }
    std::uint64_t U64Be(std::size_t offset) const { return Be(offset, 8); }

    // True when the bytes at offset equal text (which may hold NUL bytes).
    bool Matches(std::size_t offset, std::string_view text) const {
        return Has(offset, text.size()) && std::memcmp(bytes_.data() + offset, text.data(), text.size()) == 0;
    }

    // The view from offset for count bytes, clipped to what exists.
    ByteView Sub(std::size_t offset, std::size_t count = SIZE_MAX) const {
        if (offset > bytes_.size()) return {};
        const std::size_t n = count < bytes_.size() - offset ? count : bytes_.size() - offset;
        return ByteView(bytes_.subspan(offset, n));
    }

private:
    std::uint64_t Le(std::size_t offset, std::size_t n) const {
        if (!Has(offset, n)) return 0;
        std::uint64_t v = 0;
        for (std::size_t i = n; i-- > 0;) v = (v << 8) | bytes_[offset + i];
        return v;
    }
    std::uint64_t Be(std::size_t offset, std::size_t n) const {
        if (!Has(offset, n)) return 0;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes_[offset + i];
        return v;
    }

    std::span<const unsigned char> bytes_;
};

// Little-endian stores into a buffer of known size (for the program's own
// file formats); out-of-range stores are ignored.
inline void StoreLe(std::span<unsigned char> out, std::size_t offset, std::uint64_t value, std::size_t n) {
    if (offset > out.size() || n > out.size() - offset) return;
    for (std::size_t i = 0; i < n; ++i) out[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace sl
