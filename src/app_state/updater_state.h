#pragma once
#include <any>
#include <memory>
#include <mutex>
#include <optional>

#include "app_state/guarded.h"

namespace lumivora::app_state {

// The self-update state; the updater module reads and fills the records: the
// release the last check accepted (with its verified installer, once
// downloaded) and the last published status.
struct UpdaterState {
  Guarded<std::optional<std::any>> checked_update;
  // Serialises the updater operations (check, download, repair, install,
  // installer save); the start-up clean-up only tries it.
  std::shared_ptr<std::timed_mutex> operation_lock = std::make_shared<std::timed_mutex>();
  Guarded<std::optional<std::any>> status;
};

}  // namespace lumivora::app_state
