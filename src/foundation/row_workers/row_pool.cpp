// The row-worker pool: threads started once and kept, so a picture step costs
// no thread starts. The caller always works on its own call too, so a call
// finishes even when every worker is busy elsewhere, none could be started,
// the pool has stopped, or the call comes from inside another call's chunk.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "row_workers/row_parallel.h"

namespace lumivora::row_workers {
namespace {

// One run_chunks call: its chunks are claimed one at a time by the caller
// and by at most `helpers` pool workers.
struct Call {
  ChunkBody body;
  std::size_t count = 0;
  unsigned helpers = 0;
  unsigned joined = 0;  // under the pool's lock
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex lock;
  std::condition_variable left_it;
  unsigned left = 0;  // under `lock`, as are the failure fields
  std::size_t failed_index = std::numeric_limits<std::size_t>::max();
  std::exception_ptr failure;

  Call(ChunkBody b, std::size_t n) : body(b), count(n) {}

  void work() {
    for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < count;) {
      try {
        body(i);
      } catch (...) {
        std::lock_guard hold(lock);
        if (i < failed_index) failed_index = i, failure = std::current_exception();
        failed.store(true, std::memory_order_relaxed);
      }
    }
  }
};

class RowPool {
 public:
  explicit RowPool(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back(&RowPool::serve, this);
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  void run(Call& call, unsigned width) {
    const std::size_t room = std::min<std::size_t>(width == 0 ? threads_.size() : width - 1, threads_.size());
    const unsigned helpers = static_cast<unsigned>(std::min(room, call.count - 1));
    bool queued = false;
    if (helpers > 0) {
      std::lock_guard hold(mutex_);
      if (!stopping_) {
        call.helpers = helpers;
        waiting_.push_back(&call);
        queued = true;
      }
    }
    for (unsigned i = 0; queued && i < helpers; ++i) wake_.notify_one();
    call.work();
    unsigned joined = 0;
    if (queued) {
      std::lock_guard hold(mutex_);
      std::erase(waiting_, &call);  // no worker joins it from here on
      joined = call.joined;
    }
    // Every chunk is claimed; once the workers that joined have left, all have run.
    std::unique_lock hold(call.lock);
    call.left_it.wait(hold, [&] { return call.left == joined; });
  }

  // Wakes every worker, lets the ones inside a call finish their chunk, and
  // joins them; later calls run on their caller alone.
  void stop() {
    {
      std::lock_guard hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) {
      if (t.get_id() == std::this_thread::get_id()) t.detach();  // the process is ending from inside a chunk
      else if (t.joinable()) t.join();
    }
  }

 private:
  void serve() {
    std::unique_lock hold(mutex_);
    for (;;) {
      wake_.wait(hold, [&] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      Call* call = waiting_.front();
      if (++call->joined >= call->helpers) waiting_.pop_front();
      hold.unlock();
      call->work();
      {
        // Notified under the call's lock: the caller may end the call as soon as it sees this.
        std::lock_guard left(call->lock);
        ++call->left;
        call->left_it.notify_all();
      }
      hold.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Call*> waiting_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Never deleted: a call made while static objects are being destroyed still
// finds it (stopped), and runs on its caller.
std::atomic<RowPool*> shared_pool{nullptr};
std::atomic<RowPool*> forked_away{nullptr};  // kept reachable, never used again

// A forked child has none of the parent's threads: it starts a pool of its own
// and must not wait for the parent's at exit.
void forget_pool_in_child() { forked_away.store(shared_pool.exchange(nullptr)); }

struct StopAtExit {
  ~StopAtExit() {
    if (RowPool* pool = shared_pool.load()) pool->stop();
  }
};

RowPool& pool() {
  if (RowPool* current = shared_pool.load(std::memory_order_acquire)) return *current;
  static std::mutex creating;
  std::lock_guard hold(creating);
  RowPool* current = shared_pool.load();
  if (current) return *current;
  static const int fork_handler = ::pthread_atfork(nullptr, nullptr, forget_pool_in_child);
  (void)fork_handler;
  current = new RowPool(parallel_worker_count() - 1);
  shared_pool.store(current, std::memory_order_release);
  static StopAtExit stop_at_exit;  // destroyed, so run, before anything made earlier
  (void)stop_at_exit;
  return *current;
}

}  // namespace

void run_chunks(std::size_t count, ChunkBody body, unsigned width) {
  if (count == 0) return;
  Call call(body, count);
  if (count == 1 || width == 1) call.work();
  else pool().run(call, width);
  if (call.failure) std::rethrow_exception(call.failure);
}

void run_blocks_across_c(std::size_t count, int (*block)(void* context, std::size_t index), void* context,
                         unsigned width) noexcept {
  // A failed block stops the call as a throwing chunk does; the failure itself
  // stays on the other side of the boundary.
  struct BlockFailed {};
  try {
    run_chunks(
        count,
        [&](std::size_t index) {
          if (block(context, index) == 0) throw BlockFailed{};
        },
        width);
  } catch (const BlockFailed&) {}
}

}  // namespace lumivora::row_workers
