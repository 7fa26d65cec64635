#pragma once
// Fills an output made of rows chunk by chunk, one scoped thread per chunk of
// `rows_per_worker` whole rows. Every row is written by exactly one worker from
// inputs no worker writes, so the result never depends on the worker count.
#include <cstddef>
#include <span>
#include <thread>
#include <vector>

namespace lumivora::row_workers {

// The machine's available parallelism capped at 16 (4 when it cannot be told).
unsigned row_worker_count();
// The same capped at 32: the lens stitcher's pulled workers.
unsigned parallel_worker_count();
// ceil(rows / workers), at least 1.
std::size_t rows_per_worker(std::size_t rows, unsigned workers);

// step(row, y) fills output row y (a span of `row_length` elements).
template <class T, class Step>
void run_rows_in_parallel(std::span<T> output, std::size_t row_length, std::size_t rows_per_worker, Step&& step) {
  const std::size_t chunk = rows_per_worker * row_length;
  if (chunk == 0 || output.empty()) return;
  auto fill = [&](std::size_t index, std::span<T> part) {
    const std::size_t rows = part.size() / row_length;
    for (std::size_t r = 0; r < rows; ++r)
      step(part.subspan(r * row_length, row_length), index * rows_per_worker + r);
  };
  std::vector<std::jthread> workers;
  workers.reserve((output.size() + chunk - 1) / chunk);
  for (std::size_t start = 0, index = 0; start < output.size(); start += chunk, ++index) {
    auto part = output.subspan(start, std::min(chunk, output.size() - start));
    workers.emplace_back([&fill, index, part] { fill(index, part); });
  }
}  // the jthreads join here

}  // namespace lumivora::row_workers
