#pragma once
// How many processors this process may use: the CPUs of its affinity mask,
// lowered by the CPU quota of its cgroup (cgroup v2 cpu.max, the strictest
// of its own group and the groups above it).

namespace sl {

unsigned AvailableCpus();

// The same from given answers, for tests: the affinity count (0 unknown) and
// the cpu.max lines from the process's group up to the root.
unsigned CpusFrom(unsigned affinityCount, unsigned hardwareCount, const char* const* cpuMaxLines, unsigned lineCount);

}  // namespace sl
