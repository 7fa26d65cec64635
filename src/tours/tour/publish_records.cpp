/*
 * A record is checked by read_saved_scenes() before it is written and again when it is used,
 * because the files can change between runs. The calls for a single tour get their path from
 * tour_folder(), while listing walks the whole cache folder and skips names that are not UUIDs.
 * Reopening compares the pictures on disk with the record and hands the tour to the registry only
 * when every scene has passed.
 */
#include "tour/publish_records.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "insta360_photo/insp_photo.h"
#include "json/json.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "tour/scene_files.h"
#include "tour/tour_registry.h"
#include "video/byte_source.h"

namespace lumivora::tour {

using models::fail;

namespace fs = std::filesystem;

namespace {

// The id is checked before it is joined to the path, so one like "../x" is refused and can't lead
// out of the cache folder.
Outcome<fs::path> tour_folder(app_state::NativeState& state, const std::string& tour_id) {
  auto tours = LUMIVORA_TRY(tour_cache_dir(state));
  if (!platform::is_uuid(tour_id)) return fail(kTourIdNotUuid);
  return tours / tour_id;
}

// A path that can't be examined counts as no file; the error code keeps the call from throwing.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

double updated_at(const json::Value& record) {
  const json::Value* v = record.find("updatedAt");
  return v && v->is_number() ? v->as_double() : 0.0;
}

}  // namespace

Outcome<std::vector<tour::SavedPublishScene>> read_saved_scenes(const json::Value& record) {
  const auto index = tour::index_request_scenes(record);
  const json::Value* scenes = record.is_object() ? record.find("scenes") : nullptr;
  // Between 1 and 500 scenes are accepted: 500 passes, 501 is refused like an empty list.
  if (!scenes || !scenes->is_array() || scenes->as_array().empty() || scenes->as_array().size() > 500)
    return fail(tour::kSavedPublishUnreadable);
  return tour::collect_saved_publish_scenes(scenes->as_array(), index);
}

Outcome<void> keep_publish_record(app_state::NativeState& state, const std::string& tour_id,
                                  const json::Value& record) {
  auto folder = LUMIVORA_TRY(tour_folder(state, tour_id));
  if (!record.is_object()) return fail(tour::kSavedPublishUnreadable);
  // Called for its check alone, so that a record whose scenes can't be read is never written; the
  // scenes are dropped.
  LUMIVORA_TRY(read_saved_scenes(record));
  std::error_code ec;
  // The folder is not created here: without the photos in it the record could not be reopened.
  if (!fs::is_directory(folder, ec)) return fail(kPhotosGone);
  const std::string text = json::write_json(record);
  // Measured on the written JSON text; exactly 4,194,304 bytes still pass.
  if (text.size() > kMaxPublishBytes) return fail(kPublishTooLarge);
  return write_file_replacing(folder / "publish.json",
                              std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Outcome<void> forget_saved_publish(app_state::NativeState& state, const std::string& tour_id) {
  auto folder = LUMIVORA_TRY(tour_folder(state, tour_id));
  std::error_code ec;
  fs::remove(folder / "publish.json", ec);
  // Forgetting a record that is already gone counts as success, so the call can be repeated.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(ec.message());
  return {};
}

Outcome<std::vector<models::SavedTourPublish>> list_saved_publishes(app_state::NativeState& state) {
  auto tours = LUMIVORA_TRY(tour_cache_dir(state));
  prune_tour_folders(tours, std::chrono::system_clock::now());
  std::vector<models::SavedTourPublish> list;
  std::error_code ec;
  fs::directory_iterator it(tours, ec);
  // A cache folder that can't be opened gives an empty list, not a failure.
  if (ec) return list;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part-way ends the walk, and the records found so far are still answered.
    if (ec) break;
    const std::string raw = it->path().filename().string();
    const std::string name = platform::utf8_lossy(raw);
    if (!platform::is_uuid(name) || !is_file(it->path() / "publish.json")) continue;
    auto record = read_publish_json(it->path());
    if (!record) {
      std::error_code remove_ec;
      fs::remove(it->path() / "publish.json", remove_ec);
      continue;
    }
    bool photos = false;
    // Photos count as present only when the scenes can be read and each has both its picture and
    // its thumbnail; otherwise the record is still listed, with false.
    if (auto scenes = read_saved_scenes(*record)) {
      photos = std::ranges::all_of(*scenes, [&](const tour::SavedPublishScene& s) {
        return is_file(it->path() / scene_picture_name(s.row)) && is_file(it->path() / scene_thumbnail_name(s.row));
      });
    }
    list.push_back({name, std::move(*record), photos});
  }
  std::ranges::stable_sort(list, [](const models::SavedTourPublish& a, const models::SavedTourPublish& b) {
    // Newest first, with records lacking a numeric time sorted as 0. strong_order ranks even NaN,
    // which a plain comparison would not, and the sort needs a consistent order.
    return std::strong_order(updated_at(a.record), updated_at(b.record)) > 0;
  });
  return list;
}

Outcome<void> reopen_saved_publish(app_state::NativeState& state, const std::string& tour_id) {
  auto folder = LUMIVORA_TRY(tour_folder(state, tour_id));
  auto record = read_publish_json(folder);
  if (!record) return fail(kPhotosGone);
  auto scenes = LUMIVORA_TRY(read_saved_scenes(*record));
  auto reopened = std::make_shared<ReopenedTour>();
  reopened->folder = folder;
  for (const auto& scene : scenes) {
    auto picture = read_whole_file(folder / scene_picture_name(scene.row));
    std::error_code ec;
    const auto thumbnail_size = fs::file_size(folder / scene_thumbnail_name(scene.row), ec);
    // The thumbnail is only measured, not read; a missing one fails the reopening just as a
    // missing picture does.
    if (!picture || ec) return fail(kPhotosGone);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(picture->data()), picture->size());
    const std::string sha = sha256_hex(bytes);
    // Hash and size are compared only where the record has them; a scene with neither is taken as
    // it is on disk.
    if ((scene.sha256 && *scene.sha256 != sha) || (scene.file_size && *scene.file_size != picture->size()))
      return fail(kPhotosChanged);
    const auto size = insta360_photo::read_jpeg_dimensions(video::MemorySource(bytes));
    if (!size) return fail(kPhotosGone);
    models::TourSceneImage image;
    image.row = scene.row;
    image.url = scene_picture_url(tour_id, scene.row, sha);
    image.thumbnail_url = scene_thumbnail_url(tour_id, scene.row, sha);
    image.width = size->width;
    image.height = size->height;
    image.file_size = picture->size();
    image.sha256 = sha;
    image.thumbnail_size = thumbnail_size;
    // If two scenes name the same row, the later one replaces the earlier.
    reopened->pictures.insert_or_assign(scene.row, std::move(image));
  }
  return register_reopened_tour(tour_id, std::move(reopened));
}

}  // namespace lumivora::tour
