/*
 * Counts the processors this process may use by taking the affinity count and lowering it to the
 * tightest cgroup quota. AvailableCpus gathers the raw answers from the kernel and CpusFrom does
 * the arithmetic, passing each line to QuotaCpus, where 0 stands for no limit. The result is at
 * least 1, even when nothing can be read.
 */
#include "platform/Cpus.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sl {

namespace {

// CPUs a cpu.max line allows ("max 100000" or "QUOTA PERIOD"); 0 for no limit.
unsigned QuotaCpus(const std::string& line) {
    std::istringstream in(line);
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max" || period <= 0) return 0;
    long long microseconds = 0;
    try {
        microseconds = std::stoll(quota);
    } catch (...) {
        return 0;
    }
    if (microseconds <= 0) return 0;
    // A quota of part of a CPU still lets one thread run.
    return static_cast<unsigned>(std::max<long long>(1, (microseconds + period - 1) / period));
}

std::string CgroupPath() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("0::", 0) == 0) return line.substr(3);
    // No cgroup v2 entry; the empty path skips the walk in AvailableCpus.
    return std::string();
}

}  // namespace

unsigned CpusFrom(unsigned affinityCount, unsigned hardwareCount, const char* const* cpuMaxLines,
                  unsigned lineCount) {
    unsigned cpus = affinityCount != 0 ? affinityCount : hardwareCount;
    if (cpus == 0) cpus = 1;
    for (unsigned i = 0; i < lineCount; ++i) {
        const unsigned quota = QuotaCpus(cpuMaxLines[i]);
        if (quota != 0) cpus = std::min(cpus, quota);
    }
    return cpus;
}

unsigned AvailableCpus() {
    unsigned affinity = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) affinity = static_cast<unsigned>(CPU_COUNT(&set));
    std::vector<std::string> lines;
    std::string group = CgroupPath();
    // The group's own limit and every limit above it.
    for (int depth = 0; depth < 64 && !group.empty(); ++depth) {
        std::ifstream in("/sys/fs/cgroup" + (group == "/" ? std::string() : group) + "/cpu.max");
        std::string line;
        if (in && std::getline(in, line)) lines.push_back(line);
        if (group == "/") break;
        const std::size_t slash = group.find_last_of('/');
        // From /a/b the walk goes to /a and then to /, which is read last and ends it.
        group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
    }
    std::vector<const char*> pointers;
    // The pointers borrow from lines, which must not change until CpusFrom returns.
    for (const std::string& line : lines) pointers.push_back(line.c_str());
    return CpusFrom(affinity, std::thread::hardware_concurrency(), pointers.data(),
                    static_cast<unsigned>(pointers.size()));
}

}  // namespace sl
