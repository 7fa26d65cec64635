#include "photo_engine/row_parallel.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace lumivora::photo_engine {

namespace {

// One call of run_row_blocks: its blocks are claimed one at a time by the
// caller and by at most `helpers` pool workers.
struct Batch {
  const std::function<void(std::size_t)>* body = nullptr;
  std::size_t count = 0;
  unsigned helpers = 0;
  unsigned joined = 0;  // under the pool's lock
  std::atomic<std::size_t> next{0};
  std::size_t finished = 0;  // under `lock`
  unsigned left = 0;         // workers done with the batch, under `lock`
  std::mutex lock;
  std::condition_variable all_done;
  std::vector<std::exception_ptr> failures;

  // Runs blocks until none is left to claim.
  void work() {
    for (std::size_t block; (block = next.fetch_add(1)) < count;) {
      try {
        (*body)(block);
      } catch (...) {
        failures[block] = std::current_exception();
      }
      std::lock_guard hold(lock);
      if (++finished == count) all_done.notify_all();
    }
  }
};

// Threads started once and kept, so a render costs no thread starts. The
// caller always works on its own batch too, so a batch finishes even when
// every worker is busy elsewhere (or none could be started).
class WorkerPool {
 public:
  WorkerPool() {
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency()) - 1;
    for (unsigned i = 0; i < workers; ++i) {
      try {
        std::thread(&WorkerPool::serve, this).detach();
        ++workers_;
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  void run(std::size_t count, unsigned width, const std::function<void(std::size_t)>& body) {
    Batch batch;
    batch.body = &body;
    batch.count = count;
    batch.failures.resize(count);
    batch.helpers = static_cast<unsigned>(std::min<std::size_t>({width - 1, count - 1, workers_}));
    if (batch.helpers > 0) {
      std::lock_guard hold(mutex_);
      waiting_.push_back(&batch);
    }
    wake_.notify_all();
    batch.work();
    unsigned joined = 0;
    if (batch.helpers > 0) {
      std::lock_guard hold(mutex_);
      std::erase(waiting_, &batch);  // no worker joins it from here on
      joined = batch.joined;
    }
    {
      // Every block done and every worker that joined gone: only then may the batch end.
      std::unique_lock hold(batch.lock);
      batch.all_done.wait(hold, [&] { return batch.finished == count && batch.left == joined; });
    }
    for (const std::exception_ptr& failure : batch.failures) {
      if (failure) std::rethrow_exception(failure);
    }
  }

 private:
  void serve() {
    for (;;) {
      Batch* batch = nullptr;
      {
        std::unique_lock hold(mutex_);
        wake_.wait(hold, [&] { return !waiting_.empty(); });
        batch = waiting_.front();
        if (++batch->joined >= batch->helpers) waiting_.pop_front();
      }
      // The caller waits until this worker has left, so the batch outlives this.
      batch->work();
      std::lock_guard hold(batch->lock);
      ++batch->left;
      batch->all_done.notify_all();
    }
  }

  std::size_t workers_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Batch*> waiting_;
};

std::atomic<WorkerPool*> shared_pool{nullptr};
std::once_flag fork_handler;

// A forked child has none of the parent's threads: it starts a pool of its own.
void forget_pool_in_child() { shared_pool.store(nullptr); }

WorkerPool& pool() {
  std::call_once(fork_handler, [] { ::pthread_atfork(nullptr, nullptr, forget_pool_in_child); });
  static std::mutex creating;
  WorkerPool* current = shared_pool.load();
  if (current) return *current;
  std::lock_guard hold(creating);
  current = shared_pool.load();
  if (!current) {
    current = new WorkerPool();  // kept for the life of the process
    shared_pool.store(current);
  }
  return *current;
}

}  // namespace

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
  if (blocks <= 1) {
    if (blocks == 1) body(0);
    return;
  }
  const unsigned width = threads == 0 ? static_cast<unsigned>(std::min<std::size_t>(blocks, 1u << 16)) : threads;
  pool().run(blocks, width, body);
}

void for_each_row_block(std::uint32_t rows, unsigned threads,
                        const std::function<void(std::uint32_t, std::uint32_t)>& body) {
  const std::vector<RowBlock> blocks = split_rows(rows, threads);
  run_row_blocks(blocks.size(), [&](std::size_t b) { body(blocks[b].first, blocks[b].end); });
}

}  // namespace lumivora::photo_engine
