// Compact found files, their ticks and the file list's model.

#include "ui/FoundFileModel.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/FileTime.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "ui/kit/UiTexts.h"

namespace sl::ui {

namespace {

// Stands for a time stamp of 0 and for every cell of the path column.
const QString kNoTime = QStringLiteral("    ----    ");

// Bytes from 128 up pass unchanged, so the parts of a multi-byte UTF-8 character are never
// altered.
unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// <0, 0, >0 as a case-blind comparison of two texts (ASCII letters folded).
int CompareNoCase(std::string_view a, std::string_view b) {
    // Only the common length is compared; when it matches, the shorter text comes first, so "abc"
    // sorts before "ABCD".
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = Lower(static_cast<unsigned char>(a[i]));
        const unsigned char y = Lower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The text shown and sorted in the type column: "a.tar.gz" gives "gz", a name without a dot
// "file", and a name ending in a dot an empty text. The view may point into the table's name pool,
// so it must not be kept across an Append or Clear.
std::string_view TypeText(const FoundFileTable& table, std::uint32_t record) {
    if (table.IsFolder(record)) return "folder";
    const std::string_view name = table.Name(record);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view("file") : name.substr(dot + 1);
}

}  // namespace

void FoundFileTable::Clear() {
    rows_.clear();
    // clear() alone keeps the capacity; this asks for the memory of a large search to be given
    // back.
    rows_.shrink_to_fit();
    names_.clear();
    names_.shrink_to_fit();
}

void FoundFileTable::Reserve(std::size_t count) {
    rows_.reserve(count);
    // 24 bytes a name is only an estimate; the pool grows by itself when names run longer.
    names_.reserve(count * 24);
}

void FoundFileTable::Append(const ScanLogRecord& r) {
    const std::string_view name = r.Name();
    // The row's name offset is the pool's length before the name is added, so the row must be
    // filled in before names_ grows. A longer name is cut to kNameBytes - 1 bytes, which leaves
    // Record() room for the terminating zero. The three flags are reduced to 0 or 1.
    Row row{r.creationTime,
            r.accessTime,
            r.writeTime,
            r.size,
            r.dataStartSector,
            r.locationSector,
            r.partitionStartSector,
            r.recordNumber,
            r.entryId,
            r.clusterBytes,
            static_cast<std::uint32_t>(names_.size()),
            r.engineKind,
            static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), kNameBytes - 1)),
            r.rootLabel,
            static_cast<std::uint8_t>(r.isFolder != 0),
            static_cast<std::uint8_t>(r.folderDeleted != 0),
            static_cast<std::uint8_t>(r.headerValid != 0)};
    names_.append(name.substr(0, row.nameLength));
    rows_.push_back(row);
}

// Orders the rows from first to the end, files before folders and then by name without regard to
// ASCII case; rows before first stay put. Only rows move, as their offsets into the name pool
// remain right. Row indices taken earlier, such as ticks or a model's row list, no longer fit
// afterwards.
void FoundFileTable::SortFrom(std::size_t first) {
    if (first + 1 >= rows_.size()) return;
    auto name = [this](const Row& row) { return std::string_view(names_).substr(row.nameOffset, row.nameLength); };
    auto before = [&](const Row& a, const Row& b) {
        if ((a.isFolder != 0) != (b.isFolder != 0)) return a.isFolder == 0;
        return AsciiCaseCompare(name(a), name(b)) < 0;
    };
    const auto begin = rows_.begin() + static_cast<std::ptrdiff_t>(first);
    if (std::is_sorted(begin, rows_.end(), before)) return;
    // Sorting the rows themselves would want a second copy of them; an
    // order of indices costs four bytes a row.
    const std::size_t count = rows_.size() - first;
    // order[i] is the old position, counted from first, of the row that belongs at position i. No
    // row moves until the sort is done, because the comparison reads the rows through these
    // indices.
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return before(begin[a], begin[b]); });
    // Applies the order in place, one cycle at a time, with a single row held aside. For order {2,
    // 0, 1}, row 0 is held, row 2 moves to place 0, row 1 to place 2, and the held row lands in
    // place 1. Each filled place gets its own index in order, so the outer loop skips it later.
    for (std::size_t start = 0; start < count; ++start) {
        if (order[start] == start) continue;
        const Row held = begin[static_cast<std::ptrdiff_t>(start)];
        std::size_t at = start;
        while (order[at] != start) {
            const std::size_t from = order[at];
            begin[static_cast<std::ptrdiff_t>(at)] = begin[static_cast<std::ptrdiff_t>(from)];
            order[at] = static_cast<std::uint32_t>(at);
            at = from;
        }
        begin[static_cast<std::ptrdiff_t>(at)] = held;
        order[at] = static_cast<std::uint32_t>(at);
    }
}

// Points into the shared pool: an Append or Clear can leave the view dangling. The index is not
// checked and must be below size().
std::string_view FoundFileTable::Name(std::size_t index) const {
    const Row& row = rows_[index];
    return std::string_view(names_).substr(row.nameOffset, row.nameLength);
}

ScanLogRecord FoundFileTable::Record(std::size_t index) const {
    const Row& row = rows_[index];
    ScanLogRecord r;
    r.rootLabel = row.rootLabel;
    r.engineKind = row.engineKind;
    r.isFolder = row.isFolder;
    r.folderDeleted = row.folderDeleted;
    r.headerValid = row.headerValid;
    r.recordNumber = row.recordNumber;
    r.entryId = row.entryId;
    r.clusterBytes = row.clusterBytes;
    r.creationTime = row.creationTime;
    r.accessTime = row.accessTime;
    r.writeTime = row.writeTime;
    r.size = row.size;
    r.dataStartSector = row.dataStartSector;
    r.locationSector = row.locationSector;
    r.partitionStartSector = row.partitionStartSector;
    const std::string_view name = Name(index);
    std::copy(name.begin(), name.end(), r.name.begin());
    // The names in the pool carry no terminator, so the fixed buffer gets one here.
    r.name[name.size()] = '\0';
    return r;
}

// Packs three fields into 64 bits: root label in bits 48 to 63, engine kind in 32 to 47, record
// number in 0 to 31. Label 2, kind 1 and record 5 give 0x0002000100000005. The kind goes through
// 16 bits first, since a negative one would otherwise spread its sign over the label.
SelectionKey FoundFileTable::Key(std::size_t index) const {
    const Row& row = rows_[index];
    return (static_cast<std::uint64_t>(row.rootLabel) << 48) |
           (static_cast<std::uint64_t>(static_cast<std::uint16_t>(row.engineKind)) << 32) | row.recordNumber;
}

namespace {

// A scan log fault in the current language, from the "MainWndHints" section.
std::string LogFault(const char* key, const std::string& path, std::size_t count = 0) {
    const TextTable hints = UiTexts::Instance().Section("MainWndHints");
    const auto it = hints.find(key);
    // A key without a translation still gives a usable line: the key itself, a colon and the path.
    QString text = it == hints.end() ? QString::fromLatin1(key) + QStringLiteral(": %1") : QString::fromStdString(it->second);
    // One pass, so a "%2" in the path stays as it is.
    return text.arg(QString::fromStdString(path), QString::number(count)).toStdString();
}

}  // namespace

// Adds to the rows already in the table; it does not clear them. A read fault or a cut-off record
// still returns true, with the rows decoded so far kept, so the caller has to look at message as
// well. An empty message after true means that neither happened.
bool LoadRecordFile(const std::string& path, FoundFileTable& table, std::string* message) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        if (message != nullptr) *message = LogFault("ScanLogUnreadable", path);
        return false;
    }
    // Room for every record at once: growing by doubling would hold two copies.
    if (std::fseek(file.get(), 0, SEEK_END) == 0) {
        const long bytes = std::ftell(file.get());
        if (bytes > 0) table.Reserve(table.size() + static_cast<std::size_t>(bytes) / kScanLogRecordBytes);
        std::rewind(file.get());
    }
    std::vector<unsigned char> buffer(kScanLogRecordBytes * 4096);
    std::size_t carried = 0;
    for (;;) {
        // Reads behind the bytes left over from the last round. The leftover is always shorter
        // than one record, so there is room to read, and 0 bytes means the end or a fault, not a
        // full buffer.
        const std::size_t got = std::fread(buffer.data() + carried, 1, buffer.size() - carried, file.get());
        const std::size_t have = carried + got;
        std::size_t at = 0;
        for (; at + kScanLogRecordBytes <= have; at += kScanLogRecordBytes) table.Append(DecodeRecord(&buffer[at]));
        // A record split between two reads moves to the front of the buffer. If a read ends two
        // and a half records in, two are decoded and the half waits for its other part. Whatever
        // is still carried after the last read is an incomplete record.
        carried = have - at;
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(at), buffer.begin() + static_cast<std::ptrdiff_t>(have),
                  buffer.begin());
        if (got == 0) break;
    }
    // Tested before the leftover bytes, because a fault in mid-record leaves some too and would
    // otherwise be reported as a short file.
    if (std::ferror(file.get()) != 0) {
        if (message != nullptr) *message = LogFault("ScanLogReadFault", path);
        return true;
    }
    if (carried != 0 && message != nullptr) {
        *message = LogFault("ScanLogCutShort", path, table.size());
    } else if (message != nullptr) {
        message->clear();
    }
    return true;
}

std::string GroupExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string_view::npos ? std::string() : AsciiLowerCopy(name.substr(dot + 1));
    // Covers both a name without a dot and one that ends in a dot.
    if (ext.empty()) return "unknow";
    static const std::pair<const char*, const char*> kFolded[] = {
        {"jpeg", "jpg"}, {"tiff", "tif"}, {"scr", "pcx"}, {"midi", "mid"}, {"m4p", "m4a"},
        {"docx", "doc"}, {"xlsx", "xls"}, {"pptx", "ppt"}, {"htm", "html"}};
    // One pass with no second lookup, so a spelling on the right is final: "Photo.JPEG" becomes
    // "jpeg" and then "jpg".
    for (const auto& [from, to] : kFolded) {
        if (ext == from) return to;
    }
    return ext;
}

// Marks belong to row positions, so this has to run again whenever the table is refilled or
// reordered. Indices from count up read as not ticked and cannot be set.
void TickSet::Reset(std::size_t count) {
    bits_.assign(count, false);
    count_ = 0;
    bytes_ = 0;
}

bool TickSet::Set(const FoundFileTable& table, std::uint32_t index, bool ticked) {
    // A mark that is already as asked changes nothing, which keeps the number and the byte total
    // from counting a file twice.
    if (index >= bits_.size() || bits_[index] == ticked) return false;
    bits_[index] = ticked;
    if (ticked) {
        ++count_;
        bytes_ += table.Size(index);
    } else {
        --count_;
        bytes_ -= table.Size(index);
    }
    return true;
}

Selection TickSet::BuildSelection(const FoundFileTable& table) const {
    Selection selection;
    for (std::size_t i = 0; i < bits_.size(); ++i) {
        // Rows that share a key make one entry, so the selection can hold fewer files than Count()
        // tells.
        if (bits_[i]) selection.emplace(table.Key(i), table.Record(i));
    }
    return selection;
}

// Keeps a reference to the table and row numbers into it, so the table must outlive this object
// and must not be cleared or sorted meanwhile. The ticks are read only here; later changes to them
// have no effect.
TickedSelection::TickedSelection(const FoundFileTable& table, const TickSet& ticks) : table_(table) {
    order_.reserve(ticks.Count());
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (ticks.IsTicked(static_cast<std::uint32_t>(i))) order_.emplace_back(table.Key(i), static_cast<std::uint32_t>(i));
    }
    // Key order; of two rows with one key the first stands, as in a Selection.
    std::sort(order_.begin(), order_.end());
    order_.erase(std::unique(order_.begin(), order_.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 order_.end());
}

void TickedSelection::ForEach(const std::function<bool(const ScanLogRecord&)>& take) const {
    for (const auto& [key, row] : order_) {
        // Ends the walk as soon as take answers false. The record is a temporary, so take must
        // copy whatever it wants to keep.
        if (!take(table_.Record(row))) return;
    }
}

// Table and ticks are held by reference and must outlive the model.
FoundFileModel::FoundFileModel(const FoundFileTable& table, TickSet& ticks, QObject* parent)
    : QAbstractTableModel(parent), table_(table), ticks_(ticks) {}

void FoundFileModel::SetRows(std::vector<std::uint32_t> rows, const QString& picture) {
    // The reset makes views drop their selection and persistent indexes, which would otherwise
    // point at rows of the old list.
    beginResetModel();
    rows_ = std::move(rows);
    picture_ = picture.isEmpty() ? QIcon() : QIcon(picture);
    tickedRows_ = 0;
    for (std::uint32_t r : rows_) tickedRows_ += ticks_.IsTicked(r) ? 1 : 0;
    endResetModel();
}

void FoundFileModel::RefreshTicks() {
    tickedRows_ = 0;
    for (std::uint32_t r : rows_) tickedRows_ += ticks_.IsTicked(r) ? 1 : 0;
    // Only the box column is announced. rowTicked stays silent, as the change did not come through
    // this model. An empty list has no last row to name, hence the test.
    if (!rows_.empty()) emit dataChanged(index(0, kCheck), index(rowCount() - 1, kCheck), {Qt::CheckStateRole});
}

void FoundFileModel::TickRow(int row, bool ticked) {
    if (row < 0 || row >= rowCount()) return;
    // A row already in the wanted state ends here, so neither the running count nor the signals
    // react to it.
    if (!ticks_.Set(table_, rows_[static_cast<std::size_t>(row)], ticked)) return;
    tickedRows_ += ticked ? 1 : -1;
    const QModelIndex cell = index(row, kCheck);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
    emit rowTicked(row);
}

int FoundFileModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FoundFileModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

// Needs no model instance, and record is an index into the table, not a row of the list. The box
// column and unknown columns give an empty text.
QString FoundFileModel::CellText(const FoundFileTable& table, std::uint32_t record, int column) {
    switch (column) {
        case kFileName: {
            // Names come from the disk: invalid UTF-8 shows as replacement characters.
            const std::string_view name = table.Name(record);
            return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
        }
        case kSize:
            return table.IsFolder(record) ? QString()
                                          : QString::fromStdString(SizeText(static_cast<std::int64_t>(table.Size(record))));
        case kModifiedTime:
            return table.WriteTime(record) != 0 ? QString::fromStdString(FileTimeText(table.WriteTime(record))) : kNoTime;
        case kCreatedTime:
            return table.CreationTime(record) != 0 ? QString::fromStdString(FileTimeText(table.CreationTime(record)))
                                                   : kNoTime;
        case kPath:
            return kNoTime;
        case kType: {
            const std::string_view type = TypeText(table, record);
            return QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size()));
        }
        default:
            return {};
    }
}

QVariant FoundFileModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    // The list row is translated to a table index here; the ticks and the table know only the
    // latter.
    const std::uint32_t record = rows_[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    if (role == Qt::CheckStateRole && column == kCheck) return ticks_.IsTicked(record) ? Qt::Checked : Qt::Unchecked;
    if (role == Qt::DisplayRole || (role == Qt::ToolTipRole && column == kFileName)) {
        return CellText(table_, record, column);
    }
    if (role == Qt::DecorationRole && column == kFileName && !picture_.isNull()) return picture_;
    if (role == Qt::TextAlignmentRole && column == kSize) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

bool FoundFileModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != kCheck || role != Qt::CheckStateRole) return false;
    // Only Qt::Checked ticks the row; any other value, a partial check included, clears it. The
    // answer is true even when the mark stays as it was.
    TickRow(index.row(), value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags FoundFileModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == kCheck) f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant FoundFileModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section >= 0 && section < kColumnCount ? titles_[section] : QVariant();
}

void FoundFileModel::SetHeaderText(int column, const QString& text) {
    // The box column keeps its empty title, and a text that is already set sends no signal.
    if (column <= kCheck || column >= kColumnCount || titles_[column] == text) return;
    titles_[column] = text;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

// Reorders only rows_, the list of table indices. Ticks hang on those indices, so the marks and
// the count of ticked rows stay right without a recount.
void FoundFileModel::SortRows(int column, int direction) {
    if (column <= kCheck || column >= kColumnCount) return;
    const bool forward = direction == 1;
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<std::uint32_t> records;
    records.reserve(before.size());
    // Notes which record each persistent index stands on while rows_ still has the old order;
    // afterwards this could no longer be told.
    for (const QModelIndex& i : before) records.push_back(rows_[static_cast<std::size_t>(i.row())]);

    if (column == kSize) {
        std::stable_sort(rows_.begin(), rows_.end(), [&](std::uint32_t a, std::uint32_t b) {
            // The other direction swaps the operands instead of reversing the result, so equal
            // rows keep their present order both ways. It also turns the folder rule round:
            // folders come last then.
            if (!forward) std::swap(a, b);
            const bool fa = table_.IsFolder(a), fb = table_.IsFolder(b);
            if (fa != fb) return fa;
            return table_.Size(a) < table_.Size(b);
        });
    } else if (column == kModifiedTime || column == kCreatedTime) {
        // Time stamps sort by their text; each text is made once.
        std::vector<std::array<char, 32>> texts(table_.size() == 0 ? 0 : rows_.size());
        std::vector<std::uint32_t> order(rows_.size());
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const std::uint64_t t = column == kModifiedTime ? table_.WriteTime(rows_[i]) : table_.CreationTime(rows_[i]);
            const std::string text = t != 0 ? FileTimeText(t) : std::string("    ----    ");
            // The zero fill and the limit of 31 characters leave a terminator in each 32-byte
            // slot, which the comparison needs to find the end of the text.
            texts[i].fill('\0');
            std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 31), texts[i].begin());
            order[i] = static_cast<std::uint32_t>(i);
        }
        // Sorts positions, not rows_ itself, because texts[i] belongs to the row at position i and
        // that link must hold during the sort.
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (!forward) std::swap(a, b);
            return CompareNoCase(texts[a].data(), texts[b].data()) < 0;
        });
        std::vector<std::uint32_t> sorted(rows_.size());
        for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = rows_[order[i]];
        rows_.swap(sorted);
    } else if (column != kPath) {
        // Every path reads the same, so sorting by it changes nothing.
        std::stable_sort(rows_.begin(), rows_.end(), [&](std::uint32_t a, std::uint32_t b) {
            if (!forward) std::swap(a, b);
            const std::string_view x = column == kFileName ? table_.Name(a) : TypeText(table_, a);
            const std::string_view y = column == kFileName ? table_.Name(b) : TypeText(table_, b);
            return CompareNoCase(x, y) < 0;
        });
    }

    // Keep the current and selected rows on their records.
    if (!before.isEmpty()) {
        // The reverse of rows_, from table index to list row, and therefore as long as the whole
        // table. If record 7 moved from row 2 to row 0, rowOf[7] is 0 and an index on it follows
        // there in the same column. Records not in the list keep -1 and are never asked for, since
        // the noted ones came from rows_.
        std::vector<int> rowOf(table_.size(), -1);
        for (std::size_t i = 0; i < rows_.size(); ++i) rowOf[rows_[i]] = static_cast<int>(i);
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype i = 0; i < before.size(); ++i) after << index(rowOf[records[static_cast<std::size_t>(i)]], before[i].column());
        // Has to come before layoutChanged, when views expect their persistent indexes to be up to
        // date.
        changePersistentIndexList(before, after);
    }
    emit layoutChanged();
}

}  // namespace sl::ui
