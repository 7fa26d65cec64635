#pragma once
#include <atomic>
#include <memory>
#include <mutex>

#include "app_state/guarded.h"
#include "app_state/held.h"

namespace lumivora::models {
struct UpdateStatus;
}
namespace lumivora::updater {
struct CheckedUpdate;
}

namespace lumivora::app_state {

// The self-update state; the updater module reads and fills the records: the
// release the last check accepted (with its verified installer, once
// downloaded) and the last published status.
struct UpdaterState {
  Guarded<Held<updater::CheckedUpdate>> checked_update;
  // Serialises the updater operations (check, download, repair, install,
  // installer save); the start-up clean-up only tries it.
  std::shared_ptr<std::timed_mutex> operation_lock = std::make_shared<std::timed_mutex>();
  // Downloads running under the operation lock: a check answers beside them.
  std::atomic<int> downloads_running{0};
  Guarded<Held<models::UpdateStatus>> status;
};

}  // namespace lumivora::app_state
