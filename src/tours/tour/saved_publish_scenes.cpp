/*
 * A publish record describes its scenes twice: its own list gives each scene's row, and the
 * request inside it gives the picture's hash and size. The request's scenes are indexed by
 * `localId` first, then each entry of the list is joined to its match. The index points into the
 * record, so the record must stay alive and unchanged while the index is used; the scenes that
 * come out hold copies.
 */
#include "tour/saved_publish_scenes.h"

#include "models/failure.h"
#include "platform/try.h"

namespace lumivora::tour {

using models::fail;

namespace {

// A value that is not an object reads as one without the member, so callers can look into nested
// values without checking them first.
const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

std::optional<std::uint64_t> non_negative_integer(const json::Value* value) {
  // Text, -1 or a missing value all answer empty.
  if (value == nullptr || value->kind() != json::Kind::UInt) return std::nullopt;
  return value->as_uint();
}

std::optional<std::string> text(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

}  // namespace

std::map<std::string, const json::Value*, std::less<>> index_request_scenes(const json::Value& publish) {
  std::map<std::string, const json::Value*, std::less<>> index;
  const json::Value* request = member(publish, "request");
  const json::Value* scenes = request ? member(*request, "scenes") : nullptr;
  if (scenes == nullptr || !scenes->is_array()) return index;
  for (const json::Value& scene : scenes->as_array()) {
    // When two scenes share a `localId`, the later one is kept.
    if (auto id = text(member(scene, "localId"))) index.insert_or_assign(std::move(*id), &scene);
  }
  return index;
}

Outcome<SavedPublishScene> parse_saved_publish_entry(
    const json::Value& entry, const std::map<std::string, const json::Value*, std::less<>>& request_scenes) {
  const auto local_id = text(member(entry, "localId"));
  const auto row = non_negative_integer(member(entry, "row"));
  if (!local_id || !row) return fail(kSavedPublishUnreadable);
  SavedPublishScene scene;
  scene.row = *row;
  // An entry without a match is no failure: its hash and size stay empty, and
  // reopen_saved_publish() then has nothing to compare.
  if (auto found = request_scenes.find(*local_id); found != request_scenes.end()) {
    scene.sha256 = text(member(*found->second, "sha256"));
    scene.file_size = non_negative_integer(member(*found->second, "fileSize"));
  }
  return scene;
}

Outcome<std::vector<SavedPublishScene>> collect_saved_publish_scenes(
    const json::Array& scenes, const std::map<std::string, const json::Value*, std::less<>>& request_scenes) {
  std::vector<SavedPublishScene> result;
  result.reserve(scenes.size());
  for (const json::Value& entry : scenes) {
    auto scene = LUMIVORA_TRY(parse_saved_publish_entry(entry, request_scenes));
    result.push_back(std::move(scene));
  }
  return result;
}

}  // namespace lumivora::tour
