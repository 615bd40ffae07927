#pragma once
// Text documents recognised from a text start and ended at the first sector
// that is not text.

#include <cstddef>

#include "platform/ByteView.h"
#include "signature/Signatures.h"

namespace sl::signature {


enum class TextEncoding { kByte, kUtf16Le, kUtf16Be };  // kByte: UTF-8 or Latin-1

TextEncoding EncodingOf(ByteView firstSector);
// Bytes of text from `from` up to the first that is not text.
std::size_t TextPrefix(ByteView bytes, TextEncoding encoding, std::size_t from);
// Where text ends in a sector: the whole sector when it is text throughout;
// before zero padding; else after the last line break. With `continues` (the
// sector follows text), a short run with no line break is taken for chance
// bytes and the file ends at the sector's start (0).
std::size_t TextCut(ByteView sector, TextEncoding encoding, std::size_t from, bool continues);

FileType RecogniseText(SignatureContext& context, ByteView b);
std::uint64_t TextEnd(SignatureContext& context, ByteView b);

}  // namespace sl::signature
