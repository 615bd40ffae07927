#include <gtest/gtest.h>

#include "platform/Cpus.h"

namespace sl {
namespace {

// The affinity mask, lowered by the strictest cgroup quota above the process.
TEST(Cpus, AffinityLoweredByTheStrictestQuota) {
    const struct {
        unsigned affinity, hardware;
        std::vector<const char*> cpuMax;
        unsigned expected;
    } cases[] = {
        {15, 15, {}, 15},
        {15, 15, {"max 100000"}, 15},
        {15, 15, {"400000 100000"}, 4},
        {15, 15, {"250000 100000"}, 3},        // a part of a CPU still runs a thread
        {15, 15, {"50000 100000"}, 1},
        {4, 15, {"800000 100000"}, 4},         // the mask is stricter
        {15, 15, {"max 100000", "200000 100000", "600000 100000"}, 2},
        {0, 8, {}, 8},                         // no mask known: the hardware's count
        {0, 0, {}, 1},
        {15, 15, {"garbage", "100000 0", "-5 100000", ""}, 15},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CpusFrom(c.affinity, c.hardware, c.cpuMax.data(), static_cast<unsigned>(c.cpuMax.size())), c.expected)
            << c.affinity << " " << (c.cpuMax.empty() ? "" : c.cpuMax.front());
    }
    EXPECT_GE(AvailableCpus(), 1u);
}

}  // namespace
}  // namespace sl
