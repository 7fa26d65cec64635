#pragma once
// The one lock order of editing, renditions and the photo scheme. Every path
// that holds more than one of these takes them in this order:
//
//   1. NativeState::cache_maintenance, for reading (renders, publications,
//      the photo scheme) or writing (pruning, clearing, root removal, storage
//      work, the update install). A thread takes it at most once: a function
//      that needs it while its caller already holds it takes a CacheReadHeld
//      instead of locking again (a waiting writer holds new readers off, so a
//      second read deadlocks as soon as a writer queues between the two). Nor
//      does a holder wait for another thread that needs the lock.
//   2. At most one work lock of the generation-lock map: the per-photo commit
//      lock "edit-commit:<photo>", a rendition or export lock
//      "<photo>:<revision>", or a session's spatial-base lock
//      "<photo>:edit-spatial-base:<session>".
//   3. At most one derivative generation lock "<photo>:display" /
//      "<photo>:thumbnail" (library/derivative_generation.h).
//   4. Short table mutexes: the generation-lock map itself, the session table,
//      the export, rendering and batch tables, an export's control and the
//      catalog connection. Each is held only to read or change its table;
//      nothing above is taken while one is held.
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "app_state/native_state.h"
#include "models/failure.h"

namespace lumivora::photo_edit {

using CacheRead = app_state::GuardedRw<app_state::Unit>::ReadLock;

// Proof that the caller holds the cache-maintenance lock for reading.
class CacheReadHeld {
 public:
  explicit CacheReadHeld(const CacheRead&) {}
  // For callees of a server that takes the lock around them by contract.
  static CacheReadHeld taken_by_caller() { return CacheReadHeld(); }

 private:
  CacheReadHeld() = default;
};

// Level 2 or 3: the map's mutex for `key`, made on first use.
Outcome<std::shared_ptr<std::mutex>> work_lock(app_state::NativeState& state, const std::string& key);

}  // namespace lumivora::photo_edit
