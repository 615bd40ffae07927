/*
 * Keeps one engine's finds in three files side by side: fixed-size records, a text of folder lists
 * and a table of folder names. AddRecord numbers a record and encodes it into a buffer of 200,
 * which WritePending puts at the place the numbers give. AddChild changes only the lists in
 * memory, and these reach the disk when Flush rewrites both list files whole. OpenInFolder must
 * come first: it reads an earlier log back and sets the counters, so that numbering goes on where
 * it stopped. Record numbers start at 1 and tie all three files together, so a record's place in
 * the file must match its number.
 */
#include "scanlog/ScanLogStore.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <new>

#include "platform/ByteView.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "scanlog/FileCategories.h"
#include "scanlog/ScanSession.h"

namespace sl {

namespace {

constexpr std::size_t kBufferBytes = ScanLogStore::kBufferRecords * kScanLogRecordBytes;  // 69200
constexpr std::size_t kWriteChunkBytes = 65536;

// Record 1 lies at byte 0 and record 3 at byte 692. The number is widened before the
// multiplication, because a long log passes 4 GiB. A caller must keep 0 out, as the subtraction
// would wrap.
std::uint64_t RecordOffset(std::uint32_t recordNumber) {
    return static_cast<std::uint64_t>(recordNumber - 1) * kScanLogRecordBytes;
}

int WriteAt(File& file, std::uint64_t offset, const void* data, std::size_t count) {
    file.Seek(offset);
    std::size_t written = 0;
    return file.Write(data, count, &written);
}

// Reads a whole small file of the log (relation or folder names).
int ReadWhole(File& file, std::string* bytes) {
    bytes->clear();
    std::uint64_t size = 0;
    int error = file.Size(&size);
    if (error != kErrorSuccess) return error;
    if (size > std::numeric_limits<std::size_t>::max() / 2) return kErrorNotEnoughMemory;
    try {
        bytes->resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return kErrorNotEnoughMemory;
    }
    std::size_t got = 0;
    error = file.ReadAt(0, bytes->data(), bytes->size(), &got);
    // Fewer bytes than the stated size may arrive. Trimming to what was read keeps the zero
    // filling of the resize from being parsed as content.
    bytes->resize(got);
    return error;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at pos into *value; false without digits or on overflow.
bool ParseDecimal(std::string_view text, std::size_t* pos, std::uint64_t limit, std::uint64_t* value) {
    std::size_t p = *pos;
    std::uint64_t v = 0;
    const std::size_t start = p;
    while (p < text.size() && IsDigit(text[p])) {
        const auto digit = static_cast<std::uint64_t>(text[p] - '0');
        // Tests before multiplying, so v can't wrap. With the limit 2147483647 and v at 214748364,
        // a digit 7 gives (limit - 7) / 10 = 214748364 and passes, while 8 gives 214748363 and is
        // refused.
        if (v > (limit - digit) / 10) return false;
        v = v * 10 + digit;
        ++p;
    }
    // The position and the value are stored only on success, so after a failure the caller still
    // stands where it began.
    if (p == start) return false;
    *pos = p;
    *value = v;
    return true;
}

// A record number as the relation text writes it (signed 32-bit decimal).
bool ParseRecordNumber(std::string_view text, std::size_t* pos, std::uint32_t* number) {
    std::size_t p = *pos;
    const bool negative = p < text.size() && text[p] == '-';
    if (negative) ++p;
    std::uint64_t v = 0;
    // The negative side reaches one further, to -2147483648, as a signed 32-bit number does.
    if (!ParseDecimal(text, &p, negative ? 0x80000000ULL : 0x7FFFFFFFULL, &v)) return false;
    *pos = p;
    // Undoes the signed form WriteRelationFile uses: the text -1 comes back as record number
    // 4294967295.
    const std::int64_t value = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    *number = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    return true;
}

std::string JoinedCategoryExtensions() {
    // Photo, audio, document, video, archive: the order the ".other" test uses.
    std::string joined;
    for (std::string_view list :
         {PhotoExtensions, AudioExtensions, DocumentExtensions, VideoExtensions, ArchiveExtensions}) {
        if (!joined.empty()) joined.push_back('|');
        joined.append(list);
    }
    return joined;
}

}  // namespace

std::string FormatLogName(const std::string& prefix, std::int64_t number, const CalendarTime& time) {
    return fmt::format("{}_{}_{}{}{}{}{:>2}", prefix, number, time.year, time.month, time.day, time.hour,
                       time.minute);
}

ScanLogStore::ScanLogStore() : categoryExtensions_(JoinedCategoryExtensions()) {}

ScanLogStore::~ScanLogStore() { Close(); }

int ScanLogStore::Open(const ScanSession& session, const std::string& logName) {
    return OpenInFolder(session.ScanFolder(), logName);
}

int ScanLogStore::OpenInFolder(const std::string& folder, const std::string& logName) {
    // A log still open is flushed and its lists are emptied first. Otherwise the entries read
    // below would be added to those of the previous log.
    Close();
    // The log name is one file name inside the scan folder, never a path.
    if (logName.empty() || logName == "." || logName == ".." || logName.find('/') != std::string::npos ||
        logName.find('\0') != std::string::npos) {
        return kErrorInvalidName;
    }
    int error = MakeDirectories(folder);
    if (error != kErrorSuccess && error != kErrorFileExists && error != kErrorAlreadyExists) return error;

    recordFilePath_ = JoinPath(folder, logName);
    relationFilePath_ = recordFilePath_ + "_Relation";
    dirInfoFilePath_ = recordFilePath_ + "_DirInfo";
    if ((error = OpenReadWrite(recordFilePath_, false, &recordFile_)) != kErrorSuccess) return error;
    if ((error = OpenReadWrite(relationFilePath_, false, &relationFile_)) != kErrorSuccess) return error;
    std::uint64_t recordBytes = 0;
    if ((error = recordFile_.Size(&recordBytes)) != kErrorSuccess) return error;

    // Records are appended after the whole records already there (a torn
    // last record is overwritten), so that numbers keep matching positions
    // when a saved log is continued.
    const std::uint64_t wholeRecords = recordBytes / kScanLogRecordBytes;
    // A file of 1000 bytes holds two whole records, so the next one is number 3 and goes to byte
    // 692, over the 308 torn bytes. At the clamped maximum AddRecord gives out no more numbers.
    recordCount_ = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(wholeRecords, std::numeric_limits<std::uint32_t>::max()));
    totalBytes_ = static_cast<std::uint64_t>(recordCount_) * kScanLogRecordBytes;
    pendingBytes_ = 0;
    deferredWriteError_ = 0;
    recordFile_.Seek(totalBytes_);

    std::string text;
    if (ReadWhole(relationFile_, &text) == kErrorSuccess && !text.empty()) ParseRelation(text);
    relationFile_.Seek(0);

    int result = kErrorSuccess;
    try {
        // Without the buffer the log still opens and the folder names are still read, but the
        // caller gets the memory error. AddRecord tests the buffer's size before it encodes into
        // it.
        buffer_.assign(kBufferBytes, 0);
    } catch (const std::bad_alloc&) {
        buffer_.clear();
        result = kErrorNotEnoughMemory;
    }

    if (OpenReadWrite(dirInfoFilePath_, false, &dirInfoFile_) != kErrorSuccess) return result;
    std::string entries;
    if (ReadWhole(dirInfoFile_, &entries) != kErrorSuccess) return result;
    const ByteView bytes(reinterpret_cast<const unsigned char*>(entries.data()), entries.size());
    // An entry is the folder id (4 bytes), the record number (4) and the name (260), 268 in all. A
    // torn entry at the end fails Has and is left out.
    for (std::size_t offset = 0; bytes.Has(offset, kDirInfoEntryBytes); offset += kDirInfoEntryBytes) {
        DirInfoEntry entry;
        entry.folderId = bytes.U32(offset);
        entry.recordNumber = bytes.U32(offset + 4);
        std::memcpy(entry.name.data(), bytes.data() + offset + 8, kNameBytes);
        // The name comes from disk and may fill all its bytes, so the NUL that readers of the
        // entry rely on is set here.
        entry.name[kNameBytes - 1] = '\0';
        folderNames_.push_back(entry);
    }
    dirInfoFile_.Seek(0);
    return result;
}

// Reads back what WriteRelationFile writes. In " | 4294967301 - [1,2]" the key stands for level 1
// and folder id 5, since 4294967301 is 2^32 + 5, and the list gets records 1 and 2. A key that
// can't be read is passed over and the search goes on to the next separator.
void ScanLogStore::ParseRelation(std::string_view text) {
    // The text ends at its first NUL, as a C string would.
    text = text.substr(0, text.find('\0'));
    std::size_t pos = 0;
    while ((pos = text.find(" | ", pos)) != std::string_view::npos) {
        pos += 3;
        std::uint64_t key = 0;
        if (!ParseDecimal(text, &pos, std::numeric_limits<std::uint64_t>::max(), &key)) continue;
        const std::size_t open = text.find("- [", pos);
        if (open == std::string_view::npos) break;
        pos = open + 3;
        std::vector<std::uint32_t> list;
        std::uint32_t number = 0;
        // Ends at the first thing that is not a number, so "[]" gives an empty list and a text cut
        // off inside a list keeps the numbers before the cut.
        while (ParseRecordNumber(text, &pos, &number)) {
            list.push_back(number);
            if (pos >= text.size() || text[pos] != ',') break;
            ++pos;
        }
        // When a key occurs twice, the later list replaces the earlier one.
        folderChildren_[key] = std::move(list);
    }
}

std::uint32_t ScanLogStore::AddRecord(ScanLogRecord& record) {
    if (recordCount_ == std::numeric_limits<std::uint32_t>::max()) {
        record.recordNumber = 0;  // no number left to give
        return 0;
    }
    // The 201st record pushes out the first 200. This has to happen before the counters below
    // move, because WritePending works out the block's offset from them. The return value is the
    // record number, so a write error is kept for Flush to report, and the first one wins.
    if (pendingBytes_ + kScanLogRecordBytes > kBufferBytes) {
        const int error = WritePending();
        if (error != kErrorSuccess && deferredWriteError_ == kErrorSuccess) deferredWriteError_ = error;
    }
    ++recordCount_;
    totalBytes_ += kScanLogRecordBytes;
    record.recordNumber = recordCount_;
    // If the buffer could not be allocated, the record still gets its number but its bytes are not
    // kept.
    if (buffer_.size() == kBufferBytes) {
        EncodeRecord(record, buffer_.data() + pendingBytes_);
        pendingBytes_ += static_cast<std::uint32_t>(kScanLogRecordBytes);
    }
    return recordCount_;
}

// Writes the buffered records as one block. After 250 records totalBytes_ is 86500 and 50 records
// (17300 bytes) are pending, so the block goes to byte 69200, where record 201 belongs. The buffer
// counts as empty afterwards even when the write failed: the block is not tried again.
int ScanLogStore::WritePending() {
    if (pendingBytes_ == 0) return kErrorSuccess;
    // Each block goes to the place its record numbers give, so a failed
    // block leaves a gap instead of shifting every later record.
    const std::uint64_t offset = totalBytes_ - pendingBytes_;
    const int error = WriteAt(recordFile_, offset, buffer_.data(), pendingBytes_);
    pendingBytes_ = 0;
    return error;
}

void ScanLogStore::AddChild(FolderKey key, std::uint32_t recordNumber, std::uint32_t entryId, const char* name) {
    folderChildren_[key].push_back(recordNumber);
    if (name != nullptr) {
        DirInfoEntry entry;
        entry.folderId = entryId;
        entry.recordNumber = recordNumber;
        // A record is borrowed for its SetName, so that a long name is cut at a character boundary
        // just as in the record file.
        ScanLogRecord holder;
        holder.SetName(name);
        entry.name = holder.name;
        folderNames_.push_back(entry);
    }
    // The path lookups are derived from both lists and would miss the new entry.
    InvalidatePathIndex();
}

// Records go out before the lists that refer to them, and if the last block fails, the lists are
// not written. An error kept from an earlier block is returned only after both lists are written,
// and then forgotten, so it is reported once.
int ScanLogStore::Flush() {
    if (!recordFile_.IsOpen()) return kErrorInvalidHandle;
    if (pendingBytes_ != 0) {
        const int error = WritePending();
        if (error != kErrorSuccess) return error;
    }
    int error = WriteRelationFile();
    if (error == kErrorSuccess) error = WriteDirInfoFile();
    if (error == kErrorSuccess && deferredWriteError_ != kErrorSuccess) error = deferredWriteError_;
    deferredWriteError_ = kErrorSuccess;
    return error;
}

int ScanLogStore::WriteRelationFile() {
    if (!relationFile_.IsOpen()) return kErrorInvalidHandle;
    relationFile_.Seek(0);
    std::string chunk;
    // The spare 64 bytes cover what can be added between two size checks: the separators, a key of
    // up to 20 digits and one number.
    chunk.reserve(kWriteChunkBytes + 64);
    std::size_t written = 0;
    int error = kErrorSuccess;
    // Collects text up to 64 KiB per write. The first error sticks: later calls do nothing and the
    // file is not truncated.
    auto emit = [&](bool force) {
        if (error != kErrorSuccess || chunk.empty() || (!force && chunk.size() < kWriteChunkBytes)) return;
        error = relationFile_.Write(chunk.data(), chunk.size(), &written);
        chunk.clear();
    };
    for (const auto& [key, list] : folderChildren_) {
        chunk.append(" | ");
        chunk.append(fmt::format_int(key).c_str());
        chunk.append(" - [");
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i != 0) chunk.push_back(',');
            // Numbers above 2147483647 come out negative, 3000000000 as -1294967296, and
            // ParseRecordNumber turns them back.
            chunk.append(fmt::format_int(static_cast<std::int32_t>(list[i])).c_str());
            emit(false);
        }
        chunk.push_back(']');
        emit(false);
    }
    emit(true);
    // Cut off anything a longer earlier text (or garbage) left behind.
    if (error == kErrorSuccess) error = relationFile_.Truncate(relationFile_.Position());
    relationFile_.Seek(0);
    return error;
}

int ScanLogStore::WriteDirInfoFile() {
    if (!dirInfoFile_.IsOpen()) return kErrorInvalidHandle;
    dirInfoFile_.Seek(0);
    std::vector<unsigned char> chunk;
    chunk.reserve(kWriteChunkBytes + kDirInfoEntryBytes);
    std::size_t written = 0;
    int error = kErrorSuccess;
    for (std::size_t i = 0; i < folderNames_.size() && error == kErrorSuccess; ++i) {
        const DirInfoEntry& entry = folderNames_[i];
        const std::size_t at = chunk.size();
        chunk.resize(at + kDirInfoEntryBytes);
        const std::span<unsigned char> out(chunk.data() + at, kDirInfoEntryBytes);
        StoreLe(out, 0, entry.folderId, 4);
        StoreLe(out, 4, entry.recordNumber, 4);
        std::memcpy(out.data() + 8, entry.name.data(), kNameBytes);
        // 245 entries make 65660 bytes, the first multiple of 268 to reach the chunk size. The
        // last entry forces out a shorter rest. With no names at all, the loop is passed over and
        // the truncation below leaves an empty file.
        if (chunk.size() >= kWriteChunkBytes || i + 1 == folderNames_.size()) {
            error = dirInfoFile_.Write(chunk.data(), chunk.size(), &written);
            chunk.clear();
        }
    }
    if (error == kErrorSuccess) error = dirInfoFile_.Truncate(dirInfoFile_.Position());
    dirInfoFile_.Seek(0);
    return error;
}

int ScanLogStore::DropRecordsAfter(std::uint32_t count, bool dropFolderLists) {
    if (!recordFile_.IsOpen()) return kErrorInvalidHandle;
    if (count > recordCount_) return kErrorInvalidParameter;
    // The buffer is emptied first because the cut may fall inside it. Afterwards the file alone
    // holds the records and can simply be shortened.
    int error = WritePending();
    if (error != kErrorSuccess) return error;
    recordCount_ = count;
    totalBytes_ = static_cast<std::uint64_t>(count) * kScanLogRecordBytes;
    if ((error = recordFile_.Truncate(totalBytes_)) != kErrorSuccess) return error;
    recordFile_.Seek(totalBytes_);
    if (dropFolderLists) {
        folderChildren_.clear();
    } else {
        for (auto it = folderChildren_.begin(); it != folderChildren_.end();) {
            // Lists left without a record are erased with their key, so no empty folders remain
            // from the dropped part.
            std::erase_if(it->second, [count](std::uint32_t n) { return n > count; });
            it = it->second.empty() ? folderChildren_.erase(it) : std::next(it);
        }
    }
    std::erase_if(folderNames_, [&](const DirInfoEntry& e) { return dropFolderLists || e.recordNumber > count; });
    InvalidatePathIndex();
    // AddChild can leave this index alone, but here the numbers after count will be given to other
    // records, so what was learnt from the file no longer holds.
    folderRecordIndex_.clear();
    folderRecordsScanned_ = 0;
    return Flush();
}

// Can be called on a store that was never opened or is closed already. The result of the flush is
// dropped, so a caller that needs to know about write errors calls Flush first. The record count
// and the file paths stay readable afterwards.
void ScanLogStore::Close() {
    if (recordFile_.IsOpen()) (void)Flush();
    buffer_.clear();
    buffer_.shrink_to_fit();
    pendingBytes_ = 0;
    recordFile_.Close();
    relationFile_.Close();
    dirInfoFile_.Close();
    folderChildren_.clear();
    folderNames_.clear();
    InvalidatePathIndex();
    folderRecordIndex_.clear();
    folderRecordsScanned_ = 0;
}

// Looks only in the file: a record still in the buffer is not found until it has been written. A
// number past the end, or a torn record, gives a read fault and leaves *record as it was.
int ScanLogStore::ReadRecord(std::uint32_t recordNumber, ScanLogRecord* record) {
    if (recordNumber == 0) return kErrorInvalidParameter;
    unsigned char bytes[kScanLogRecordBytes];
    std::size_t got = 0;
    const int error = recordFile_.ReadAt(RecordOffset(recordNumber), bytes, sizeof bytes, &got);
    if (error != kErrorSuccess) return error;
    if (got != sizeof bytes) return kErrorReadFault;
    *record = DecodeRecord(bytes);
    return kErrorSuccess;
}

void ScanLogStore::SetSearchCallback(SearchProgressCallback callback, void* userData) {
    searchCallback_ = callback;
    searchUserData_ = userData;
}

}  // namespace sl
