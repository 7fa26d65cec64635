#pragma once
// Figures of benchmark turns on a shared machine: processor time, which
// leaves out the time other processes held the cores, and the median of
// per-turn ratios, which a turn that met a burst of other work moves less
// than it moves a mean.
#include <algorithm>
#include <ctime>
#include <vector>

namespace lumivora::bench {

inline double cpu_seconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
// The calling thread's.
inline double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }
// Every thread's of this process.
inline double process_cpu_seconds() { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace lumivora::bench
