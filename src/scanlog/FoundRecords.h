#pragma once
// What every engine answers about the files it found from its scan log
// alone: a folder's children, the files below a folder, the record count,
// a record's folder path and searches. One engine differs from another only
// in the folder id its root's children are filed under, and in whether its
// log is flat (the carver's: everything in the root). Before the engine has
// a log, every list is empty and every answer 0.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scanlog/ScanLogStore.h"

namespace sl {

// A search's sink that is a list, as Search fills it.
class FoundListSink final : public IFoundFileSink {
public:
    explicit FoundListSink(std::vector<ScanLogRecord>& list) : list_(list) {}
    void Add(const ScanLogRecord& record) override { list_.push_back(record); }
    std::size_t Count() const override { return list_.size(); }
    void SortFrom(std::size_t first) override;

private:
    std::vector<ScanLogRecord>& list_;
};

// Hands each record on to take, standing for a part of another sink: its
// count and sorting are those of the records added since it was made.
class FoundPartSink final : public IFoundFileSink {
public:
    FoundPartSink(IFoundFileSink& whole, std::function<void(const ScanLogRecord&)> take, bool sorts = true)
        : whole_(whole), take_(std::move(take)), base_(whole.Count()), sorts_(sorts) {}
    void Add(const ScanLogRecord& record) override { take_(record); }
    std::size_t Count() const override { return whole_.Count() - base_; }
    void SortFrom(std::size_t first) override {
        if (sorts_) whole_.SortFrom(base_ + first);
    }

private:
    IFoundFileSink& whole_;
    std::function<void(const ScanLogRecord&)> take_;
    std::size_t base_;
    bool sorts_;
};

class FoundRecords {
public:
    enum class Shape { kTree, kFlat };

    // store is the engine's own, made when it scans; rootId names its root.
    FoundRecords(const std::unique_ptr<ScanLogStore>& store, std::function<std::uint32_t()> rootId,
                 Shape shape = Shape::kTree)
        : store_(store), rootId_(std::move(rootId)), shape_(shape) {}

    // folder null with level 0 is the root; null with another level is 87
    // (a flat log has nothing but its root and answers with an empty list).
    int ListChildren(const ScanLogRecord* folder, int folderLevel, std::vector<ScanLogRecord>& list) const;
    int CountFiles(const ScanLogRecord* folder, int folderLevel, std::uint32_t* count) const;
    std::uint64_t RecordCount() const { return store_ ? store_->RecordCount() : 0; }
    int GetFullPath(const ScanLogRecord& record, std::string* path) const;
    int Search(const std::string& filter, std::vector<ScanLogRecord>& list) const;
    int SearchInto(const std::string& filter, IFoundFileSink& sink) const;

private:
    // False when the request names nothing that can hold records.
    bool KeyOf(const ScanLogRecord* folder, int folderLevel, FolderKey* key, int* error) const;

    const std::unique_ptr<ScanLogStore>& store_;
    std::function<std::uint32_t()> rootId_;
    Shape shape_;
};

}  // namespace sl
