#pragma once
// The update check: the release manifest asked for under a time limit,
// validated with its signed metadata, and the outcome published.
#include <expected>

#include "models/failure.h"
#include "updater/update_state.h"
#include "updater_plugin/https_get.h"

namespace lumivora::updater {

// Normal mode: a release counts when its version differs from the installed
// one (the validation then wants it newer). Repair mode: the manifest of
// exactly the installed version.
Outcome<UpdateStatus> check_for_update(const UpdaterContext& context, bool repair);

// A transfer that moves less than this many bytes a second over the stall
// time has stalled: a peer sending a byte now and then does not hold it open.
inline constexpr std::uint64_t kUpdateFloorRate = 1024;

// The updater's transport: connect 15 s, at most 60 s below the floor rate,
// no redirects, the context's roots.
void configure_update_client(const UpdaterContext& context, updater_plugin::GetSettings& settings);

// "2025-06-01 8:30:00.0 +00:00:00"
std::string display_publication_date(std::int64_t unix_ms);

}  // namespace lumivora::updater
