/*
 * Opens a video file as a session, looks sessions up by id and closes them again. Opening
 * registers the file paths first, then resolves and inspects the file, and puts the session into
 * the list in NativeState last; a failure before that last step takes the registrations back.
 * Lookups run inside the list's `with` call and hand out copies, so callers hold no pointer into
 * the list. A stream URL ends in a position in the session's media_sources, the same number that
 * find_session_media_source takes as its index.
 */
#include "video_sessions/video_sessions.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "app_state/access_grants.h"
#include "catalog/catalog_paths.h"
#include "library_video/video_files.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "video_sessions/recording_inspection.h"

namespace lumivora::video_sessions {

using models::fail;

namespace {

// Works on keys copied out of a session, so it can run after the session has left the list or when
// it was never stored.
void unregister_all(app_state::NativeState& state, const std::vector<std::string>& keys) {
  for (const auto& key : keys) app_state::unregister_source_path(state, key);
}

// Falls back to "Video" when the path has no usable last part: "/clips/" gives an empty name and
// "/clips/.." gives "..". The UTF-8 check keeps raw file name bytes out of the session record,
// which is written as JSON.
std::string display_file_name(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == ".." || !platform::is_valid_utf8(name)) return "Video";
  return name;
}

// A pair opens the same way whichever of its two files was chosen: from the
// second-lens file, the first-lens partner's inspection is taken when it
// shows both lenses.
Outcome<RecordingInspection> inspect_chosen(const std::string& canonical) {
  auto partner = library_video::second_lens_partner_path(canonical);
  if (partner && !partner->is_first_lens && catalog::is_regular_file(partner->path)) {
    auto pair = inspect_recording(partner->path);
    // A partner whose inspection fails or shows anything but two fisheye streams is dropped
    // without an error, and the chosen file is inspected on its own instead.
    if (pair && pair->projection == "dualFisheye" && pair->stream_entries.size() == 2) return pair;
  }
  return inspect_recording(canonical);
}

// Answers the keys that really were registered, so that the caller can undo exactly those. For id
// "a" with both files present they are "a" and "a:partner". When the chosen file itself is
// refused, the reason goes out through `failure` and the list is empty.
std::vector<std::string> register_paths(app_state::NativeState& state, const std::string& id, const std::string& path,
                                        Outcome<void>& failure) {
  failure = app_state::register_standalone_file_path(state, id, path);
  if (!failure) return {};
  std::vector<std::string> keys{id};
  auto partner = library_video::second_lens_partner_path(path);
  if (partner && catalog::is_regular_file(partner->path)) {
    const std::string key = id + ":partner";
    // A partner that cannot be registered does not stop the opening; its key is left out, so
    // nothing tries to unregister it later.
    if (app_state::register_standalone_file_path(state, key, partner->path)) keys.push_back(key);
  }
  return keys;
}

// The session record and what NativeState keeps of it, from one inspection.
void build_session(RecordingInspection& inspection, std::string_view scheme_base, const std::string& path,
                   video_sessions::VideoSession& session, OpenVideoSession& kept) {
  // Named after the path as it was given, not the canonical one, so a video opened through a link
  // shows the link's name.
  session.file_name = display_file_name(path);
  // Taken from the first stream alone: lengths of further streams are not added, and an inspection
  // without streams gives 0.
  session.size_bytes = inspection.stream_entries.empty() ? 0 : inspection.stream_entries.front().source.length;
  session.duration_seconds = inspection.duration;
  session.frame_rate = inspection.frame_rate;
  session.projection = inspection.projection;
  session.camera = inspection.camera;
  session.calibration = inspection.calibration;
  session.motion = inspection.motion;
  auto url = [&](std::size_t n) { return video_stream_url(scheme_base, session.id, n); };
  for (const auto& entry : inspection.stream_entries) {
    // The size before the push is the index the source is about to get, so the URL has to be built
    // first. Two streams end in /0 and /1.
    session.streams.push_back({url(kept.media_sources.size()), entry.width, entry.height, entry.has_audio,
                               platform::utf8_lossy(entry.sample_entry_type)});
    kept.media_sources.push_back(entry.source);
  }
  if (!inspection.decoding) return;
  models::VideoDecoding decoding;
  std::vector<std::pair<std::filesystem::path, std::string>> served;  // file -> its URL
  for (const auto& track : inspection.decoding->tracks) {
    // Tracks from one file share one source and one URL. After two streams, two tracks of the same
    // file both get /2, while tracks of two files get /2 and /3. Only the path is compared, so the
    // first track's source serves the later ones.
    auto same = std::find_if(served.begin(), served.end(), [&](const auto& s) { return s.first == track.source.path; });
    std::string data_url;
    if (same != served.end()) {
      data_url = same->second;
    } else {
      data_url = url(kept.media_sources.size());
      kept.media_sources.push_back(track.source);
      served.emplace_back(track.source.path, data_url);
    }
    decoding.tracks.push_back({track.codec, track.description, track.width, track.height, track.sample_count,
                               track.samples, std::move(data_url), track.data_size});
  }
  // Audio gets an entry of its own even when its file is already among the served ones. Its file
  // also becomes the recording path; without audio the first track's file takes that role, and
  // without tracks the path stays unset.
  if (inspection.decoding->audio) {
    decoding.audio_url = url(kept.media_sources.size());
    kept.media_sources.push_back(*inspection.decoding->audio);
    kept.recording_path = inspection.decoding->audio->path;
  } else if (!inspection.decoding->tracks.empty()) {
    kept.recording_path = inspection.decoding->tracks.front().source.path;
  }
  session.decoding = std::move(decoding);
}

// Appends the session, evicting the oldest beyond the limit; answers the
// evicted sessions' keys, removed by the caller once the list is unlocked.
Outcome<std::vector<std::string>> store_session(app_state::NativeState& state, OpenVideoSession session) {
  return state.video_sessions.with([&](std::vector<app_state::Held<OpenVideoSession>>& list) {
    std::vector<std::string> evicted;
    // Makes room for the newcomer before it is added: with a limit of 4, four open sessions lose
    // the oldest and three lose none.
    while (list.size() > kMaxOpenSessions - 1) {
      // An entry that holds no session is erased as well; it just has no keys to hand back.
      if (const auto* old = list.front().get())
        evicted.insert(evicted.end(), old->registered_keys.begin(), old->registered_keys.end());
      list.erase(list.begin());
    }
    list.emplace_back(std::move(session));
    return evicted;
  });
}

}  // namespace

Outcome<video_sessions::VideoSession> open_video_session(app_state::NativeState& state, const std::string& path,
                                                         std::string_view scheme_base) {
  // Refused before anything is registered, so there is nothing to undo.
  if (!std::filesystem::path(path).is_absolute() || !library_video::is_video_extension(path)) return fail(kChooseVideo);
  video_sessions::VideoSession session;
  session.id = platform::new_uuid();

  Outcome<void> registered;
  OpenVideoSession kept;
  kept.id = session.id;
  kept.registered_keys = register_paths(state, session.id, path, registered);
  if (!registered) return std::unexpected(std::move(registered).error());

  // Resolving fails when the file does not exist. From here until the inspection has succeeded,
  // each failing return must unregister the keys first, or they would stay behind with no session
  // to close.
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  if (error) {
    unregister_all(state, kept.registered_keys);
    return fail(std::string(kVideoUnavailable) + ": " + error.message());
  }
  // A directory resolves too, even one named "trip.mp4", so the kind of file is checked
  // separately.
  if (!catalog::is_regular_file(canonical.string())) {
    unregister_all(state, kept.registered_keys);
    return fail(kVideoUnavailable);
  }
  auto inspection = inspect_chosen(canonical.string());
  if (!inspection) {
    unregister_all(state, kept.registered_keys);
    return std::unexpected(std::move(inspection).error());
  }
  kept.opened_path = canonical;
  // Needs session.id already set, since the URLs contain it, and has to finish before `kept` is
  // moved into the list.
  build_session(*inspection, scheme_base, path, session, kept);

  // A poisoned list keeps the keys registered: nothing can be stored or closed any more.
  auto evicted = LUMIVORA_TRY(store_session(state, std::move(kept)));
  unregister_all(state, evicted);
  return session;
}

Outcome<void> close_video_session(app_state::NativeState& state, const std::string& id) {
  auto keys = state.video_sessions.with([&](std::vector<app_state::Held<OpenVideoSession>>& list) {
    auto found = std::find_if(list.begin(), list.end(), [&](const app_state::Held<OpenVideoSession>& held) {
      const auto* s = held.get();
      return s && s->id == id;
    });
    // An unknown id, including that of a session evicted earlier, yields no keys, so the call
    // succeeds without unregistering anything.
    if (found == list.end()) return std::vector<std::string>();
    // Copied before the erase, which destroys the entry the keys live in.
    auto removed = found->get()->registered_keys;
    list.erase(found);
    return removed;
  });
  if (!keys) return std::unexpected(std::move(keys).error());
  unregister_all(state, *keys);
  return {};
}

Outcome<std::optional<OpenVideoSession>> find_video_session(app_state::NativeState& state, std::string_view id) {
  // The outer result fails when the list cannot be used; the inner optional is empty when no
  // session has this id. The copy stays usable after the session is closed or evicted.
  return state.video_sessions.with(
      [&](std::vector<app_state::Held<OpenVideoSession>>& list) -> std::optional<OpenVideoSession> {
        for (const auto& held : list)
          if (const auto* s = held.get(); s && s->id == id) return *s;
        return std::nullopt;
      });
}

Outcome<std::optional<video::MediaSource>> find_session_media_source(app_state::NativeState& state, std::string_view id,
                                                                     std::uint64_t index) {
  // With two sources, indexes 0 and 1 are found and 2 gives none, the same answer as for an
  // unknown session.
  return state.video_sessions.with(
      [&](std::vector<app_state::Held<OpenVideoSession>>& list) -> std::optional<video::MediaSource> {
        for (const auto& held : list)
          if (const auto* s = held.get(); s && s->id == id)
            return index < s->media_sources.size() ? std::optional(s->media_sources[index]) : std::nullopt;
        return std::nullopt;
      });
}

Outcome<std::optional<std::string>> choose_video_file(shell::Dialogs& dialogs) {
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::OpenFile;
  request.title = "Open a 360° video";
  // The filter only guides the dialog; open_video_session checks the extension again itself.
  request.filters.push_back({"Videos", {"mp4", "m4v", "mov", "insv", "osv"}});
  auto picked = dialogs.pick(request);
  // No pick and an empty pick both end as none rather than as a failure.
  if (!picked || picked->empty()) return std::optional<std::string>();
  const std::string& path = picked->front();
  if (!platform::is_valid_utf8(path)) return fail(kPathNotUnicode);
  return std::optional<std::string>(path);
}

std::string video_stream_url(std::string_view scheme_base, std::string_view session_id, std::uint64_t number) {
  // Trailing slashes go first so that exactly one separates the parts: "base//", "s" and 2 give
  // "base/s/2".
  std::string url(scheme_base);
  while (url.ends_with('/')) url.pop_back();
  url.push_back('/');
  url.append(session_id);
  url.push_back('/');
  url.append(std::to_string(number));
  return url;
}

}  // namespace lumivora::video_sessions
