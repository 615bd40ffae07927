#pragma once
// A scan log in a temporary folder, filled the way an engine fills it.

#include <string>

#include "scanlog/ScanLogStore.h"
#include "support/TestSupport.h"

namespace sl::test {

inline ScanLogRecord MakeRecord(const std::string& name, bool folder, std::uint32_t entryId, int headerValid = 1) {
    ScanLogRecord record;
    record.SetName(name);
    record.isFolder = folder ? 1 : 0;
    record.entryId = entryId;
    record.headerValid = headerValid;
    record.size = folder ? 0 : 1000 + entryId;
    return record;
}

class LogFolder {
public:
    std::string Folder() const { return dir_.path() + "/"; }
    std::string LogPath() const { return Folder() + kLogName; }

    // Appends a record to the given folder, naming it in the folder list
    // when it is a folder.
    static std::uint32_t Add(ScanLogStore& store, FolderKey parent, ScanLogRecord record) {
        const std::uint32_t number = store.AddRecord(record);
        store.AddChild(parent, number, record.entryId, record.isFolder ? record.name.data() : nullptr);
        return number;
    }

    static constexpr const char* kLogName = "Fast_2048_20193514 7";

private:
    TempDir dir_;
};

}  // namespace sl::test
