#include "photo_engine/row_parallel.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace lumivora::photo_engine {

unsigned resolve_thread_count(unsigned requested) {
  if (requested != 0) return requested;
  return std::max(1u, std::thread::hardware_concurrency());
}

void for_each_row_block(std::uint32_t rows, unsigned threads,
                        const std::function<void(std::uint32_t, std::uint32_t)>& body) {
  // Small jobs are not worth a thread start.
  const std::uint32_t blocks = std::min<std::uint32_t>(std::max(1u, threads), std::max<std::uint32_t>(1, rows / 16));
  if (blocks <= 1) {
    body(0, rows);
    return;
  }
  std::vector<std::thread> workers;
  std::vector<std::exception_ptr> failures(blocks);
  workers.reserve(blocks - 1);
  auto run = [&](std::uint32_t block) {
    const auto first = static_cast<std::uint32_t>(std::uint64_t{rows} * block / blocks);
    const auto end = static_cast<std::uint32_t>(std::uint64_t{rows} * (block + 1) / blocks);
    try {
      body(first, end);
    } catch (...) {
      failures[block] = std::current_exception();
    }
  };
  for (std::uint32_t block = 1; block < blocks; ++block) {
    try {
      workers.emplace_back(run, block);
    } catch (const std::system_error&) {
      run(block);  // no thread to spare: this block runs here
    }
  }
  run(0);
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace lumivora::photo_engine
