/*
 * Turns the number of processors this process can use into worker counts, and splits rows into
 * equal shares for those workers.
 */
#include <sched.h>

#include <algorithm>
#include <thread>

#include "row_workers/row_parallel.h"

namespace lumivora::row_workers {
namespace {

// Processors this process may run on (its affinity mask), 0 when unknown.
unsigned available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

unsigned capped(unsigned cap) {
  const unsigned n = available_parallelism();
  // An unknown count gives 4 workers whatever the cap.
  return n == 0 ? 4 : std::min(n, cap);
}

}  // namespace

unsigned row_worker_count() { return capped(16); }
unsigned parallel_worker_count() { return capped(32); }

std::size_t rows_per_worker(std::size_t rows, unsigned workers) {
  if (workers == 0) workers = 1;
  // Rounds up so that the shares cover every row: 10 rows for 4 workers give 3 each.
  return std::max<std::size_t>(1, (rows + workers - 1) / workers);
}

}  // namespace lumivora::row_workers
