#include "photo_engine/row_parallel.h"

#include <algorithm>
#include <thread>

#include "row_workers/row_parallel.h"

namespace lumivora::photo_engine {

unsigned resolve_thread_count(unsigned requested) {
  if (requested != 0) return requested;
  return std::max(1u, std::thread::hardware_concurrency());
}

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
  // The process's row-worker pool, shared with the tour scan and the stitcher.
  row_workers::run_chunks(blocks, body, threads);
}

void for_each_row_block(std::uint32_t rows, unsigned threads,
                        const std::function<void(std::uint32_t, std::uint32_t)>& body) {
  const std::vector<RowBlock> blocks = split_rows(rows, threads);
  run_row_blocks(blocks.size(), [&](std::size_t b) { body(blocks[b].first, blocks[b].end); });
}

}  // namespace lumivora::photo_engine
