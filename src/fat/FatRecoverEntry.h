#pragma once
// Recovering a found FAT entry: a file into its destination, or a folder with
// everything listed below it. Both FAT engines use it; they differ only in
// how they list a folder's children.

#include <functional>
#include <string>
#include <vector>

#include "core/IFileRecoveryParse.h"
#include "scanlog/FoundFileData.h"
#include "scanlog/ScanLogRecord.h"

namespace sl {

// Appends the found entries that lie directly in a folder record.
using FatListChildren = std::function<void(const ScanLogRecord& folder, std::vector<ScanLogRecord>& children)>;

// A file: makes its folder and copies it. A folder: makes destinationPath and
// copies everything below it breadth first, each folder once (a loop is
// copied once); a sub-folder that cannot be made is reported through the
// copy callback and skipped. 87 without a record.
int RecoverFatEntry(const ScanLogRecord* record, const std::string& destinationPath, const FatListChildren& list,
                    const FoundCopyFile& copyFile, CopyProgressCallback progress, void* userData);

}  // namespace sl
