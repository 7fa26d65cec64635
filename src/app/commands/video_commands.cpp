#include "commands/video_commands.h"

#include "catalog/stored_words.h"
#include "catalog/lookups.h"
#include "video_sessions/video_sessions.h"
#include "platform/text_encoding.h"
#include "platform/uuid_text.h"
#include "video_sessions/openable_videos.h"
#include "video_sessions/video_sessions.h"

namespace lumivora::commands {
namespace {

using Session = video_sessions::VideoSession;
using Failure = std::unexpected<std::string>;

Answer session_answer(const std::expected<Session, std::string>& session) {
  if (!session) return Failure(session.error());
  return json::write_json(*session);
}

std::expected<Session, std::string> open_library_video(app_state::NativeState& state, const std::string& photo_id,
                                                       std::string_view scheme_base) {
  auto id = platform::canonical_uuid(photo_id);
  if (!id) return Failure(video_sessions::kVideoUnavailable);
  auto catalog = app_state::catalog_handle(state);
  if (!catalog) return Failure(catalog.error());
  auto photo = catalog::get_photo(**catalog, *id);
  if (!photo) return Failure(photo.error());
  if (photo->media_kind != catalog::MediaKind::video) return Failure("This item is not a video");
  auto path = catalog::resolve_photo_file(**catalog, *id);
  if (!path) return Failure(path.error());
  if (!platform::is_valid_utf8(*path)) return Failure(video_sessions::kPathNotUnicode);
  return video_sessions::open_video_session(state, *path, scheme_base);
}

}  // namespace

Answer video_choose(shell::Dialogs& dialogs, const StatePtr& state) {
  auto chosen = video_sessions::choose_video_file(dialogs);
  if (!chosen) return Failure(chosen.error());
  if (!*chosen) return null_answer();
  video_sessions::remember_handed_files(*state, {**chosen});
  return json_answer(**chosen);
}

Answer video_open(const app_state::TaskHost& host, const StatePtr& state, const std::string& path,
                  std::string_view video_scheme_base) {
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return Failure(permit.error());
  return session_answer(run_blocking<Session>(host, [&]() -> std::expected<Session, std::string> {
    if (auto allowed = video_sessions::check_video_openable(*state, path); !allowed) return Failure(allowed.error());
    return video_sessions::open_video_session(*state, path, video_scheme_base);
  }));
}

Answer library_video_open(const app_state::TaskHost& host, const StatePtr& state, const std::string& photo_id,
                          std::string_view video_scheme_base) {
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return Failure(permit.error());
  return session_answer(
      run_blocking<Session>(host, [&]() { return open_library_video(*state, photo_id, video_scheme_base); }));
}

Answer video_close(const StatePtr& state, const std::string& id) {
  if (auto closed = video_sessions::close_video_session(*state, id); !closed) return Failure(closed.error());
  return null_answer();
}

}  // namespace lumivora::commands
