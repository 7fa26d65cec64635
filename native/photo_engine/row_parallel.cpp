/*
 * Cuts a row count into contiguous blocks and runs a callback on each, through an installed runner
 * or in a plain loop on the caller. Both routes go through run_row_block, which turns an exception
 * into a 0 result and records it in the RowBlocks on the caller's stack. The runner is
 * process-wide state, stored and loaded atomically, so a call uses the one it loaded even if
 * another is installed meanwhile.
 */
#include "photo_engine/row_parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "photo_engine/row_runner.h"

namespace {

std::atomic<PhotoEngineRowRunner> row_runner{nullptr};

// One run_row_blocks call: the failure of the lowest failed block is kept
// and rethrown on the caller, as no exception may cross the runner.
struct RowBlocks {
  explicit RowBlocks(const std::function<void(std::size_t)>& b) : body(b) {}
  const std::function<void(std::size_t)>& body;
  std::mutex lock;
  std::size_t failed_index = std::numeric_limits<std::size_t>::max();
  std::exception_ptr failure;
};

int run_row_block(void* context, std::size_t index) {
  auto& blocks = *static_cast<RowBlocks*>(context);
  try {
    blocks.body(index);
    return 1;
  } catch (...) {
    // Blocks may fail on several threads at once, so the index and its exception have to change
    // together.
    std::lock_guard hold(blocks.lock);
    if (index < blocks.failed_index) blocks.failed_index = index, blocks.failure = std::current_exception();
    return 0;
  }
}

}  // namespace

extern "C" void photo_engine_set_row_runner(PhotoEngineRowRunner runner) {
  row_runner.store(runner, std::memory_order_release);
}

namespace lumivora::photo_engine {

unsigned resolve_thread_count(unsigned requested) {
  if (requested != 0) return requested;
  return std::max(1u, std::thread::hardware_concurrency());
}

// 100 rows with 8 threads give min(8, 100 / 16) = 6 blocks, starting at 0, 16, 33, 50, 66 and 83.
// Each end equals the next start, and the 64-bit product keeps rows * b from overflowing. Zero
// rows still give one empty block.
std::vector<RowBlock> split_rows(std::uint32_t rows, unsigned threads) {
  // Small jobs are not worth handing to another thread.
  const std::uint32_t count = std::min<std::uint32_t>(std::max(1u, threads), std::max<std::uint32_t>(1, rows / 16));
  std::vector<RowBlock> blocks(count);
  for (std::uint32_t b = 0; b < count; ++b) {
    blocks[b] = {static_cast<std::uint32_t>(std::uint64_t{rows} * b / count),
                 static_cast<std::uint32_t>(std::uint64_t{rows} * (b + 1) / count)};
  }
  return blocks;
}

void run_row_blocks(std::size_t blocks, const std::function<void(std::size_t)>& body, unsigned threads) {
  if (blocks == 0) return;
  RowBlocks run(body);
  // The process's row-worker pool, shared with the tour scan and the stitcher.
  const PhotoEngineRowRunner runner = row_runner.load(std::memory_order_acquire);
  if (runner != nullptr && blocks > 1 && threads != 1) {
    runner(blocks, &run_row_block, &run, threads);
  } else {
    for (std::size_t b = 0; b < blocks && run_row_block(&run, b) != 0; ++b) {}
  }
  // The runner returns only after every started block has ended, so `failure` can be read without
  // the lock.
  if (run.failure) std::rethrow_exception(run.failure);
}

void for_each_row_block(std::uint32_t rows, unsigned threads,
                        const std::function<void(std::uint32_t, std::uint32_t)>& body) {
  const std::vector<RowBlock> blocks = split_rows(rows, threads);
  run_row_blocks(blocks.size(), [&](std::size_t b) { body(blocks[b].first, blocks[b].end); });
}

}  // namespace lumivora::photo_engine
