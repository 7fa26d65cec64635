#pragma once
#include <any>
#include <memory>
#include <mutex>
#include <optional>

#include "app_state/guarded.h"

namespace lumivora::app_state {

// The self-update state; the updater module reads and fills the records.
struct UpdaterState {
  Guarded<std::optional<std::any>> verified_installer;
  // Guards the update cache folder; a single holder at a time.
  std::shared_ptr<std::timed_mutex> cache_folder_lock = std::make_shared<std::timed_mutex>();
  Guarded<std::optional<std::any>> status;
};

}  // namespace lumivora::app_state
