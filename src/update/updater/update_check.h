#pragma once
// The update check: the release manifest asked for under a time limit,
// validated with its signed metadata, and the outcome published.
#include <expected>

#include "updater/update_state.h"
#include "updater_plugin/https_get.h"

namespace lumivora::updater {

// Normal mode: a release counts when its version differs from the installed
// one (the validation then wants it newer). Repair mode: the manifest of
// exactly the installed version.
std::expected<UpdateStatus, std::string> check_for_update(const UpdaterContext& context, bool repair);

// The updater's transport: connect 15 s, at most 60 s without data, no
// redirects, the context's roots.
void configure_update_client(const UpdaterContext& context, updater_plugin::GetSettings& settings);

// "2025-06-01 8:30:00.0 +00:00:00"
std::string display_publication_date(std::int64_t unix_ms);

}  // namespace lumivora::updater
