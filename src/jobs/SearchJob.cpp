#include "jobs/SearchJob.h"

#include "jobs/FileTypeCatalogue.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace sl {

SearchJob::SearchJob(std::vector<ScanTarget*> targets, std::string filter, IJobView& view, TextSource messages,
                     std::vector<ScanLogRecord>& found)
    : targets_(std::move(targets)), filter_(std::move(filter)), view_(view), messages_(std::move(messages)),
      found_(found) {}

std::string SearchJob::StageText(const ScanTarget& target) const {
    if (target.imagePath.empty() && target.volume) {
        const std::uint16_t letter = target.volume->letter;
        return IsLetter(letter) ? FormatText(messages_("MSG1201"), static_cast<char>(letter))
                                : FormatText(messages_("MSG1202"), static_cast<int>(letter));
    }
    return FormatText(messages_("MSG1203"), FileNameOf(target.imagePath));
}

void SearchJob::Run() {
    if (targets_.empty()) {
        view_.Close(kCloseDone);
        control_.finished = true;
        return;
    }
    const std::string pattern = WildcardToPattern(filter_);
    for (ScanTarget* target : targets_) {
        if (!target->engine) {
            // Records already found stay; the main window is not told.
            view_.Close(kCloseDone);
            control_.finished = true;
            return;
        }
        view_.SetText("stage", StageText(*target));
        target->engine->SetSearchCallback(&SearchJob::SearchProgress, this);
        if (target->engine->Search(pattern, found_) == CancelCode) break;
    }
    control_.finished = true;
    view_.Post(kMessageSearchFinished);
    view_.Close(kCloseDone);
}

bool SearchJob::Cancel() { return control_.ConfirmCancel(view_, "MSG1205", messages_("MSG1205")); }

int SearchJob::SearchProgress(void* userData, int percent, int) {
    auto* job = static_cast<SearchJob*>(userData);
    std::lock_guard<std::mutex> guard(job->control_.lock);
    if (job->control_.cancelled) return CancelCode;
    job->view_.SetText("percent", fmt::format("{} {}%", job->messages_("MSG1204"), percent));
    job->view_.SetProgress(percent);
    return 0;
}

}  // namespace sl
