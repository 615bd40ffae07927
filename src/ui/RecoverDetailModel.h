#pragma once
// The recover window's list of finished files, kept compactly: a million
// copies cost a few tens of bytes each (the file name in UTF-8, its folder
// and a failure's text shared with the rows beside it, a 16-byte row), and the view makes the
// texts of a row only when it draws it. Failures stand at the top, newest
// first, in red; copies that succeeded follow in the order they finished.

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/app/QueuedJobView.h"

namespace sl::ui {

class RecoverDetailStore {
public:
    RecoverDetailStore();
    ~RecoverDetailStore();
    RecoverDetailStore(const RecoverDetailStore&) = delete;
    RecoverDetailStore& operator=(const RecoverDetailStore&) = delete;

    // A row whose text is not exactly "Success" is a failure, whatever its flag.
    static bool IsFailure(const DetailRow& row);

    void Add(const DetailRow& row);
    std::size_t FailureCount() const { return failures_.Count(); }
    std::size_t SuccessCount() const { return successes_.Count(); }
    std::size_t Count() const { return FailureCount() + SuccessCount(); }

    // Failures in the order they came, then successes in the order they came.
    QString FailurePath(std::size_t i) const { return Path(failures_.At(i)); }
    QString FailureText(std::size_t i) const;
    QString SuccessPath(std::size_t i) const { return Path(successes_.At(i)); }

    // Bytes held, slack of the last blocks included.
    std::size_t BytesHeld() const;

private:
    // The file's name and a failure's text lie side by side in one block of
    // the pool; the folder (with its final '/') is an index into folders_.
    struct Row {
        std::uint32_t block;
        std::uint16_t offset;
        std::uint16_t nameBytes;
        std::uint32_t folder;
        std::uint16_t textBytes;
        std::uint16_t text;  // 1 + the index of a shared failure text; 0: the text is in the pool
    };
    // Rows in blocks of fixed size: growing never moves what is there.
    class Rows {
    public:
        static constexpr std::size_t kPerBlock = 4096;
        void Push(const Row& row);
        const Row& At(std::size_t i) const { return blocks_[i / kPerBlock][i % kPerBlock]; }
        std::size_t Count() const { return count_; }
        std::size_t Blocks() const { return blocks_.size(); }

    private:
        std::vector<std::unique_ptr<Row[]>> blocks_;
        std::size_t count_ = 0;
    };

    Row Store(const QString& path, QStringView text);
    std::uint32_t FolderIndex(QStringView folder);
    std::uint16_t SharedText(QStringView text);
    char* Reserve(std::size_t bytes, Row* row);
    QString Path(const Row& row) const;

    Rows failures_, successes_;
    std::vector<std::unique_ptr<char[]>> pool_;
    std::vector<std::size_t> poolSizes_;
    static constexpr std::size_t kNoBlock = ~std::size_t{0};
    std::size_t current_ = kNoBlock;  // the block being filled
    std::size_t used_ = 0;     // bytes used of it
    std::vector<QString> folders_;
    QHash<QString, std::uint32_t> folderIndex_;
    std::uint32_t lastFolder_ = 0;
    // A disk that stops answering fails every file after with one text.
    std::vector<QString> texts_;
    QHash<QString, std::uint16_t> textIndex_;
    std::uint16_t lastText_ = 0;
};

// The two columns, "File" and "Status", over the store.
class RecoverDetailModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kFile, kStatus, kColumnCount };

    explicit RecoverDetailModel(QObject* parent = nullptr);

    // One batch of rows as the job reported them, in order.
    void AddRows(const QList<DetailRow>& rows);
    const RecoverDetailStore& Store() const { return store_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The language file's titles come this way.
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) override;

private:
    RecoverDetailStore store_;
    QStringList titles_{QStringLiteral("File"), QStringLiteral("Status")};
};

}  // namespace sl::ui
