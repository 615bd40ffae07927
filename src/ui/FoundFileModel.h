#pragma once
// The found files of a search held compactly (the fixed fields of each
// record and one pool of names, no 260-byte name buffer per record), their
// tick marks, and the list model the results page shows them through: rows
// are made on demand, so a million found files cost a few index arrays.

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QStringList>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/IFoundFileSink.h"
#include "jobs/RecoverJob.h"
#include "scanlog/ScanLogRecord.h"

namespace sl::ui {

class FoundFileTable : public IFoundFileSink {
public:
    void Clear();
    void Reserve(std::size_t count);
    void Append(const ScanLogRecord& record);
    // A search fills the table straight from the scan log.
    void Add(const ScanLogRecord& record) override { Append(record); }
    std::size_t Count() const override { return rows_.size(); }
    void SortFrom(std::size_t first) override;
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }

    // The whole record, as the recover job and the preview need it.
    ScanLogRecord Record(std::size_t index) const;
    std::string_view Name(std::size_t index) const;
    std::uint64_t Size(std::size_t index) const { return rows_[index].size; }
    std::uint64_t WriteTime(std::size_t index) const { return rows_[index].writeTime; }
    std::uint64_t CreationTime(std::size_t index) const { return rows_[index].creationTime; }
    bool IsFolder(std::size_t index) const { return rows_[index].isFolder != 0; }
    SelectionKey Key(std::size_t index) const;

private:
    struct Row {
        std::uint64_t creationTime, accessTime, writeTime, size, dataStartSector, locationSector, partitionStartSector;
        std::uint32_t recordNumber, entryId;
        std::int32_t clusterBytes;
        std::uint32_t nameOffset;
        std::int32_t engineKind;
        std::uint16_t nameLength;
        std::uint16_t rootLabel;
        // Flags: only whether each is 0 matters.
        std::uint8_t isFolder, folderDeleted, headerValid;
    };
    std::vector<Row> rows_;
    std::string names_;
};

// Reads every whole record of a scan log's record file into table. A file
// that ends inside a record keeps what came before; message then says so.
// False with message when the file cannot be read at all.
bool LoadRecordFile(const std::string& path, FoundFileTable& table, std::string* message);

// The extension a found name is grouped under: lower case, a few spellings
// folded together ("jpeg" is "jpg"), "unknow" for a name without one.
std::string GroupExtension(std::string_view name);

// Which found files are ticked, with their number and total size.
class TickSet {
public:
    void Reset(std::size_t count);
    bool IsTicked(std::uint32_t index) const { return index < bits_.size() && bits_[index]; }
    // True when the mark changed.
    bool Set(const FoundFileTable& table, std::uint32_t index, bool ticked);
    std::size_t Count() const { return count_; }
    std::uint64_t Bytes() const { return bytes_; }
    // The records ticked, keyed for the recover job.
    Selection BuildSelection(const FoundFileTable& table) const;

private:
    std::vector<bool> bits_;
    std::size_t count_ = 0;
    std::uint64_t bytes_ = 0;
};

// The ticked files as the recover job takes them: key and row of each (16
// bytes a file), the whole record made from the table when its turn comes.
class TickedSelection final : public IRecoverSelection {
public:
    TickedSelection(const FoundFileTable& table, const TickSet& ticks);
    std::size_t Count() const override { return order_.size(); }
    void ForEach(const std::function<bool(const ScanLogRecord&)>& take) const override;

private:
    const FoundFileTable& table_;
    std::vector<std::pair<SelectionKey, std::uint32_t>> order_;
};

// The columns of the file list: tick box, name, size, modified and created
// time, path, type.
class FoundFileModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kCheck, kFileName, kSize, kModifiedTime, kCreatedTime, kPath, kType, kColumnCount };

    FoundFileModel(const FoundFileTable& table, TickSet& ticks, QObject* parent = nullptr);

    // The rows shown: indices into the table, in list order.
    void SetRows(std::vector<std::uint32_t> rows, const QString& picture);
    const std::vector<std::uint32_t>& Rows() const { return rows_; }
    std::uint32_t RecordAt(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    int TickedRowCount() const { return tickedRows_; }
    // After ticks changed outside the model (by the type tree).
    void RefreshTicks();
    // Ticks or clears one row as a click on its box does.
    void TickRow(int row, bool ticked);

    // Sorts by a column in a direction: 1 compares a with b, anything else b
    // with a. Size puts folders before files, every other column compares
    // its text without regard to case.
    void SortRows(int column, int direction);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // A column's title, from the language file.
    void SetHeaderText(int column, const QString& text);

    static QString CellText(const FoundFileTable& table, std::uint32_t record, int column);

signals:
    // A row's box changed through the user.
    void rowTicked(int row);

private:
    const FoundFileTable& table_;
    TickSet& ticks_;
    std::vector<std::uint32_t> rows_;
    QIcon picture_;
    QStringList titles_{"", "File Name", "Size", "Modified Time", "Created Time", "Path", "Type"};
    int tickedRows_ = 0;
};

}  // namespace sl::ui
