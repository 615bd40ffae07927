/*
 * Feeds a table view with recovery results, failures above successes, from a store packed for very
 * long lists. The store keeps small fixed-size rows in two append-only lists; folders and repeated
 * failure texts are held once, and names lie as UTF-8 in pool blocks. Paths and texts are rebuilt
 * only when the view asks for them. Failures are stored oldest first but shown in reverse, so the
 * model must turn view rows into list positions, and the ranges it announces must match what the
 * store really adds.
 */
#include "ui/RecoverDetailModel.h"

#include <QBrush>
#include <QColor>
#include <QStringEncoder>

#include <climits>
#include <cstring>

namespace sl::ui {

namespace {

// A row holds its offset in 16 bits. A reservation takes at least one byte, so it starts at 65535
// at the latest and the offset fits.
constexpr std::size_t kPoolBlock = 64 * 1024;
// Longer names or texts than this (in UTF-16 units) are not real file names:
// such a name goes with its folder, such a text is cut, so that every length
// fits a row's 16-bit fields.
constexpr qsizetype kMaxUnits = 20000;

// A view rows beyond this can no longer count; the window's totals still do.
constexpr std::size_t kMaxRows = INT_MAX;

// Failure texts kept once for all the rows that show them; further
// different texts (those that name a file's sizes) stay with their rows.
constexpr std::size_t kMaxSharedTexts = 4096;

// A cut between the halves of a surrogate pair would leave a broken character, so it then falls
// one unit earlier, at 19999.
QStringView CutText(QStringView text) {
    if (text.size() <= kMaxUnits) return text;
    qsizetype n = kMaxUnits;
    if (text[n - 1].isHighSurrogate()) --n;
    return text.left(n);
}

}  // namespace

// Grows by whole blocks, so rows already stored are never copied or moved. The row numbered
// kPerBlock goes to slot 0 of the second block.
void RecoverDetailStore::Rows::Push(const Row& row) {
    if (count_ == blocks_.size() * kPerBlock) blocks_.push_back(std::make_unique<Row[]>(kPerBlock));
    blocks_[count_ / kPerBlock][count_ % kPerBlock] = row;
    ++count_;
}

RecoverDetailStore::RecoverDetailStore() = default;
RecoverDetailStore::~RecoverDetailStore() = default;

// Either sign is enough: a set flag wins over a "Success" status. AddRows counts with this same
// test, so its announced ranges agree with the list Add chooses.
bool RecoverDetailStore::IsFailure(const DetailRow& row) {
    return row.failed || row.status != QLatin1String("Success");
}

void RecoverDetailStore::Add(const DetailRow& row) {
    if (Count() >= kMaxRows) return;
    if (IsFailure(row)) {
        failures_.Push(Store(row.path, CutText(row.status)));
    } else {
        // No text is stored for a success; the model supplies the word itself.
        successes_.Push(Store(row.path, {}));
    }
}

// Splits after the last slash: "a/b/c.txt" gives folder "a/b/" and name "c.txt". Without a slash
// the folder is empty and the whole path is the name.
RecoverDetailStore::Row RecoverDetailStore::Store(const QString& path, QStringView text) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    QStringView folder = QStringView(path).left(slash + 1);
    QStringView name = QStringView(path).mid(slash + 1);
    if (name.size() > kMaxUnits) {
        // The whole path becomes the folder entry, so Path() still returns it complete with an
        // empty name.
        folder = path;
        name = {};
    }
    Row row{};
    row.folder = FolderIndex(folder);
    row.text = SharedText(text);
    // A shared text is reached by its number and takes no pool space; 0 leaves it to be written
    // behind the name.
    if (row.text != 0) text = {};
    // UTF-8 takes at most three bytes for each UTF-16 unit.
    char* out = Reserve(static_cast<std::size_t>(name.size() + text.size()) * 3, &row);
    // Nothing to write: the zeroed byte counts make Path() return the folder alone.
    if (out == nullptr) return row;
    // Stateless, so half a surrogate pair at the end of the name is not carried over into the
    // text.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    char* nameEnd = encoder.appendToBuffer(out, name);
    char* textEnd = encoder.appendToBuffer(nameEnd, text);
    // 20000 units take at most 60000 bytes, so each count fits 16 bits.
    row.nameBytes = static_cast<std::uint16_t>(nameEnd - out);
    row.textBytes = static_cast<std::uint16_t>(textEnd - nameEnd);
    // Only the bytes written are used up: a ten-letter ASCII name reserves 30 bytes and advances
    // by 10. A row in a block of its own must not move the current block's mark.
    if (row.block == current_) used_ = row.offset + static_cast<std::size_t>(textEnd - out);
    return row;
}

// Finds room and sets the row's block and offset, but does not advance used_; Store() does that
// once the real length is known. The pointer stays valid when pool_ grows, as the blocks
// themselves do not move.
char* RecoverDetailStore::Reserve(std::size_t bytes, Row* row) {
    if (bytes == 0) return nullptr;
    // Possible when a long name meets an unshared text: 22000 units together ask for 66000 bytes.
    if (bytes > kPoolBlock) {
        // A block of its own; the block being filled stays the current one.
        pool_.push_back(std::make_unique<char[]>(bytes));
        poolSizes_.push_back(bytes);
        row->block = static_cast<std::uint32_t>(pool_.size() - 1);
        row->offset = 0;
        return pool_.back().get();
    }
    if (current_ == kNoBlock || used_ + bytes > kPoolBlock) {
        pool_.push_back(std::make_unique<char[]>(kPoolBlock));
        poolSizes_.push_back(kPoolBlock);
        current_ = pool_.size() - 1;
        used_ = 0;
    }
    row->block = static_cast<std::uint32_t>(current_);
    row->offset = static_cast<std::uint16_t>(used_);
    return pool_[current_].get() + used_;
}

std::uint32_t RecoverDetailStore::FolderIndex(QStringView folder) {
    // Files of one folder mostly come one after another.
    if (!folders_.empty() && folders_[lastFolder_] == folder) return lastFolder_;
    QString key = folder.toString();
    const auto it = folderIndex_.constFind(key);
    if (it != folderIndex_.constEnd()) {
        lastFolder_ = *it;
    } else {
        lastFolder_ = static_cast<std::uint32_t>(folders_.size());
        folderIndex_.insert(key, lastFolder_);
        folders_.push_back(std::move(key));
    }
    return lastFolder_;
}

// Numbers start at 1, because 0 means the row has no shared text. Once the table is full, texts
// already in it are still found, and new ones return 0 and go to the pool.
std::uint16_t RecoverDetailStore::SharedText(QStringView text) {
    if (text.isEmpty()) return 0;
    if (lastText_ != 0 && texts_[lastText_ - 1u] == text) return lastText_;
    QString key = text.toString();
    const auto it = textIndex_.constFind(key);
    if (it != textIndex_.constEnd()) {
        lastText_ = *it;
    } else if (texts_.size() < kMaxSharedTexts) {
        texts_.push_back(key);
        lastText_ = static_cast<std::uint16_t>(texts_.size());
        textIndex_.insert(std::move(key), lastText_);
    } else {
        return 0;
    }
    return lastText_;
}

QString RecoverDetailStore::Path(const Row& row) const {
    QString path = folders_[row.folder];
    if (row.nameBytes > 0) path += QString::fromUtf8(pool_[row.block].get() + row.offset, row.nameBytes);
    return path;
}

QString RecoverDetailStore::FailureText(std::size_t i) const {
    const Row& row = failures_.At(i);
    if (row.text != 0) return texts_[row.text - 1u];
    if (row.textBytes == 0) return {};
    // The text follows the name directly in the same block.
    return QString::fromUtf8(pool_[row.block].get() + row.offset + row.nameBytes, row.textBytes);
}

// Counts blocks in full even when they are partly filled, so the figure grows in steps.
std::size_t RecoverDetailStore::BytesHeld() const {
    std::size_t bytes = (failures_.Blocks() + successes_.Blocks()) * Rows::kPerBlock * sizeof(Row);
    for (std::size_t size : poolSizes_) bytes += size;
    for (const QString& folder : folders_) bytes += static_cast<std::size_t>(folder.capacity()) * 2 + 64;
    for (const QString& text : texts_) bytes += static_cast<std::size_t>(text.capacity()) * 2 + 64;
    return bytes;
}

RecoverDetailModel::RecoverDetailModel(QObject* parent) : QAbstractTableModel(parent) {}

void RecoverDetailModel::AddRows(const QList<DetailRow>& rows) {
    qsizetype failures = 0;
    for (const DetailRow& row : rows) failures += RecoverDetailStore::IsFailure(row) ? 1 : 0;
    // Clamped before announcing, since Add() silently drops rows past the limit and the view would
    // then expect rows that do not exist.
    const auto room = static_cast<qsizetype>(kMaxRows - store_.Count());
    if (failures > 0 && room > 0) {
        const qsizetype shown = std::min(failures, room);
        // Newest first: the batch's last failure becomes row 0.
        beginInsertRows({}, 0, static_cast<int>(shown - 1));
        qsizetype added = 0;
        for (const DetailRow& row : rows) {
            if (added == shown) break;
            if (!RecoverDetailStore::IsFailure(row)) continue;
            store_.Add(row);
            ++added;
        }
        endInsertRows();
    }
    const qsizetype successes = rows.size() - failures;
    // Taken again, as the failures just added have used some of the room.
    const auto left = static_cast<qsizetype>(kMaxRows - store_.Count());
    if (successes > 0 && left > 0) {
        const qsizetype shown = std::min(successes, left);
        // Includes those failures too, so the successes land below every existing row.
        const int first = rowCount();
        beginInsertRows({}, first, static_cast<int>(first + shown - 1));
        qsizetype added = 0;
        for (const DetailRow& row : rows) {
            if (added == shown) break;
            if (RecoverDetailStore::IsFailure(row)) continue;
            store_.Add(row);
            ++added;
        }
        endInsertRows();
    }
}

int RecoverDetailModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(store_.Count());
}

int RecoverDetailModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QVariant RecoverDetailModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= store_.Count()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    const bool failure = row < store_.FailureCount();
    // With 3 failures and 2 successes, row 0 is failure 2 (the newest), row 2 is failure 0 and row
    // 3 is success 0.
    const std::size_t at = failure ? store_.FailureCount() - 1 - row : row - store_.FailureCount();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        if (index.column() == kFile) return failure ? store_.FailurePath(at) : store_.SuccessPath(at);
        return failure ? store_.FailureText(at) : QStringLiteral("Success");
    case Qt::ForegroundRole:
        if (failure) return QBrush(QColor(0xFF, 0, 0));
        return {};
    case Qt::TextAlignmentRole:
        return index.column() == kStatus ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant RecoverDetailModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
    if (role == Qt::DisplayRole) return titles_[section];
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

bool RecoverDetailModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    // EditRole is accepted because it is the default role of setHeaderData in Qt; both roles set
    // the one displayed title.
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount ||
        (role != Qt::DisplayRole && role != Qt::EditRole)) {
        return false;
    }
    const QString text = value.toString();
    if (titles_[section] != text) {
        titles_[section] = text;
        emit headerDataChanged(Qt::Horizontal, section, section);
    }
    return true;
}

}  // namespace sl::ui
