/*
 * Keeps two process-wide maps from tour id to shared record, one for open tours and one for
 * reopened ones, and looks after the tours' folders on disk. Lookups hand out shared pointers, so
 * a caller can go on using a record that has left its map, and the cancel flag is how a discard
 * reaches such a holder. Discarding takes the map entry out first and deletes the folder second.
 * Pruning passes over folders whose ids are in either map. Picture paths and throttled progress
 * events are handled here without touching the maps.
 */
#include "tour/tour_registry.h"

#include <system_error>
#include <vector>

#include "app_state/native_state.h"
#include "catalog/catalog.h"
#include "json/json.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "tour/scene_files.h"

namespace lumivora::tour {

using models::fail;

namespace fs = std::filesystem;

namespace {

// Built on the first call. The transparent std::less<> lets find take a string_view without
// building a string.
app_state::Guarded<std::map<std::string, std::shared_ptr<TourRecord>, std::less<>>>& open_tours() {
  static app_state::Guarded<std::map<std::string, std::shared_ptr<TourRecord>, std::less<>>> registry;
  return registry;
}

app_state::Guarded<std::map<std::string, std::shared_ptr<const ReopenedTour>, std::less<>>>& reopened_tours() {
  static app_state::Guarded<std::map<std::string, std::shared_ptr<const ReopenedTour>, std::less<>>> registry;
  return registry;
}

// Copies the ids out, so the folder walk in prune_tour_folders does not run inside with().
template <class Registry>
std::vector<std::string> registry_keys(Registry& registry) {
  auto keys = registry.with([](auto& map) {
    std::vector<std::string> ids;
    ids.reserve(map.size());
    for (const auto& [id, _] : map) ids.push_back(id);
    return ids;
  });
  return keys ? std::move(*keys) : std::vector<std::string>{};
}

// Failures end here: both callers return void, and the error_code overload reports a failed delete
// without throwing a filesystem_error.
void remove_folder(app_state::NativeState& state, std::string_view tour_id) {
  auto tours = tour_cache_dir(state);
  if (!tours) return;
  std::error_code ec;
  fs::remove_all(*tours / std::string(tour_id), ec);
}

bool digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// 72 hours in milliseconds, 72 * 3600 * 1000. prune_tour_folders has the same span in seconds, so
// change both together.
constexpr std::int64_t kKeepMillis = 259'200'000;

// A publish record that expires within the next 72 hours keeps its folder.
bool publish_keeps_folder(const fs::path& folder, std::chrono::system_clock::time_point now) {
  const auto record = read_publish_json(folder);
  if (!record) return false;
  const json::Value* expires = record->find("expiresAt");
  if (!expires || !expires->is_number()) return false;
  const double e = expires->as_double();
  if (!(e > 0) || !std::isfinite(e)) return false;
  const auto expiry = static_cast<std::uint64_t>(e);
  const auto n =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  // The first test keeps the unsigned subtraction from wrapping on a past expiry. With 1 hour left
  // the difference is 3,600,000 and the folder stays; with 100 hours left it is 360,000,000 and
  // the folder's age decides.
  return n < expiry && expiry - n <= static_cast<std::uint64_t>(kKeepMillis);
}

}  // namespace

Outcome<std::shared_ptr<TourRecord>> find_open_tour(std::string_view tour_id) {
  auto found = open_tours().with([&](auto& map) -> std::shared_ptr<TourRecord> {
    auto it = map.find(tour_id);
    return it == map.end() ? nullptr : it->second;
  });
  // Two separate failures: the registry could not be read, or it was read and holds no such id.
  if (!found) return std::unexpected(std::move(found).error());
  if (!*found) return fail(kTourNotOpen);
  return *found;
}

Outcome<std::shared_ptr<const ReopenedTour>> find_reopened_tour(std::string_view tour_id) {
  auto found = reopened_tours().with([&](auto& map) -> std::shared_ptr<const ReopenedTour> {
    auto it = map.find(tour_id);
    return it == map.end() ? nullptr : it->second;
  });
  if (!found) return std::unexpected(std::move(found).error());
  if (!*found) return fail(kTourNotOpen);
  return *found;
}

Outcome<void> register_open_tour(std::shared_ptr<TourRecord> record) {
  // std::move is only a cast here, so the key can still be read through the record. A replaced
  // record lives on with its other holders, and its cancel flag is not set.
  return open_tours().with([&](auto& map) { map.insert_or_assign(record->tour_id, std::move(record)); });
}

Outcome<void> register_reopened_tour(const std::string& tour_id, std::shared_ptr<const ReopenedTour> tour) {
  return reopened_tours().with([&](auto& map) { map.insert_or_assign(tour_id, std::move(tour)); });
}

Outcome<SharedAnalysis> stored_analysis(TourRecord& record) {
  // Copies the shared pointer, so the analysis can be read after with() returns. It is null until
  // one has been stored.
  auto analysis = LUMIVORA_TRY(record.analysis.with([](SharedAnalysis& a) { return a; }));
  if (!analysis) return fail(kScenesNotFound);
  return analysis;
}

void cancel_tour(std::string_view tour_id) {
  if (auto record = find_open_tour(tour_id)) (*record)->cancel = true;
}

void discard_tour(app_state::NativeState& state, std::string_view tour_id) {
  // The id becomes a folder name in remove_folder, so it has to be a UUID before anything is
  // deleted.
  if (!platform::is_uuid(tour_id)) return;
  (void)open_tours().with([&](auto& map) {
    auto it = map.find(tour_id);
    if (it == map.end()) return;
    // Set before the erase: a task with its own pointer can still read the flag, but cancel_tour
    // can no longer find the record.
    it->second->cancel = true;
    map.erase(it);
  });
  (void)reopened_tours().with([&](auto& map) {
    if (auto it = map.find(tour_id); it != map.end()) map.erase(it);
  });
  remove_folder(state, tour_id);
}

void discard_failed_search(app_state::NativeState& state, const std::shared_ptr<TourRecord>& record) {
  record->cancel = true;
  auto removed = open_tours().with([&](auto& map) {
    auto it = map.find(record->tour_id);
    // Compares pointers, not ids. If search B has replaced search A under one id and A then fails,
    // the entry holds B, so B's entry and folder stay.
    if (it == map.end() || it->second != record) return false;
    map.erase(it);
    return true;
  });
  if (removed && *removed) remove_folder(state, record->tour_id);
}

Outcome<fs::path> tour_cache_dir(app_state::NativeState& state) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  const fs::path cache = catalog->cache_dir;
  // A bare name has no parent and a root is its own parent; neither leaves room for a sibling
  // folder.
  if (!cache.has_parent_path() || cache.parent_path() == cache) return fail(kCacheFolderUnavailable);
  return cache.parent_path() / "tours";
}

void prune_tour_folders(const fs::path& tours, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  fs::directory_iterator it(tours, ec);
  if (ec) return;
  std::vector<std::string> keep = registry_keys(open_tours());
  for (auto& id : registry_keys(reopened_tours())) keep.push_back(std::move(id));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string raw = it->path().filename().string();
    const std::string name = platform::utf8_lossy(raw);
    if (std::ranges::find(keep, name) != keep.end() || !platform::is_uuid(name)) continue;
    if (publish_keeps_folder(it->path(), now)) continue;
    std::error_code time_ec;
    const auto modified = fs::last_write_time(it->path(), time_ec);
    // A folder whose age cannot be read is kept.
    if (time_ec) continue;
    // The file clock may count from another epoch than the system clock, so convert before
    // subtracting.
    const auto modified_system = std::chrono::file_clock::to_sys(modified);
    if (now - modified_system > std::chrono::seconds(259'200)) fs::remove_all(it->path(), time_ec);
  }
}

Outcome<fs::path> resolve_tour_picture_path(app_state::NativeState& state, std::string_view tour_id,
                                            std::string_view file_name) {
  if (!platform::is_uuid(tour_id)) return fail(kTourIdNotUuid);
  std::string_view rest = file_name;
  bool valid = rest.starts_with("scene-");
  if (valid) {
    rest.remove_prefix(6);
    // The longer ending goes first because it also ends in ".jpg". "scene-12-thumb.jpg" leaves
    // "12"; cut by the shorter ending it would leave "12-thumb" and fail the digit test.
    if (rest.ends_with("-thumb.jpg")) rest.remove_suffix(10);
    else if (rest.ends_with(".jpg")) rest.remove_suffix(4);
    else valid = false;
  }
  if (!valid || !digits(rest)) return fail(kUnknownTourPicture);
  auto tours = LUMIVORA_TRY(tour_cache_dir(state));
  auto path = tours / std::string(tour_id) / std::string(file_name);
  if (!is_plain_tour_file(path)) return fail(kTourPictureUnavailable);
  return path;
}

void emit_tour_progress(const app_state::TaskHost& host, ProgressThrottle& throttle, models::TourProgress progress,
                        bool forced) {
  const auto now = std::chrono::steady_clock::now();
  if (!forced && !progress.glimpses && now - throttle.last < std::chrono::milliseconds(150)) return;
  // Forced and glimpse events move the stamp too. After a forced one at 0 ms, an ordinary one at
  // 100 ms is dropped and one at 160 ms goes out.
  throttle.last = now;
  progress.tour_id = throttle.tour_id;
  if (host.emit) (void)host.emit(kTourProgressEvent, json::write_json(progress));
}

}  // namespace lumivora::tour
