#pragma once
// The tour commands: finding a tour's scenes in an open video, picking and
// rendering them, thumbnails, saving scene photos, uploading a scene, and
// the saved publish records.
#include <cstdint>
#include <string>
#include <vector>

#include "commands/command_frame.h"
#include "commands/saved_file_writes.h"
#include "tour/tour_find.h"
#include "models/tour_records.h"
#include "shell/dialogs.h"
#include "upload/upload_settings.h"

namespace lumivora::commands {

// The scan runs in the tour-scan lane, whose end answers `answer_to`; a scan
// cancelled or discarded while it waits for its turn never starts.
void tour_find(const app_state::TaskHost& host, const StatePtr& state, const std::string& tour_id,
               const std::string& session_id, const AnswerTo<tour::TourFindResult>& answer_to);
Outcome<void> tour_cancel(const std::string& tour_id);
Outcome<void> tour_discard(const StatePtr& state, const std::string& tour_id);
Answer<models::TourPick> tour_pick(const app_state::TaskHost& host, const std::string& tour_id, std::uint8_t density);
Answer<std::vector<models::TourSceneImage>> tour_render(const app_state::TaskHost& host, const StatePtr& state,
                                                        const std::string& tour_id,
                                                        const std::vector<std::uint64_t>& rows);
// The thumbnail's JPEG bytes.
Outcome<std::string> tour_scene_thumbnail(const app_state::TaskHost& host, const std::string& tour_id,
                                          std::uint64_t row);
Answer<std::optional<SavedPhotoFolder>> tour_save_photos(shell::Dialogs& dialogs, const app_state::TaskHost& host,
                                                         const StatePtr& state, const std::string& tour_id,
                                                         const std::string& title,
                                                         const std::vector<models::TourPhoto>& photos);
Outcome<void> tour_upload(const app_state::TaskHost& host, const StatePtr& state, const models::SceneUpload& input,
                          const upload::UploadSettings& settings);
Outcome<void> tour_publish_keep(const app_state::TaskHost& host, const StatePtr& state, const std::string& tour_id,
                                const json::Value& record);
Outcome<void> tour_publish_forget(const app_state::TaskHost& host, const StatePtr& state, const std::string& tour_id);
Answer<std::vector<models::SavedTourPublish>> tour_publishes_saved(const app_state::TaskHost& host,
                                                                   const StatePtr& state);
Outcome<void> tour_publish_reopen(const app_state::TaskHost& host, const StatePtr& state, const std::string& tour_id);

// "<title> 01 <name>.jpg" and so on: the number padded to the digits of the
// count (at least two), cleaned into one file name.
std::string tour_photo_file_name(std::string_view title, std::string_view name, std::size_t index, std::size_t count);

}  // namespace lumivora::commands
