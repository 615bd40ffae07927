#pragma once
// Where a search puts each found file as it reads it, so a million results
// need not pass through a vector of full records first.

#include <cstddef>

namespace sl {

// The scan log's record, a layer up; a sink only passes it on.
struct ScanLogRecord;

class IFoundFileSink {
public:
    virtual void Add(const ScanLogRecord& record) = 0;
    virtual std::size_t Count() const = 0;
    // Puts the records from first on in record order: files before folders,
    // names ascending without regard to ASCII case, ties as they came.
    virtual void SortFrom(std::size_t first) = 0;
    virtual ~IFoundFileSink() = default;
};

}  // namespace sl
