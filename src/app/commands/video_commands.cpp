/*
 * Opens and closes viewing sessions for videos that come from a dialog, a path or a library id.
 * Both ways of opening end in open_video_session: a path must first pass check_video_openable,
 * while an id is turned into a path through the catalog. Opening holds a work permit and runs as
 * blocking work; choosing and closing do neither.
 */
#include "commands/video_commands.h"

#include "catalog/stored_words.h"
#include "catalog/lookups.h"
#include "video_sessions/video_sessions.h"
#include "platform/text_encoding.h"
#include "platform/uuid_text.h"
#include "video_sessions/openable_videos.h"
#include "video_sessions/video_sessions.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::commands {

using models::fail;
namespace {

using Session = video_sessions::VideoSession;

Outcome<Session> open_library_video(app_state::NativeState& state, const std::string& photo_id,
                                    std::string_view scheme_base) {
  // The lookups below take the canonical id; text that is no UUID gets the same answer as an
  // unavailable video.
  auto id = platform::canonical_uuid(photo_id);
  if (!id) return fail(video_sessions::kVideoUnavailable);
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto photo = LUMIVORA_TRY(catalog::get_photo(*catalog, *id));
  // Tested before the file is resolved, so a photo's id ends here.
  if (photo.media_kind != catalog::MediaKind::video) return fail("This item is not a video");
  auto path = LUMIVORA_TRY(catalog::resolve_photo_file(*catalog, *id));
  if (!platform::is_valid_utf8(path)) return fail(video_sessions::kPathNotUnicode);
  return video_sessions::open_video_session(state, path, scheme_base);
}

}  // namespace

Answer<std::optional<std::string>> video_choose(shell::Dialogs& dialogs, const StatePtr& state) {
  auto chosen = video_sessions::choose_video_file(dialogs);
  // An error is a failed dialog; a success with an empty value inside is a cancelled one.
  if (!chosen) return std::unexpected(std::move(chosen).error());
  if (!*chosen) return null_answer();
  // Recorded in the state before the path is answered, so it is already known when the path comes
  // back to be opened.
  video_sessions::remember_handed_files(*state, {**chosen});
  return json_answer(**chosen);
}

Answer<video_sessions::VideoSession> video_open(const app_state::TaskHost& host, const StatePtr& state,
                                                const std::string& path, std::string_view video_scheme_base) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  // The call waits for the session, so the permit and everything captured by reference outlive the
  // work.
  return answer_of(run_blocking<Session>(host, [&]() -> Outcome<Session> {
    LUMIVORA_TRY(video_sessions::check_video_openable(*state, path));
    return video_sessions::open_video_session(*state, path, video_scheme_base);
  }));
}

Answer<video_sessions::VideoSession> library_video_open(const app_state::TaskHost& host, const StatePtr& state,
                                                        const std::string& photo_id,
                                                        std::string_view video_scheme_base) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  return answer_of(
      run_blocking<Session>(host, [&]() { return open_library_video(*state, photo_id, video_scheme_base); }));
}

Outcome<void> video_close(const StatePtr& state, const std::string& id) {
  // Only a failure is passed on; the caller does not learn whether a session was really closed.
  LUMIVORA_TRY(video_sessions::close_video_session(*state, id));
  return {};
}

}  // namespace lumivora::commands
