#include "disks/ImageCopy.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>

#include "platform/BlockDevices.h"
#include "platform/Errors.h"
#include "platform/File.h"
#include "platform/Format.h"

namespace sl {

namespace {

std::uint64_t SteadyMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

int Percent(std::uint64_t done, std::uint64_t total) {
    if (total == 0) return 100;
    if (done <= UINT64_MAX / 100) return static_cast<int>(done * 100 / total);
    return static_cast<int>(done / (total / 100));
}

// The longest jump after failures in a row: a hundredth of the source, at
// least one step and at most 1 GiB, in whole steps.
std::uint64_t MaxSkip(std::uint64_t total, std::uint64_t step) {
    const std::uint64_t cap = std::uint64_t{1} << 30;
    return std::max(step, std::min(cap, total / 100) / step * step);
}

const char* kMapComment = "Rescue map of a disk image copy (GNU ddrescue mapfile format)";

// One copy: the source area, the image and its map. Every position is a byte
// offset in the copied area (= in the image); all of them are whole sectors.
class RescueCopy {
public:
    RescueCopy(ImageCopyJob& job, DiskReader& reader, File& image, RescueMap& map)
        : job_(job), reader_(reader), image_(image), map_(map), sectorSize_(job.sectorSize),
          step_(kIoPieceBytes / job.sectorSize * job.sectorSize),
          clock_(job.clockMs ? job.clockMs : std::function<std::uint64_t()>(SteadyMs)) {
        buffer_.resize(step_);
        t0_ = lastEstimate_ = lastMap_ = clock_();
        const RescueTotals totals = map_.Totals();
        doneAtStart_ = totals.good + totals.bad;
    }

    int Run() {
        int result = kErrorSuccess;
        const bool fromStatus = job_.resume;
        // A resumed copy goes on from the map's position in its first pass;
        // every later phase takes whatever the map still holds for it.
        const bool inFirstPass = fromStatus && map_.phase == RescuePhase::kCopying && map_.pass == 1;
        result = CopyForward(inFirstPass ? map_.currentPos : 0);
        if (result == kErrorSuccess) result = CopyBackward();
        if (result == kErrorSuccess) result = Trim();
        if (result == kErrorSuccess) result = Scrape();
        if (result == kErrorSuccess) {
            const int firstPass = fromStatus && map_.phase == RescuePhase::kRetrying ? map_.pass : 1;
            result = Retry(firstPass);
        }
        if (result == kErrorSuccess) {
            // Bad areas at the end are zeros too: the image has the source's length.
            std::uint64_t size = 0;
            result = image_.Size(&size);
            if (result == kErrorSuccess && size < map_.Size()) result = image_.Truncate(map_.Size());
            map_.phase = RescuePhase::kFinished;
            map_.currentPos = map_.Size();
            map_.pass = 1;
        }
        // The map never claims more than the image holds: the image's data
        // reaches the disk first.
        const int syncResult = image_.Sync();
        const int mapResult = SaveRescueMap(map_, job_.mapPath, kMapComment);
        if (result == kErrorSuccess) result = syncResult != kErrorSuccess ? syncResult : mapResult;
        return result;
    }

private:
    // Reads range from the source into the image: the bytes that arrived
    // are marked finished, *failed says whether the read failed after them.
    int ReadInto(Range range, std::uint64_t* good, bool* failed, bool* slow) {
        *good = 0;
        *failed = false;
        const std::uint64_t started = SteadyMs();
        std::int32_t sectorsRead = 0;
        const int error = ReadSectors(reader_, job_.startSector + range.pos / sectorSize_,
                                      static_cast<std::int32_t>(range.size / sectorSize_),
                                      static_cast<std::int32_t>(sectorSize_), buffer_.data(), &sectorsRead);
        *slow = SteadyMs() - started > job_.slowReadMs;
        slowArea_ = *slow;
        *good = static_cast<std::uint64_t>(sectorsRead) * sectorSize_;
        *failed = error != kErrorSuccess;
        if (*good > 0) {
            image_.Seek(range.pos);
            std::uint32_t written = 0;
            const int writeError =
                WriteUnits(image_, buffer_.data(), static_cast<std::uint32_t>(sectorsRead), static_cast<std::uint32_t>(sectorSize_), &written);
            map_.Mark({range.pos, static_cast<std::uint64_t>(written) * sectorSize_}, RescueState::kFinished);
            if (writeError != kErrorSuccess) return writeError;
        }
        return kErrorSuccess;
    }

    int CopyForward(std::uint64_t pos) {
        map_.phase = RescuePhase::kCopying;
        map_.pass = 1;
        const std::uint64_t maxSkip = MaxSkip(map_.Size(), step_);
        std::uint64_t skip = step_;
        while (true) {
            const Range run = map_.NextOf(RescueState::kNonTried, pos);
            if (run.Empty()) break;
            const Range block{run.pos, std::min(step_, run.size)};
            std::uint64_t good = 0;
            bool failed = false, slow = false;
            const int error = ReadInto(block, &good, &failed, &slow);
            if (error != kErrorSuccess) return error;
            pos = block.End();
            if (failed) map_.Mark({block.pos + good, block.size - good}, RescueState::kNonTrimmed);
            if (failed || slow) {
                // Jump over what is likely more of the same; the backward
                // pass reads it later.
                skipping_ = std::min(skip, map_.Size() - pos);
                pos += skipping_;
                skip = std::min(skip * 2, maxSkip);
            } else {
                skip = step_;
                skipping_ = 0;
            }
            map_.currentPos = pos;
            const int answer = Step();
            if (answer != 0) return answer;
        }
        skipping_ = 0;
        return kErrorSuccess;
    }

    int CopyBackward() {
        map_.pass = 2;
        std::uint64_t end = map_.Size();
        while (true) {
            const Range run = map_.PrevOf(RescueState::kNonTried, end);
            if (run.Empty()) break;
            const std::uint64_t length = std::min(step_, run.size);
            const Range block{run.End() - length, length};
            std::uint64_t good = 0;
            bool failed = false, slow = false;
            const int error = ReadInto(block, &good, &failed, &slow);
            if (error != kErrorSuccess) return error;
            if (failed) map_.Mark({block.pos + good, block.size - good}, RescueState::kNonTrimmed);
            end = block.pos;
            map_.currentPos = end;
            const int answer = Step();
            if (answer != 0) return answer;
        }
        return kErrorSuccess;
    }

    // One sector at pos: finished or bad. *failed tells which.
    int ReadSector(std::uint64_t pos, bool* failed) {
        std::uint64_t good = 0;
        bool slow = false;
        const int error = ReadInto({pos, sectorSize_}, &good, failed, &slow);
        if (error != kErrorSuccess) return error;
        if (*failed) map_.Mark({pos, sectorSize_}, RescueState::kBadSector);
        map_.currentPos = pos;
        return Step();
    }

    int Trim() {
        map_.phase = RescuePhase::kTrimming;
        map_.pass = 1;
        std::uint64_t pos = 0;
        while (true) {
            Range run = map_.NextOf(RescueState::kNonTrimmed, pos);
            if (run.Empty()) break;
            bool failed = false;
            // Leading edge forward, then trailing edge backward, each up to
            // the first sector that fails.
            for (std::uint64_t at = run.pos; at < run.End() && !failed; at += sectorSize_) {
                const int answer = ReadSector(at, &failed);
                if (answer != 0) return answer;
            }
            failed = false;
            for (std::uint64_t at = run.End(); at > run.pos && !failed;) {
                at -= sectorSize_;
                if (map_.StateAt(at) != RescueState::kNonTrimmed) break;
                const int answer = ReadSector(at, &failed);
                if (answer != 0) return answer;
            }
            // What is left between the edges waits for scraping.
            for (std::uint64_t at = run.pos; at < run.End();) {
                const Range left = map_.NextOf(RescueState::kNonTrimmed, at);
                if (left.Empty() || left.pos >= run.End()) break;
                const Range inside = left.Intersect(run);
                map_.Mark(inside, RescueState::kNonScraped);
                at = inside.End();
            }
            pos = run.End();
        }
        return kErrorSuccess;
    }

    int Scrape() {
        map_.phase = RescuePhase::kScraping;
        map_.pass = 1;
        std::uint64_t end = map_.Size();
        while (true) {
            const Range run = map_.PrevOf(RescueState::kNonScraped, end);
            if (run.Empty()) break;
            bool failed = false;
            const int answer = ReadSector(run.End() - sectorSize_, &failed);
            if (answer != 0) return answer;
            end = run.End() - sectorSize_;
        }
        return kErrorSuccess;
    }

    int Retry(int firstPass) {
        map_.phase = RescuePhase::kRetrying;
        for (int pass = std::max(firstPass, 1); pass <= job_.retries; ++pass) {
            map_.pass = pass;
            std::uint64_t end = map_.Size();
            // A pass that was cut short goes on from where it stopped.
            if (pass == firstPass && job_.resume && map_.currentPos < map_.Size()) {
                end = map_.currentPos + sectorSize_ <= map_.Size() ? map_.currentPos + sectorSize_ : map_.Size();
            }
            while (true) {
                const Range run = map_.PrevOf(RescueState::kBadSector, end);
                if (run.Empty()) break;
                const std::uint64_t at = run.End() - sectorSize_;
                std::uint64_t good = 0;
                bool failed = false, slow = false;
                const int error = ReadInto({at, sectorSize_}, &good, &failed, &slow);
                if (error != kErrorSuccess) return error;
                map_.currentPos = at;
                const int answer = Step();
                if (answer != 0) return answer;
                end = at;
            }
            map_.currentPos = map_.Size();
        }
        return kErrorSuccess;
    }

    std::string Status() const {
        std::string text;
        auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
        const RescueTotals totals = map_.Totals();
        switch (map_.phase) {
            case RescuePhase::kTrimming: add("trimming"); break;
            case RescuePhase::kScraping: add("scraping"); break;
            case RescuePhase::kRetrying: add(fmt::format("retrying (pass {} of {})", map_.pass, job_.retries)); break;
            default:
                if (map_.pass == 2) add("reading skipped areas backward");
                break;
        }
        if (totals.bad > 0) add("bad " + SizeText(static_cast<std::int64_t>(totals.bad)));
        if (skipping_ > 0) add("skipping " + SizeText(static_cast<std::int64_t>(skipping_)));
        if (slowArea_) add("slow area");
        return text;
    }

    // After every read: the estimate, the map now and then, the report.
    int Step() {
        const RescueTotals totals = map_.Totals();
        const std::uint64_t total = map_.Size();
        const std::uint64_t done = totals.good + totals.bad;
        const std::uint64_t now = clock_();
        if (now - lastEstimate_ >= ImageCopyJob::kEstimateIntervalMs) {
            const std::uint64_t elapsed = (now - t0_) / 1000;
            const std::uint64_t doneHere = done > doneAtStart_ ? done - doneAtStart_ : 0;
            std::uint64_t speed = elapsed == 0 ? 0 : doneHere / elapsed;
            if (speed == 0) speed = 1;
            const std::uint64_t remaining = (total - done) / speed;
            remainingSeconds_ = remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
            lastEstimate_ = now;
        }
        if (now - lastMap_ >= ImageCopyJob::kMapIntervalMs) {
            lastMap_ = now;
            int error = image_.Sync();
            if (error == kErrorSuccess) error = SaveRescueMap(map_, job_.mapPath, kMapComment);
            if (error != kErrorSuccess) return error;
        }
        job_.statusText = Status();
        job_.totals = totals;
        if (!job_.progressCallback) return 0;
        return job_.progressCallback(Percent(done, total), done / sectorSize_, total / sectorSize_, remainingSeconds_);
    }

    ImageCopyJob& job_;
    DiskReader& reader_;
    File& image_;
    RescueMap& map_;
    const std::uint64_t sectorSize_;
    const std::uint64_t step_;
    std::function<std::uint64_t()> clock_;
    std::vector<unsigned char> buffer_;
    std::uint64_t t0_ = 0, lastEstimate_ = 0, lastMap_ = 0;
    std::uint64_t doneAtStart_ = 0;
    int remainingSeconds_ = -1;
    std::uint64_t skipping_ = 0;
    bool slowArea_ = false;
};

}  // namespace

int CopyDiskToImage(ImageCopyJob& job, int diskNumber, std::uint64_t startSector, std::uint64_t sectorCount,
                    const std::string& imagePath) {
    DiskReader reader;
    int error = OpenDiskReader(&reader, diskNumber);
    if (error != kErrorSuccess) return error;
    // A failing disk is read past the page cache: its read-ahead would turn
    // one bad sector into many slow retried reads.
    std::string path;
    if (DiskDevicePath(diskNumber, &path) == kErrorSuccess) {
        auto direct = DirectDeviceSource::Open(path, &error);
        if (direct && direct->Direct()) reader.handle = std::move(direct);
    }
    return CopyReaderToImage(job, reader, startSector, sectorCount, imagePath);
}

int CopyReaderToImage(ImageCopyJob& job, DiskReader& reader, std::uint64_t startSector,
                      std::uint64_t sectorCount, const std::string& imagePath) {
    job.mapPath = RescueMapPathOf(imagePath);
    job.mapMessage.clear();
    job.totals = {};
    job.statusText.clear();
    if (!reader.handle) return kErrorInvalidHandle;
    job.sectorSize = reader.sectorSize;
    const std::uint32_t sectorSize = job.sectorSize;
    if (sectorSize == 0 || sectorSize > kIoPieceBytes) return kErrorInvalidParameter;
    if (job.retries < 0) return kErrorInvalidParameter;
    if (startSector == 0 && sectorCount == 0) sectorCount = reader.sectorCount;
    // A range the source does not hold is refused before any file is made.
    if (sectorCount > reader.sectorCount || startSector > reader.sectorCount - sectorCount) {
        return kErrorInvalidParameter;
    }
    job.startSector = startSector;
    job.sectorCount = sectorCount;
    const std::uint64_t total = sectorCount * sectorSize;

    File image;
    RescueMap map(total);
    bool startNew = !job.resume;
    if (job.resume) {
        const bool haveImage = PathExists(imagePath);
        if (!PathExists(job.mapPath)) {
            // Nothing was started yet (or the copy was stopped before its
            // first map): going on means starting. An image without a map is
            // not known to be ours and is left alone.
            if (haveImage) {
                job.mapMessage = "there is no map beside the image, so what it holds is not known";
                return kErrorFileNotFound;
            }
            startNew = true;
        } else {
            int error = LoadRescueMap(job.mapPath, total, &map, &job.mapMessage);
            if (error != kErrorSuccess) return error;
            // Only ranges that are whole sectors can be gone on with.
            for (const auto& [pos, run] : map.Runs()) {
                if (pos % sectorSize != 0 || run.first % sectorSize != 0) {
                    job.mapMessage =
                        fmt::format("the map's range at 0x{:X} is not in whole {}-byte sectors", pos, sectorSize);
                    return kErrorInvalidData;
                }
            }
            if (!haveImage) {
                const RescueTotals totals = map.Totals();
                if (totals.good + totals.bad != 0) {
                    job.mapMessage = "the image the map describes is gone";
                    return kErrorFileNotFound;
                }
                // Stopped between its map and its image: nothing was copied.
                error = CreateNewFile(imagePath, &image);
            } else {
                error = OpenReadWrite(imagePath, false, &image);
            }
            if (error != kErrorSuccess) return error;
            std::uint64_t size = 0;
            error = image.Size(&size);
            if (error != kErrorSuccess) return error;
            if (size > total) {
                job.mapMessage = "the image is larger than the area being copied";
                return kErrorInvalidData;
            }
        }
    }
    if (startNew) {
        // Neither an image nor a map of another copy is ever replaced. The
        // map comes first, so a copy stopped at any moment can go on.
        if (PathExists(job.mapPath) || PathExists(imagePath)) return kErrorFileExists;
        int error = SaveRescueMap(map, job.mapPath, kMapComment);
        if (error != kErrorSuccess) return error;
        error = CreateNewFile(imagePath, &image);
        if (error != kErrorSuccess) {
            (void)::unlink(job.mapPath.c_str());
            return error;
        }
    }
    RescueCopy copy(job, reader, image, map);
    const int result = copy.Run();
    job.totals = map.Totals();
    return result;
}

}  // namespace sl
