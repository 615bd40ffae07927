#include "jobs/ImageJob.h"

#include "disks/ImageCopy.h"
#include "platform/Errors.h"
#include "platform/Format.h"

namespace sl {

ImageJob::ImageJob(std::string imagePath, int wholeDiskNumber, std::vector<const ScanTarget*> sources,
                   IJobView& view, TextSource messages, ImageJobOptions options)
    : imagePath_(std::move(imagePath)),
      wholeDiskNumber_(wholeDiskNumber),
      sources_(std::move(sources)),
      view_(view),
      messages_(std::move(messages)),
      options_(options) {}

void ImageJob::Run() {
    view_.SetText("stage", messages_("MSG0302") + " " + imagePath_);
    ImageCopyJob job;
    job.resume = options_.resume;
    job.retries = options_.retries;
    job.progressCallback = [this, &job](int percent, std::uint64_t done, std::uint64_t total, int remaining) {
        return OnProgress(percent, done, total, remaining, job.statusText);
    };
    if (!sources_.empty() && !sources_.front()->IsDiskTarget()) {
        DiskReader reader;
        result_ = OpenImageReader(sources_.front()->imagePath, &reader);
        if (result_ == kErrorSuccess) result_ = CopyReaderToImage(job, reader, 0, 0, imagePath_);
    } else if (!sources_.empty() || wholeDiskNumber_ < 0) {
        const DiskVolumeInfo& v = *sources_.front()->volume;
        result_ = CopyDiskToImage(job, v.diskNumber, v.startSector, v.sectorCount, imagePath_);
    } else {
        result_ = CopyDiskToImage(job, wholeDiskNumber_, 0, 0, imagePath_);
    }
    totals_ = job.totals;
    mapPath_ = job.mapPath;
    mapMessage_ = job.mapMessage;
    // A copy that ran to its end is done, bad sectors or not: the map and
    // the totals say what is missing.
    control_.finished = true;
    view_.Close(result_ == CancelCode ? kCloseCancelled : result_ != 0 ? kCloseFailed : kCloseDone);
}

bool ImageJob::Cancel() { return control_.ConfirmCancel(view_, "MSG0306", messages_("MSG0306")); }

int ImageJob::OnProgress(int percent, std::uint64_t done, std::uint64_t total, int remainingSeconds,
                         const std::string& status) {
    std::lock_guard<std::mutex> guard(control_.lock);
    if (control_.cancelled) return CancelCode;
    view_.SetText("percent", fmt::format("{} {}%", messages_("MSG0301"), percent));
    view_.SetText("time", remainingSeconds == -1 ? messages_("MSG0304")
                                                 : messages_("MSG0305") + " " + DurationText(remainingSeconds));
    // Bad areas, jumps and slow areas follow the sector count; a copy that
    // reads cleanly shows the plain count.
    view_.SetText("sectors", fmt::format("{} {} / {}{}", messages_("MSG0303"), done, total,
                                         status.empty() ? "" : "  (" + status + ")"));
    // Last, so that a view drawing on it shows this report's texts.
    view_.SetProgress(percent);
    return 0;
}

}  // namespace sl
