#pragma once
// What a part of the full scan knew when its sweep stopped, as bytes beside
// its log: what a continued scan needs to go on as if the sweep had never
// stopped. Little-endian, each list preceded by its length; a reader that
// runs out of bytes or meets an absurd length fails instead of guessing.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ByteView.h"

namespace sl {

class SweepStateWriter {
public:
    void U8(std::uint8_t value) { bytes_.push_back(value); }
    void U32(std::uint32_t value) { Le(value, 4); }
    void U64(std::uint64_t value) { Le(value, 8); }
    void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
    void Bytes(ByteView bytes) {
        U64(bytes.size());
        bytes_.insert(bytes_.end(), bytes.data(), bytes.data() + bytes.size());
    }
    std::vector<unsigned char>& Data() { return bytes_; }

private:
    void Le(std::uint64_t value, int n) {
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    std::vector<unsigned char> bytes_;
};

class SweepStateReader {
public:
    explicit SweepStateReader(ByteView bytes) : bytes_(bytes) {}
    bool Ok() const { return ok_; }
    bool AtEnd() const { return ok_ && at_ == bytes_.size(); }
    std::uint8_t U8() { return Has(1) ? bytes_.U8(at_++) : 0; }
    std::uint32_t U32() {
        if (!Has(4)) return 0;
        const std::uint32_t v = bytes_.U32(at_);
        at_ += 4;
        return v;
    }
    std::uint64_t U64() {
        if (!Has(8)) return 0;
        const std::uint64_t v = bytes_.U64(at_);
        at_ += 8;
        return v;
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    // A list length whose items take at least itemBytes each: never more than
    // the bytes left could hold.
    std::size_t Count(std::size_t itemBytes) {
        const std::uint64_t n = U64();
        if (!ok_ || itemBytes == 0 || n > (bytes_.size() - at_) / itemBytes) {
            ok_ = false;
            return 0;
        }
        return static_cast<std::size_t>(n);
    }
    std::vector<unsigned char> Bytes() {
        const std::size_t n = Count(1);
        std::vector<unsigned char> out;
        if (!ok_) return out;
        out.assign(bytes_.data() + at_, bytes_.data() + at_ + n);
        at_ += n;
        return out;
    }
    void Fail() { ok_ = false; }

private:
    bool Has(std::size_t n) {
        if (ok_ && n <= bytes_.size() - at_) return true;
        ok_ = false;
        return false;
    }
    ByteView bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// The state file of a log ("_Sweep" after its record file's path).
std::string SweepStatePath(const std::string& recordFilePath);
// Writes body under an eight-character tag and a checksum, replacing what
// was there; a failed write leaves no file.
int WriteSweepState(const std::string& path, std::string_view tag, const std::vector<unsigned char>& body);
// The body of a state file of that tag; false when there is none or it is
// torn, of another tag or damaged.
bool ReadSweepState(const std::string& path, std::string_view tag, std::vector<unsigned char>* body);
// A finished sweep leaves nothing to continue.
void RemoveSweepState(const std::string& path);

}  // namespace sl
