#include "jobs/SearchedSelection.h"

#include <mutex>

#include "jobs/SearchJob.h"

namespace sl {

namespace {

// The recover job's searches show nothing and ask nothing.
class QuietView final : public IJobView {
public:
    void SetText(const std::string&, const std::string&) override {}
    void SetVisible(const std::string&, bool) override {}
    void SetProgress(int) override {}
    int Ask(const std::string&, const std::string&) override { return 0; }
    void Close(int) override {}
};

// Hands the records of one label and kind on until take says stop, then
// stops the search at its next progress report.
class Forwarding final : public IFoundFileSink {
public:
    Forwarding(std::uint64_t group, const ExtensionChoice& choice, const std::function<bool(const ScanLogRecord&)>& take)
        : group_(group), choice_(choice), take_(take) {}
    void StopsThrough(JobControl& search) { search_ = &search; }
    void Add(const ScanLogRecord& record) override {
        ++seen_;
        if (stopped_ || (MakeSelectionKey(record) >> 32) != group_ || !choice_.Keeps(record)) return;
        if (!take_(record)) {
            stopped_ = true;
            if (search_ != nullptr) {
                std::lock_guard<std::mutex> guard(search_->lock);
                search_->cancelled = true;
            }
        }
    }
    std::size_t Count() const override { return seen_; }
    void SortFrom(std::size_t) override {}
    bool Stopped() const { return stopped_; }

private:
    std::uint64_t group_;
    const ExtensionChoice& choice_;
    const std::function<bool(const ScanLogRecord&)>& take_;
    JobControl* search_ = nullptr;
    std::size_t seen_ = 0;
    bool stopped_ = false;
};

}  // namespace

SearchedSelection::SearchedSelection(std::vector<ScanTarget*> targets, std::string filter,
                                     std::vector<std::string> extensions)
    : targets_(std::move(targets)), filter_(std::move(filter)), choice_(extensions) {}

void SearchedSelection::Counting::Add(const ScanLogRecord& record) {
    ++seen;
    if (!choice.Keeps(record)) return;
    ++kept;
    ++groups[GroupOf(record)];
}

void SearchedSelection::ForEach(const std::function<bool(const ScanLogRecord&)>& take) const {
    for (const auto& [group, count] : counter_.groups) {
        const auto label = static_cast<std::uint16_t>(group >> 16);
        ScanTarget* target = nullptr;
        for (ScanTarget* t : targets_) {
            if (t->Label() == label) {
                target = t;
                break;
            }
        }
        if (target == nullptr || !target->engine) {
            // As a Selection of records without an engine: each is handed
            // over, and the job counts it failed.
            ScanLogRecord stand;
            stand.rootLabel = label;
            for (std::size_t i = 0; i < count; ++i) {
                if (!take(stand)) return;
            }
            continue;
        }
        QuietView view;
        Forwarding forward(group, choice_, take);
        SearchJob search({target}, filter_, view, [](const std::string&) { return std::string(); }, forward);
        forward.StopsThrough(search.Control());
        search.Run();
        // The job that answered the engine's progress is gone.
        target->engine->SetSearchCallback(nullptr, nullptr);
        if (forward.Stopped()) return;
    }
}

}  // namespace sl
