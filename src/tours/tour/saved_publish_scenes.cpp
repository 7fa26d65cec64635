#include "tour/saved_publish_scenes.h"

namespace lumivora::tour {
namespace {

const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

std::optional<std::uint64_t> non_negative_integer(const json::Value* value) {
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
    if (auto id = text(member(scene, "localId"))) index.insert_or_assign(std::move(*id), &scene);
  }
  return index;
}

std::expected<SavedPublishScene, std::string> parse_saved_publish_entry(
    const json::Value& entry, const std::map<std::string, const json::Value*, std::less<>>& request_scenes) {
  const auto local_id = text(member(entry, "localId"));
  const auto row = non_negative_integer(member(entry, "row"));
  if (!local_id || !row) return std::unexpected(std::string(kSavedPublishUnreadable));
  SavedPublishScene scene;
  scene.row = *row;
  if (auto found = request_scenes.find(*local_id); found != request_scenes.end()) {
    scene.sha256 = text(member(*found->second, "sha256"));
    scene.file_size = non_negative_integer(member(*found->second, "fileSize"));
  }
  return scene;
}

std::expected<std::vector<SavedPublishScene>, std::string> collect_saved_publish_scenes(
    const json::Array& scenes, const std::map<std::string, const json::Value*, std::less<>>& request_scenes) {
  std::vector<SavedPublishScene> result;
  result.reserve(scenes.size());
  for (const json::Value& entry : scenes) {
    auto scene = parse_saved_publish_entry(entry, request_scenes);
    if (!scene) return std::unexpected(std::move(scene.error()));
    result.push_back(std::move(*scene));
  }
  return result;
}

}  // namespace lumivora::tour
