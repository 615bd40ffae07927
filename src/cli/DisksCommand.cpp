// disks and image: the disk list, and copying a volume or disk into an image file.

#include <fmt/format.h>

#include <atomic>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/SignalWatcher.h"
#include "cli/Target.h"
#include "cli/TerminalView.h"
#include "core/IFileRecoveryParse.h"
#include "i18n/LanguageManager.h"
#include "jobs/ImageJob.h"
#include "disks/TablePartitions.h"
#include "disks/VolumeEnumerator.h"
#include "partitions/PartitionTable.h"
#include "platform/ByteSource.h"
#include "jobs/RecoverJob.h"
#include "platform/BlockDevices.h"
#include "platform/Errors.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/RescueMap.h"
#include "platform/Text.h"

namespace sl::cli {

namespace {

std::string Message(const std::string& key) {
    return LanguageManager::Text(LanguageManager::Instance().Section("Messages"), key);
}

}  // namespace

namespace {

// Tested in this order, "free" is what remains: an entry that is no volume and is not a whole
// disk, which must both start at sector 0 and have a negative partition number.
const char* EntryKind(const DiskVolumeInfo& e) {
    return e.IsVolume() ? "volume" : (e.startSector == 0 && e.partitionNumber < 0 ? "disk" : "free");
}

// One entry of the list: an object added to the JSON array, or a line.
void PrintEntry(const DiskVolumeInfo& e, nlohmann::json* list, const std::string& disk) {
    // The pointer chooses the format as well as the place: null means a text line, otherwise the
    // entry is appended and nothing is printed until the caller dumps the array.
    if (list != nullptr) {
        // A whole disk or a free area of a device is read through its disk's device.
        std::string device = e.volumePath;
        // Entries of an image come with its file name in disk and belong to no device, so no
        // lookup is made for them. A failed lookup is ignored and the entry is still listed.
        if (device.empty() && disk.empty()) (void)DiskDevicePath(e.diskNumber, &device);
        nlohmann::json line = {{"number", e.letter},         {"kind", EntryKind(e)},
                               {"disk", e.diskNumber},       {"partition", e.partitionNumber},
                               {"device", device},           {"fileSystem", e.fileSystemName},
                               {"label", e.volumeLabel},     {"startSector", e.startSector},
                               {"sectorCount", e.sectorCount}, {"totalBytes", e.totalBytes},
                               {"freeBytes", e.freeBytes},   {"mountPoint", e.mountPoint}};
        if (!disk.empty()) line["image"] = disk;
        list->push_back(std::move(line));
        return;
    }
    // Falls back from the device path to the partition number, then to "-", so that the column is
    // never empty for a volume without a path, such as one inside an image.
    const std::string device = !e.volumePath.empty() ? e.volumePath
                               : e.IsVolume() && e.partitionNumber > 0 ? fmt::format("partition {}", e.partitionNumber)
                                                                        : "-";
    fmt::print("{:>3}  disk {}  {:<6} {:<14} {:<8} {:>10}  {}{}\n", e.letter,
               disk.empty() ? std::to_string(e.diskNumber) : TerminalText(disk), EntryKind(e), TerminalText(device),
               e.fileSystemName.empty() ? "-" : e.fileSystemName, SizeText(static_cast<std::int64_t>(e.totalBytes)),
               TerminalText(e.volumeLabel), e.mountPoint.empty() ? "" : " (mounted on " + TerminalText(e.mountPoint) + ")");
}

// Labels and paths may hold bytes that are not valid UTF-8. With the default handler dump() would
// throw on them; replace writes the substitute character instead. The -1 keeps the array on one
// line.
void PrintJson(const nlohmann::json& list) {
    std::cout << list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// An image's partitions, numbered as the disk list numbers its entries.
int ListImage(const std::string& path, nlohmann::json* list) {
    const bool json = list != nullptr;
    int error = 0;
    auto source = OpenImageSource(path, &error);
    if (!source) {
        fmt::print(stderr, "sectorlark-cli: {}\n", OpenFailureText(path, error));
        return kExitFailed;
    }
    PartitionTable table;
    // Image sectors are taken as 512 bytes, here and in the whole-image entry below.
    error = ReadPartitionsOrFindVolumes(*source, 512, &table);
    if (error != kErrorSuccess) {
        fmt::print(stderr, "sectorlark-cli: {}\n", OpenFailureText(path, error));
        return kExitFailed;
    }
    std::vector<DiskVolumeInfo> entries;
    if (!table.partitions.empty()) {
        entries = TableEntries(*source, table, -1, kSectorsPerCylinder);
    } else {
        // No table: the image is one volume, or unknown bytes.
        DiskVolumeInfo whole;
        whole.startSector = 0;
        // A trailing part of a sector is not counted here but stays in totalBytes: an image of
        // 1000 bytes gives 1 sector and 1000 bytes.
        whole.sectorCount = source->Size() / 512;
        whole.totalBytes = source->Size();
        whole.fileSystemName = FileSystemNameAt(*source, 0);
        // Type 0 goes with no recognised file system and 0xFF with a recognised one. This is set
        // before IsVolume() is asked, and an image that is no volume has all its bytes reported as
        // free.
        whole.partitionType = whole.fileSystemName.empty() ? 0 : 0xFF;
        if (!whole.IsVolume()) whole.freeBytes = whole.totalBytes;
        entries.push_back(whole);
    }
    if (!json) {
        fmt::print("{}: {}{}\n", path, table.scheme == PartitionScheme::kNone ? "no partition table" : PartitionSchemeName(table.scheme),
                   table.fromBackup ? " (from the backup header)" : "");
    }
    // Numbering restarts at 1 for each image, so in a JSON list of several images a number is told
    // apart by the "image" key beside it.
    std::uint16_t number = 1;
    for (auto& e : entries) {
        // The letter field carries the list number, which PrintEntry shows in the first column and
        // as "number" in JSON.
        e.letter = number++;
        PrintEntry(e, list, FileNameOf(path));
    }
    return kExitDone;
}

}  // namespace

int RunDisks(bool json, const std::vector<std::string>& images) {
    nlohmann::json list = nlohmann::json::array();
    nlohmann::json* jsonList = json ? &list : nullptr;
    if (!images.empty()) {
        int status = kExitDone;
        // One image that cannot be listed does not stop the others. The JSON array is still
        // printed with the entries gathered, and the exit status tells of the failure.
        for (const std::string& image : images)
            if (ListImage(image, jsonList) != kExitDone) status = kExitFailed;
        if (json) PrintJson(list);
        return status;
    }
    VolumeEnumerator enumerator;
    if (!enumerator.RefreshVolumes()) {
        fmt::print(stderr, "sectorlark-cli: the block devices cannot be listed\n");
        return kExitFailed;
    }
    std::vector<DiskVolumeInfo> entries;
    enumerator.CopyVolumes(&entries);
    // One JSON array, empty when there is nothing to list.
    for (const auto& e : entries) PrintEntry(e, jsonList, {});
    if (json) PrintJson(list);
    // Finding nothing is no error: the hint is for readers of the text form, while JSON output has
    // already given an empty array.
    if (entries.empty() && !json) fmt::print("no disks found (reading raw disks may need sudo)\n");
    return kExitDone;
}

int RunImage(const std::string& sourceText, const std::string& output, const ImageOptions& options) {
    ResolvedTarget source;
    std::string message;
    if (ResolveTarget(sourceText, &source, &message) != kErrorSuccess) {
        fmt::print(stderr, "sectorlark-cli: {}\n", message);
        return kExitFailed;
    }
    // The slash is kept so that a file in the root folder gives "/" and not an empty string:
    // "/a.img" gives "/", "out/a.img" gives "out/", and "a.img" gives ".".
    const std::string folder = output.find('/') == std::string::npos ? "." : output.substr(0, output.rfind('/') + 1);
    // Writing the image onto the volume it is read from would change that volume during the copy.
    // An image as source is a plain file, so the check is left out for it.
    if (!source.isImage && VolumeHoldsFolder(source.volume, folder)) {
        fmt::print(stderr, "sectorlark-cli: '{}' lies on the volume being copied; write the image to another drive\n",
                   output);
        return kExitFailed;
    }
    NoteRescueMap(source);
    ScanTarget target;
    FillScanTarget(source, &target);
    // Answers 1 to whatever the job asks, so the copy never waits for input.
    TerminalView view([](const std::string&) { return 1; });
    ImageJob job(output, -1, {&target}, view, Message, ImageJobOptions{options.resume, options.retries});
    // Declared after job, and so destroyed before it: the callback below holds job by reference
    // and is not taken off by hand. It is set before Run() so that Ctrl-C can reach the running
    // copy.
    Interrupts interrupts(Interrupts::kEachCancels);
    interrupts.Watch([&] { job.Cancel(); });
    job.Run();
    view.EndLine();
    const int result = job.Result();
    const RescueTotals& totals = job.Totals();
    auto bytes = [](std::uint64_t n) { return fmt::format("{} bytes ({})", n, SizeText(static_cast<std::int64_t>(n))); };
    auto summary = [&] {
        fmt::print("good {}, bad {}, untried {}\n", bytes(totals.good), bytes(totals.bad), bytes(totals.untried));
    };
    // Tested before the general failure branch, because a cancel is also a result other than
    // success. It has its own exit status, and its map is what --resume continues from.
    if (result == CancelCode) {
        summary();
        fmt::print(stderr, "cancelled; '{}' holds what was copied so far and '{}' says what: run it again with --resume "
                   "to go on\n", output, job.MapPath());
        return kExitCancelled;
    }
    if (result != kErrorSuccess) {
        if (result == kErrorFileExists) {
            fmt::print(stderr, "sectorlark-cli: '{}' or its map '{}' exists already; give another name, or --resume "
                       "to go on with that copy\n", output, job.MapPath());
        } else if (!job.MapMessage().empty()) {
            fmt::print(stderr, "sectorlark-cli: cannot go on with the copy into '{}' (map '{}'): {}\n", output,
                       job.MapPath(), job.MapMessage());
        } else {
            fmt::print(stderr, "sectorlark-cli: the image could not be made: {}\n", ErrorText(result));
        }
        // A failure before anything was read, such as an existing output file, prints no totals.
        if (totals.good + totals.bad > 0) summary();
        return kExitFailed;
    }
    fmt::print("wrote {}\n", output);
    summary();
    // Unreadable ranges do not make the command fail: the image is complete in length, and the
    // exit status stays kExitDone.
    if (totals.bad > 0) {
        fmt::print("{} holds zeros where the disk could not be read; '{}' lists those ranges "
                   "(scan and recover treat them as unreadable). --resume tries them again.\n", output, job.MapPath());
    }
    return kExitDone;
}

}  // namespace sl::cli
