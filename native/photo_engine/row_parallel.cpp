#include "photo_engine/row_parallel.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace lumivora::photo_engine {

unsigned resolve_thread_count(unsigned requested) {
  if (requested != 0) return requested;
  return std::max(1u, std::thread::hardware_concurrency());
}

std::vector<RowBlock> split_rows(std::uint32_t rows, unsigned threads) {
  // Small jobs are not worth a thread start.
  const std::uint32_t count = std::min<std::uint32_t>(std::max(1u, threads), std::max<std::uint32_t>(1, rows / 16));
  std::vector<RowBlock> blocks(count);
  for (std::uint32_t b = 0; b < count; ++b) {
    blocks[b] = {static_cast<std::uint32_t>(std::uint64_t{rows} * b / count),
                 static_cast<std::uint32_t>(std::uint64_t{rows} * (b + 1) / count)};
  }
  return blocks;
}

void run_row_blocks(std::size_t blocks, const std::function<void(std::size_t)>& body) {
  if (blocks <= 1) {
    if (blocks == 1) body(0);
    return;
  }
  std::vector<std::thread> workers;
  std::vector<std::exception_ptr> failures(blocks);
  workers.reserve(blocks - 1);
  auto run = [&](std::size_t block) {
    try {
      body(block);
    } catch (...) {
      failures[block] = std::current_exception();
    }
  };
  for (std::size_t block = 1; block < blocks; ++block) {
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

void for_each_row_block(std::uint32_t rows, unsigned threads,
                        const std::function<void(std::uint32_t, std::uint32_t)>& body) {
  const std::vector<RowBlock> blocks = split_rows(rows, threads);
  run_row_blocks(blocks.size(), [&](std::size_t b) { body(blocks[b].first, blocks[b].end); });
}

}  // namespace lumivora::photo_engine
