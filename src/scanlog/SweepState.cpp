/*
 * Saves and loads a stopped sweep's state as one file: an eight-byte tag, the body and an
 * eight-byte checksum over both. WriteSweepState puts the file together in memory and writes it in
 * one go, and ReadSweepState gives out the body only after size, tag and checksum agree. The
 * body's content is left to the caller.
 */
#include "scanlog/SweepState.h"

#include <algorithm>
#include <new>

#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Paths.h"

namespace sl {

namespace {

constexpr std::size_t kTagBytes = 8;
constexpr std::size_t kChecksumBytes = 8;
// A part's state is a small share of its log; a larger file is none of ours.
constexpr std::uint64_t kMaxStateBytes = std::uint64_t{1} << 32;

std::uint64_t Fnv1a(const unsigned char* bytes, std::size_t size) {
    std::uint64_t hash = 14695981039346656037ull;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

}  // namespace

std::string SweepStatePath(const std::string& recordFilePath) { return recordFilePath + "_Sweep"; }

int WriteSweepState(const std::string& path, std::string_view tag, const std::vector<unsigned char>& body) {
    if (tag.size() != kTagBytes) return kErrorInvalidParameter;
    SweepStateWriter out;
    // The tag has no length before it, because the reader expects exactly eight bytes.
    for (const char c : tag) out.U8(static_cast<std::uint8_t>(c));
    std::vector<unsigned char>& bytes = out.Data();
    bytes.insert(bytes.end(), body.begin(), body.end());
    // The hash is computed before U64 appends to the same vector, so it covers the tag and the
    // body but not itself.
    out.U64(Fnv1a(bytes.data(), bytes.size()));
    File file;
    int error = OpenReadWrite(path, true, &file);
    std::size_t written = 0;
    if (error == kErrorSuccess) error = file.Write(bytes.data(), bytes.size(), &written);
    if (error == kErrorSuccess && written != bytes.size()) error = kErrorWriteFault;
    if (error != kErrorSuccess) RemoveSweepState(path);
    return error;
}

bool ReadSweepState(const std::string& path, std::string_view tag, std::vector<unsigned char>* body) {
    body->clear();
    File file;
    if (tag.size() != kTagBytes || !PathExists(path) || OpenReadOnly(path, &file) != kErrorSuccess) return false;
    std::uint64_t size = 0;
    // The smallest valid file is 16 bytes, a tag and a checksum around an empty body. The check
    // also keeps the subtraction for end below from wrapping.
    if (file.Size(&size) != kErrorSuccess || size < kTagBytes + kChecksumBytes || size > kMaxStateBytes) return false;
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::size_t got = 0;
    if (file.ReadAt(0, bytes.data(), bytes.size(), &got) != kErrorSuccess || got != bytes.size()) return false;
    const std::size_t end = bytes.size() - kChecksumBytes;
    if (!std::equal(tag.begin(), tag.end(), bytes.begin(),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }) ||
        ByteView(bytes.data(), bytes.size()).U64(end) != Fnv1a(bytes.data(), end)) {
        return false;
    }
    body->assign(bytes.begin() + kTagBytes, bytes.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

void RemoveSweepState(const std::string& path) { (void)RemoveTree(path); }

}  // namespace sl
