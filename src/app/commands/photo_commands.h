#pragma once
// The photo commands of the library view and the viewer.
#include <optional>
#include <string>

#include "commands/command_frame.h"
#include "catalog/housekeeping.h"
#include "catalog/photo_list.h"
#include "models/photo_records.h"

namespace lumivora::commands {

// `query`: none when the argument was left out (every photo, first page).
Answer<catalog::PhotoListPage> photo_list(const StatePtr& state, const models::PhotoListQuery* query);
Answer<catalog::CacheStats> cache_clear(const app_state::TaskHost& host, const StatePtr& state);
Answer<models::PhotoRecord> photo_get(const app_state::TaskHost& host, const StatePtr& state,
                                      const std::string& photo_id);
Answer<models::PhotoRecord> photo_set_override(const StatePtr& state, const models::PhotoOverrideInput& input);
Outcome<void> photo_release_transient(const StatePtr& state, const std::string& photo_id);
// A photo file chosen outside the library list (dialog, command line, drop).
Answer<models::PhotoRecord> photo_open_single(const app_state::TaskHost& host, const StatePtr& state,
                                              const std::string& path);

// The record the viewer opens: a browser-ready display made first where the
// web view cannot show the format, and a missing edited display started.
Answer<models::PhotoRecord> photo_display_record(const app_state::TaskHost& host, const StatePtr& state,
                                                 const std::string& photo_id);

// Makes the browser-ready JPEG of a photo the web view cannot show itself,
// once however many requests want it. Answers whether this call wrote it.
Outcome<bool> ensure_display_derivative(app_state::NativeState& state, const std::string& lock_key,
                                        const std::string& source, const std::string& cache_file);

}  // namespace lumivora::commands
