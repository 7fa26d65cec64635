/*
 * Connects the tour commands to the tour library: finding scenes in a video, picking and rendering
 * them, saving them as photos, uploading them and keeping publish records. Most commands run one
 * library call through run_blocking, and those that take a work permit hold it until they return.
 * Finding a tour instead waits its turn in a lane, so a process-wide list of waiting scans lets
 * cancel and discard reach one that has not started.
 */
#include "commands/tour_commands.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "commands/file_names.h"
#include "commands/save_destinations.h"
#include "commands/saved_file_writes.h"
#include "commands/saved_files.h"
#include "platform/text_encoding.h"
#include "app_state/guarded.h"
#include "tour/camera_motion_scan.h"
#include "tour/publish_records.h"
#include "tour/scene_pictures.h"
#include "tour/tour_find.h"
#include "tour/tour_registry.h"
#include "upload/scene_upload.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

// Scans waiting for their turn in the lane, by tour: set when the tour is
// cancelled or discarded before its scan started.
using QueuedScans = std::multimap<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>>;
// One list for the whole process, created on first use. It is a multimap because the same tour can
// be queued more than once, and std::less<> allows a lookup by string_view without building a
// string.
app_state::Guarded<QueuedScans>& queued_scans() {
  static app_state::Guarded<QueuedScans> scans;
  return scans;
}

// Sets the flag of each waiting scan of the tour but erases nothing: every QueuedScan removes its
// own entry through the iterator it keeps.
void stop_queued_scans(std::string_view tour_id) {
  (void)queued_scans().with([&](QueuedScans& scans) {
    for (auto [at, end] = scans.equal_range(tour_id); at != end; ++at) at->second->store(true);
  });
}

// Leaves the queue when the scan starts (or is dropped unrun).
class QueuedScan {
 public:
  // Enters the list on construction, so the scan can be stopped from the moment it is queued.
  explicit QueuedScan(std::string tour_id) : tour_id_(std::move(tour_id)) {
    (void)queued_scans().with([&](QueuedScans& scans) { at_ = scans.emplace(tour_id_, stopped_); });
  }
  // A copy would hold the same iterator and erase the entry a second time.
  QueuedScan(const QueuedScan&) = delete;
  QueuedScan& operator=(const QueuedScan&) = delete;
  ~QueuedScan() { leave(); }
  // False when the scan was stopped before it started.
  bool start() {
    // Leaves the list before reading the flag, so a stop that found the entry is seen here. One
    // that comes later no longer finds it and is left to the cancel or discard call that follows
    // stop_queued_scans.
    leave();
    return !stopped_->load();
  }

 private:
  void leave() {
    // start() and the destructor both come here; the exchange lets only the first erase, since the
    // iterator is invalid afterwards.
    if (std::exchange(left_, true)) return;
    (void)queued_scans().with([&](QueuedScans& scans) {
      if (at_) scans.erase(*at_);
    });
  }
  std::string tour_id_;
  // Shared with the list entry, so the flag can still be read after the entry is gone.
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  // Stays empty if the list could not be entered, and leave() then has nothing to erase.
  std::optional<QueuedScans::iterator> at_;
  bool left_ = false;
};

// Leading and trailing white space, Unicode's included.
bool is_white_space(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at `i` and its length in bytes (1 for a bad byte).
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the first byte give the length. A sequence that would run past the end counts
  // as one byte, so callers never step beyond the text.
  const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  if (n == 1 || i + n > s.size()) return {b, 1};
  // Keeps the payload bits of the first byte, then adds six from each following one. For E3 80 80
  // the mask is 0x0F, which leaves 3, and two shifts by six make 0x3000, the ideographic space.
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    auto [c, n] = decode_at(s, start);
    if (!is_white_space(c)) break;
    start += n;
  }
  // The end is found by walking forwards, because characters differ in length and are decoded from
  // their first byte. It moves only past characters that are not white space, so inner spaces
  // stay: " a b " gives start 1, end 4 and "a b". A text of white space alone gives an empty view.
  std::size_t end = start, i = start;
  while (i < s.size()) {
    auto [c, n] = decode_at(s, i);
    i += n;
    if (!is_white_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

}  // namespace

std::string tour_photo_file_name(std::string_view title, std::string_view name, std::size_t index, std::size_t count) {
  // Numbers are padded to the width of the count, with at least two digits, so that names sort in
  // scene order: scene 7 of 12 becomes "07" and of 120 "007". With the title "Lake" and the name
  // "Pier", the first gives the stem "Lake 07 Pier".
  const std::size_t width = std::max<std::size_t>(2, std::to_string(count).size());
  std::string number = std::to_string(index);
  // The comparison guards the unsigned subtraction, which would wrap round for an index with more
  // digits than the width.
  number.insert(0, width > number.size() ? width - number.size() : 0, '0');
  const std::string_view t = trim_white_space(title);
  std::string stem = t.empty() ? number : std::string(t) + " " + number;
  stem += " ";
  stem += trim_white_space(name);
  return sanitize_export_file_name(stem, "jpg", "scene");
}

void tour_find(const app_state::TaskHost& host, const StatePtr& state, const std::string& tour_id,
               const std::string& session_id, const AnswerTo<tour::TourFindResult>& answer_to) {
  // Queued before the lane gets the task, so a cancel during the wait finds it. The task shares
  // ownership, and if it is dropped unrun, the last copy's destructor takes the entry off the
  // list.
  auto queued = std::make_shared<QueuedScan>(tour_id);
  answer_with_permit_from_long_lane(
      host, *state, kTourScanLane,
      [host, state, tour_id, session_id, queued]() -> Answer<tour::TourFindResult> {
        if (!queued->start()) return fail(FailureKind::Cancelled, tour::kCancelled);
        auto found = LUMIVORA_TRY(tour::tour_from_video(host, *state, tour_id, session_id));
        return json_answer(found);
      },
      answer_to);
}

Outcome<void> tour_cancel(const std::string& tour_id) {
  // Waiting scans are flagged first, then the library is told about the tour itself; the flag
  // alone would not reach a scan that has already left the list.
  stop_queued_scans(tour_id);
  tour::cancel_tour(tour_id);
  return {};
}

Outcome<void> tour_discard(const StatePtr& state, const std::string& tour_id) {
  stop_queued_scans(tour_id);
  tour::discard_tour(*state, tour_id);
  return {};
}

Answer<models::TourPick> tour_pick(const app_state::TaskHost& host, const std::string& tour_id, std::uint8_t density) {
  return answer_of(run_blocking<models::TourPick>(host, [&] { return tour::pick_tour_scenes(tour_id, density); }));
}

Answer<std::vector<models::TourSceneImage>> tour_render(const app_state::TaskHost& host, const StatePtr& state,
                                                        const std::string& tour_id,
                                                        const std::vector<std::uint64_t>& rows) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  // Checked before the work is handed over, so an oversized request costs no rendering.
  if (rows.size() > tour::kMaxSceneRows) return fail(tour::kTooManyScenes);
  return answer_of(
      run_blocking<std::vector<models::TourSceneImage>>(host, [&] { return tour::render_tour_scenes(tour_id, rows); }));
}

Outcome<std::string> tour_scene_thumbnail(const app_state::TaskHost& host, const std::string& tour_id,
                                          std::uint64_t row) {
  return run_blocking<std::string>(host, [&] { return tour::tour_scene_thumbnail_bytes(tour_id, row); });
}

Answer<std::optional<SavedPhotoFolder>> tour_save_photos(shell::Dialogs& dialogs, const app_state::TaskHost& host,
                                                         const StatePtr& state, const std::string& tour_id,
                                                         const std::string& title,
                                                         const std::vector<models::TourPhoto>& photos) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  if (photos.empty() || photos.size() > tour::kMaxSceneRows) return fail("Save from 1 to 500 scenes at once.");
  std::vector<std::string> sources;
  // Every scene is resolved before the dialog opens, so a missing one fails before the user is
  // asked for a folder or a file is written. sources[i] belongs to photos[i], which the writing
  // loop relies on.
  for (const auto& photo : photos) {
    auto picture = LUMIVORA_TRY(tour::tour_scene_picture_for_upload(tour_id, photo.row));
    sources.push_back(picture.path.string());
  }
  auto folder = pick_folder(dialogs, "Save " + std::to_string(photos.size()) + " scenes as 360° photos");
  if (!folder) return std::unexpected(std::move(folder).error());
  if (!*folder) return null_answer();
  // The folder is known only now, so this check stands between the user's choice and the first
  // write.
  LUMIVORA_TRY(check_save_folder(*state, **folder));
  std::vector<std::string> files;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const std::string name = tour_photo_file_name(title, photos[i].name, i + 1, photos.size());
    auto written =
        run_blocking<std::string>(host, [&] { return create_unique_file(**folder, name, copy_of_file(sources[i])); });
    // The first failure ends the save. Files written before it stay in the folder and remain
    // remembered.
    if (!written) return std::unexpected(written.error().prefixed("Could not save " + name + ": "));
    (void)touch_file_modified_now(*written);
    // Reached whether or not the file time could be set, as that result is dropped. The path that
    // was returned is recorded, not the name that was asked for.
    remember_saved_file(*written);
    files.push_back(std::move(*written));
  }
  return write_saved_photo_folder(**folder, files);
}

Outcome<void> tour_upload(const app_state::TaskHost& host, const StatePtr& state, const models::SceneUpload& input,
                          const upload::UploadSettings& settings) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto picture = LUMIVORA_TRY(tour::tour_scene_picture_for_upload(input.tour_id, input.row));
  // The caller names the picture only by tour and row; its path, size and SHA-256 come from the
  // picture found above, not from the input.
  upload::SceneUpload upload{input.upload_id,         input.url,           input.headers, picture.path.string(),
                             picture.image.file_size, picture.image.sha256};
  return run_blocking<void>(host, [&] { return upload::upload_tour_scene(host, upload, settings); });
}

Outcome<void> tour_publish_keep(const app_state::TaskHost& host, const StatePtr& state, const std::string& tour_id,
                                const json::Value& record) {
  // Keeping, forgetting and listing publish records take no work permit.
  return run_blocking<void>(host, [&] { return tour::keep_publish_record(*state, tour_id, record); });
}

Outcome<void> tour_publish_forget(const app_state::TaskHost& host, const StatePtr& state, const std::string& tour_id) {
  return run_blocking<void>(host, [&] { return tour::forget_saved_publish(*state, tour_id); });
}

Answer<std::vector<models::SavedTourPublish>> tour_publishes_saved(const app_state::TaskHost& host,
                                                                   const StatePtr& state) {
  return answer_of(
      run_blocking<std::vector<models::SavedTourPublish>>(host, [&] { return tour::list_saved_publishes(*state); }));
}

Outcome<void> tour_publish_reopen(const app_state::TaskHost& host, const StatePtr& state, const std::string& tour_id) {
  // Unlike the other publish record commands, reopening holds a work permit while it runs.
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  return run_blocking<void>(host, [&] { return tour::reopen_saved_publish(*state, tour_id); });
}

}  // namespace lumivora::commands
