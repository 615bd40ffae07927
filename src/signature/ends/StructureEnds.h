#pragma once
// The end finders that walk a format's structure, falling back to the
// marker or next-start rule when the walk cannot tell. A finder answers 0
// when the start matched but the structure is broken: nothing is carved.

#include <cstdint>
#include <optional>

#include "signature/SignatureInternal.h"
#include "signature/ends/Walks.h"

namespace sl::signature {

// Runs walk over the carve starting at the context's start sector within
// budget: the end, 0 when broken, nothing when the walk cannot tell.
std::optional<std::uint64_t> WalkCarve(SignatureContext& context, std::uint64_t budget,
                                       ends::WalkEnd (*walk)(ends::ByteReader&));

std::uint64_t IsoMediaEnd(SignatureContext&, ByteView);
std::uint64_t MatroskaEnd(SignatureContext&, ByteView);
std::uint64_t FlvEnd(SignatureContext&, ByteView);
std::uint64_t MpegPsEnd(SignatureContext&, ByteView);
std::uint64_t Mp3End(SignatureContext&, ByteView);
std::uint64_t GzipEnd(SignatureContext&, ByteView);
std::uint64_t TarEnd(SignatureContext&, ByteView);
std::uint64_t SevenZipWalkEnd(SignatureContext&, ByteView);
std::uint64_t SqliteEnd(SignatureContext&, ByteView);
std::uint64_t TiffEnd(SignatureContext&, ByteView);
std::uint64_t PsdEnd(SignatureContext&, ByteView);
std::uint64_t PdfIncrementalEnd(SignatureContext&, ByteView);
// zip and OOXML packages: the last end record and its comment.
std::uint64_t ZipWithCommentEnd(SignatureContext&, ByteView);
std::uint64_t OoxmlWithCommentEnd(SignatureContext&, ByteView);

FileType RecogniseTar(SignatureContext&, ByteView);
// An mp3 without a tag: four frames of one stream chained from the start.
FileType RecogniseMp3Frames(SignatureContext&, ByteView);

}  // namespace sl::signature
