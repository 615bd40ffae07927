#pragma once
// Collects, from every scanned target, the found files whose type was asked for.

#include <string>
#include <vector>

#include "core/IFoundFileSink.h"
#include "core/JobView.h"
#include "core/ScanTarget.h"
#include "jobs/ScanJob.h"
#include "scanlog/ScanLogRecord.h"

namespace sl {

class SearchJob {
public:
    // filter as BuildSearchFilter gives it; the job rewrites it itself.
    SearchJob(std::vector<ScanTarget*> targets, std::string filter, IJobView& view, TextSource messages,
              std::vector<ScanLogRecord>& found);
    // Each found file goes to sink as it is read; no list of full records is kept.
    SearchJob(std::vector<ScanTarget*> targets, std::string filter, IJobView& view, TextSource messages,
              IFoundFileSink& sink);
    void Run();
    bool Cancel();
    JobControl& Control() { return control_; }
    std::string StageText(const ScanTarget& target) const;

    static int SearchProgress(void* userData, int percent, int reserved);

private:
    std::vector<ScanTarget*> targets_;
    std::string filter_;
    IJobView& view_;
    TextSource messages_;
    std::vector<ScanLogRecord>* found_ = nullptr;
    IFoundFileSink* sink_ = nullptr;
    JobControl control_;
};

}  // namespace sl
