#pragma once
// Copies a partition or a whole disk sector by sector into a new image file,
// showing the copy's progress through the job's view.

#include <string>
#include <vector>

#include "core/JobView.h"
#include "core/ScanJob.h"
#include "core/ScanTarget.h"

namespace sl {

class ImageJob {
public:
    // wholeDiskNumber >= 0 with no source copies that whole disk; otherwise the
    // first source's area is copied (an image file source is copied whole).
    ImageJob(std::string imagePath, int wholeDiskNumber, std::vector<const ScanTarget*> sources, IJobView& view,
             TextSource messages);
    void Run();
    bool Cancel();
    JobControl& Control() { return control_; }
    // The result of the copy: 0, an error, or CancelCode.
    int Result() const { return result_; }

private:
    int OnProgress(int percent, std::uint64_t done, std::uint64_t total, int remainingSeconds);

    std::string imagePath_;
    int wholeDiskNumber_;
    std::vector<const ScanTarget*> sources_;
    IJobView& view_;
    TextSource messages_;
    JobControl control_;
    int result_ = 0;
};

}  // namespace sl
