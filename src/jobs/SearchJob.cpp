/*
 * Searches the engines of already scanned targets, one target after the other, and delivers the
 * matching records to a caller's vector or, record by record, to a sink. The filter becomes a
 * pattern once; when it includes "other" types, the pattern is widened and the results are checked
 * again here. Progress calls from the engine also carry the cancel: they answer CancelCode once
 * the shared flag is set. The vector or sink is held by pointer and must outlive the run.
 */
#include "jobs/SearchJob.h"

#include <algorithm>
#include <functional>

#include "jobs/FileTypeCatalogue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "scanlog/FileCategories.h"

namespace sl {

// Each constructor sets just one of found_ and sink_ and leaves the other null; Run chooses its
// branch by sink_.
SearchJob::SearchJob(std::vector<ScanTarget*> targets, std::string filter, IJobView& view, TextSource messages,
                     std::vector<ScanLogRecord>& found)
    : targets_(std::move(targets)), filter_(std::move(filter)), view_(view), messages_(std::move(messages)),
      found_(&found) {}

SearchJob::SearchJob(std::vector<ScanTarget*> targets, std::string filter, IJobView& view, TextSource messages,
                     IFoundFileSink& sink)
    : targets_(std::move(targets)), filter_(std::move(filter)), view_(view), messages_(std::move(messages)),
      sink_(&sink) {}

namespace {

// Passes on only the records the choice covers.
class CoveredSink : public IFoundFileSink {
public:
    CoveredSink(IFoundFileSink& next, std::function<bool(const ScanLogRecord&)> covered)
        : next_(next), covered_(std::move(covered)) {}
    void Add(const ScanLogRecord& record) override {
        if (covered_(record)) next_.Add(record);
    }
    // Count and SortFrom go straight to the next sink, so positions refer to the records that were
    // kept, not to those offered.
    std::size_t Count() const override { return next_.Count(); }
    void SortFrom(std::size_t first) override { next_.SortFrom(first); }

private:
    IFoundFileSink& next_;
    std::function<bool(const ScanLogRecord&)> covered_;
};

}  // namespace

std::string SearchJob::StageText(const ScanTarget& target) const {
    // An image path takes precedence: a target with both a path and a volume is named by its file.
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
    // The user's own filter stays in the widened pattern, so the "other" types are still asked for
    // along with the listed extensions.
    const std::string pattern = other ? WildcardToPattern(AllCategoryExtensions() + "|" + filter_) : chosen;
    // Keeps names without a dot, extensions the user chose, and extensions no catalogue option
    // carries. What is dropped is an extension the catalogue offers but the user left out.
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
        // The engine is given this job's address and Run does not take it back, so the callback
        // must be cleared or replaced before the engine reports progress after the job is gone, as
        // SearchedSelection does.
        target->engine->SetSearchCallback(&SearchJob::SearchProgress, this);
        int result = 0;
        if (sink_ != nullptr) {
            if (other) {
                // The wrapper lives for this one call and only refers to the real sink and the
                // test.
                CoveredSink kept(*sink_, covered);
                result = target->engine->SearchInto(pattern, kept);
            } else {
                result = target->engine->SearchInto(pattern, *sink_);
            }
        } else {
            std::vector<ScanLogRecord>& found = *found_;
            result = target->engine->Search(pattern, found);
            // The whole list: a store's search orders all it was given, so
            // this target's records need not stay at its end.
            if (other) {
                // Records that were in the caller's vector before the run are judged too. This
                // comes before the cancel check, so a cancelled search also leaves only covered
                // records.
                found.erase(std::remove_if(found.begin(), found.end(),
                                           [&](const ScanLogRecord& r) { return !covered(r); }),
                            found.end());
            }
        }
        // Only a cancel stops the loop; after any other result the next target is still searched.
        if (result == CancelCode) break;
    }
    control_.finished = true;
    view_.Post(kMessageSearchFinished);
    view_.Close(kCloseDone);
}

bool SearchJob::Cancel() { return control_.ConfirmCancel(view_, "MSG1205", messages_("MSG1205")); }

int SearchJob::SearchProgress(void* userData, int percent, int) {
    auto* job = static_cast<SearchJob*>(userData);
    // Forwarding in SearchedSelection.cpp sets the flag under this same lock when its receiver
    // wants no more, which ends the search at the next report.
    std::lock_guard<std::mutex> guard(job->control_.lock);
    if (job->control_.cancelled) return CancelCode;
    job->view_.SetText("percent", fmt::format("{} {}%", job->messages_("MSG1204"), percent));
    job->view_.SetProgress(percent);
    return 0;
}

}  // namespace sl
