#include "jobs/SearchJob.h"

#include <algorithm>

#include "jobs/FileTypeCatalogue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"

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
    // The store's "other" test leaves out every extension of the category
    // lists, and some of those (flv, ape, ...) no catalogue option carries:
    // with "Other" chosen, ask for everything and keep what the choice covers.
    const std::string chosen = WildcardToPattern(filter_);
    const bool other = chosen.find(".other") != std::string::npos;
    const std::string pattern = other ? WildcardToPattern(AllCategoryExtensions() + "|" + filter_) : chosen;
    auto covered = [&](const ScanLogRecord& record) {
        const std::string_view name = record.Name();
        if (name.find('.') == std::string_view::npos) return true;
        const std::string extension = AsciiLowerCopy(ExtensionOf(name));
        return chosen.find("." + extension) != std::string::npos || !CatalogueCarries(extension);
    };
    for (ScanTarget* target : targets_) {
        if (!target->engine) {
            // Records already found stay; the main window is not told.
            view_.Close(kCloseDone);
            control_.finished = true;
            return;
        }
        view_.SetText("stage", StageText(*target));
        target->engine->SetSearchCallback(&SearchJob::SearchProgress, this);
        const std::size_t before = found_.size();
        const int result = target->engine->Search(pattern, found_);
        if (other) {
            found_.erase(std::remove_if(found_.begin() + static_cast<std::ptrdiff_t>(before), found_.end(),
                                        [&](const ScanLogRecord& r) { return !covered(r); }),
                         found_.end());
        }
        if (result == CancelCode) break;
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
