#pragma once
// The files a search finds, as the recover job takes them, without holding
// them: the search the user watches only counts them, and the recover job's
// turn searches the scan logs again and hands each file over as it is read.
// A million found files then cost a few counters instead of a million records.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/IFoundFileSink.h"
#include "core/ScanTarget.h"
#include "jobs/RecoverJob.h"

namespace sl {

class SearchedSelection final : public IRecoverSelection {
public:
    // filter as BuildSearchFilter gives it (as for SearchJob); extensions as
    // ExtensionChoice takes them.
    SearchedSelection(std::vector<ScanTarget*> targets, std::string filter, std::vector<std::string> extensions);

    // The sink for the first search: it counts what the choice keeps.
    IFoundFileSink& Counter() { return counter_; }

    std::size_t Count() const override { return counter_.kept; }
    // Key order: target by target (by label), engine kind by engine kind
    // (one search each), and within a kind the scan log's own order.
    void ForEach(const std::function<bool(const ScanLogRecord&)>& take) const override;

private:
    // The key's label and kind bits.
    static std::uint64_t GroupOf(const ScanLogRecord& record) { return MakeSelectionKey(record) >> 32; }

    struct Counting final : public IFoundFileSink {
        explicit Counting(const ExtensionChoice& extensions) : choice(extensions) {}
        void Add(const ScanLogRecord& record) override;
        std::size_t Count() const override { return seen; }
        void SortFrom(std::size_t) override {}
        const ExtensionChoice& choice;
        std::size_t seen = 0;
        std::size_t kept = 0;
        std::map<std::uint64_t, std::size_t> groups;  // kept files by label and kind
    };

    std::vector<ScanTarget*> targets_;
    std::string filter_;
    ExtensionChoice choice_;
    Counting counter_{choice_};
};

}  // namespace sl
