/*
 * A record is kept while its tour's folder exists, listed after a restart with a note of whether
 * its photos are still there, and then either reopened or forgotten. The calls find the folder
 * through the app state and answer failures as an Outcome, several with the texts below.
 */
#pragma once
// Saved publish records ("publish.json" in a tour folder): kept, forgotten,
// listed across restarts, and a tour reopened from its record.
#include <expected>
#include <string>
#include <vector>

#include "json/value.h"
#include "models/failure.h"
#include "tour/saved_publish_scenes.h"
#include "models/tour_records.h"

namespace lumivora::app_state {
// Declared only, which is enough because the calls here take it by reference.
struct NativeState;
}

namespace lumivora::tour {

inline constexpr std::string_view kPhotosGone = "This tour's photos are no longer on this computer.";
inline constexpr std::string_view kPhotosChanged = "This tour's photos changed since publishing started.";
inline constexpr std::string_view kPublishTooLarge = "This publish is too large to save.";
// 4 * 1024 * 1024 bytes, the limit for the record's JSON text.
inline constexpr std::size_t kMaxPublishBytes = 4'194'304;

Outcome<std::vector<tour::SavedPublishScene>> read_saved_scenes(const json::Value& record);

Outcome<void> keep_publish_record(app_state::NativeState& state, const std::string& tour_id, const json::Value& record);
Outcome<void> forget_saved_publish(app_state::NativeState& state, const std::string& tour_id);
Outcome<std::vector<models::SavedTourPublish>> list_saved_publishes(app_state::NativeState& state);
Outcome<void> reopen_saved_publish(app_state::NativeState& state, const std::string& tour_id);

}  // namespace lumivora::tour
