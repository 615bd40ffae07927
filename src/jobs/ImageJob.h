#pragma once
// Copies a partition or a whole disk sector by sector into a new image file,
// showing the copy's progress through the job's view.

#include <string>
#include <vector>

#include "core/JobView.h"
#include "core/ScanJob.h"
#include "core/ScanTarget.h"
#include "platform/RescueMap.h"

namespace sl {

struct ImageJobOptions {
    bool resume = false;  // go on with the copy the image's map describes
    int retries = 1;      // passes over bad sectors at the end
};

class ImageJob {
public:
    // wholeDiskNumber >= 0 with no source copies that whole disk; otherwise the
    // first source's area is copied (an image file source is copied whole).
    ImageJob(std::string imagePath, int wholeDiskNumber, std::vector<const ScanTarget*> sources, IJobView& view,
             TextSource messages, ImageJobOptions options = {});
    void Run();
    bool Cancel();
    JobControl& Control() { return control_; }
    // The result of the copy: 0 (also with bad sectors: see Totals), an
    // error, or CancelCode.
    int Result() const { return result_; }
    // Good, bad and untried bytes of the copied area, and the map saying where.
    const RescueTotals& Totals() const { return totals_; }
    const std::string& MapPath() const { return mapPath_; }
    // Why the map could not be read, when that failed the copy.
    const std::string& MapMessage() const { return mapMessage_; }

private:
    int OnProgress(int percent, std::uint64_t done, std::uint64_t total, int remainingSeconds,
                   const std::string& status);

    std::string imagePath_;
    int wholeDiskNumber_;
    std::vector<const ScanTarget*> sources_;
    IJobView& view_;
    TextSource messages_;
    JobControl control_;
    ImageJobOptions options_;
    int result_ = 0;
    RescueTotals totals_;
    std::string mapPath_;
    std::string mapMessage_;
};

}  // namespace sl
