/*
 * Lets the user pick one music file and hands its bytes over for a single read. Choosing runs the
 * dialog, checks the extension and size, and files the path in the state's slideshow_music map
 * under a fresh id. Reading takes that entry out, opens the path and repeats the checks on the
 * open descriptor. The choice that is answered carries the id and the bare file name, so the full
 * path stays in the map.
 */
#include "commands/slideshow_music.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/uuid_text.h"
#include "platform/try.h"

namespace lumivora::commands {
namespace {

constexpr std::string_view kWrongType = "Choose an MP3, M4A, AAC, WAV, FLAC or OGG music file";
constexpr std::string_view kWrongSize = "Choose a music file no larger than 100 MB";
constexpr std::string_view kChooseAgain = "Choose the music again";

// Extensions are lower case because content_type_for lowers the path's extension before comparing.
// The dialog filter is built from the same table, so an entry added here is both offered and
// accepted.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kMusicTypes{{
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"wav", "audio/wav"},
    {"flac", "audio/flac"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
}};

using models::fail;
// Reads errno, so it has to be called straight after the failing system call, before another call
// can overwrite it.
std::unexpected<Failure> system_failure() { return fail(std::strerror(errno)); }

Outcome<std::string> content_type_for(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // extension() keeps the dot: a name without one gives an empty text and a trailing dot gives
  // ".", both too short to hold a type. "Song.MP3" gives ".MP3", which becomes "mp3" below.
  if (extension.size() < 2) return fail(kWrongType);
  extension.erase(0, 1);  // the dot
  // Lowers only A to Z, so the result does not depend on the locale.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  for (const auto& [known, type] : kMusicTypes)
    if (extension == known) return std::string(type);
  return fail(kWrongType);
}

// A folder and an empty file are refused with the size text alike.
Outcome<std::uint64_t> checked_size(const struct stat& st) {
  // st_size is signed, so the test for less than 1 comes before the cast, which would turn a
  // negative size into a huge one.
  if (!S_ISREG(st.st_mode) || st.st_size < 1 || std::uint64_t(st.st_size) > kMaxMusicBytes) return fail(kWrongSize);
  return std::uint64_t(st.st_size);
}

// Owns an open file descriptor and closes it on every way out of the scope. Copying is ruled out
// because two owners would close the same number twice; a negative value from a failed open is
// held but not closed.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads to the end, but never more than one byte past the limit: the file
// may keep growing after it was checked.
Outcome<std::string> read_bounded(int fd, std::uint64_t expected_size) {
  constexpr std::size_t kChunk = 1 << 20;
  std::string bytes;
  // The expected size only reserves memory. How much is read depends on where the file ends, so
  // one that shrank or grew since the check is still read correctly up to the limit.
  bytes.reserve(expected_size);
  while (bytes.size() <= kMaxMusicBytes) {
    const std::size_t filled = bytes.size();
    // Near the limit the request shrinks: with exactly 104857600 bytes read, one more is asked
    // for. If it arrives, the size passes the limit, the loop ends and the file is refused below;
    // if not, the read returns 0 and the file is accepted.
    const std::size_t want = std::min<std::size_t>(kChunk, kMaxMusicBytes + 1 - filled);
    bytes.resize(filled + want);
    const ssize_t got = ::read(fd, bytes.data() + filled, want);
    if (got < 0 && errno == EINTR) {
      // Drops the space added for the interrupted read, or the retry would count those zero bytes
      // as file content.
      bytes.resize(filled);
      continue;
    }
    if (got < 0) return system_failure();
    bytes.resize(filled + std::size_t(got));
    if (got == 0) break;
  }
  // Empty is tested again because the file may have been cut to nothing after its size was
  // checked.
  if (bytes.empty() || bytes.size() > kMaxMusicBytes) return fail(kWrongSize);
  return bytes;
}

// The same checks as validate_music_file, made on the opened file so that
// what is checked is what is read.
Outcome<std::string> read_music_file(const std::string& path) {
  // Only the check matters here; the content type itself went out with the choice.
  LUMIVORA_TRY(content_type_for(path));
  // Non-blocking so that a pipe put in the file's place cannot hold the open.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return system_failure();
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return system_failure();
  auto size = LUMIVORA_TRY(checked_size(st));
  return read_bounded(file.get(), size);
}

std::string music_file_name(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  // The name goes into a JSON answer, so one that is not valid UTF-8 is replaced as a whole rather
  // than passed on.
  if (name.empty() || name == "." || name == ".." || !platform::is_valid_utf8(name)) return "Music";
  return name;
}

shell::DialogRequest music_dialog() {
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::OpenFile;
  request.title = "Choose music for the slideshow";
  shell::DialogFilter filter{"Music", {}};
  for (const auto& [extension, type] : kMusicTypes) filter.extensions.emplace_back(extension);
  request.filters.push_back(std::move(filter));
  return request;
}

}  // namespace

Outcome<MusicFile> validate_music_file(const std::string& path) {
  auto type = LUMIVORA_TRY(content_type_for(path));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return system_failure();
  auto size = LUMIVORA_TRY(checked_size(st));
  return MusicFile{std::move(type), size};
}

Outcome<std::optional<models::SlideshowMusicChoice>> choose_slideshow_music(shell::Dialogs& dialogs,
                                                                            app_state::NativeState& state) {
  auto picked = dialogs.pick(music_dialog());
  // No pick and an empty list both count as cancelled, and returning here leaves the map
  // untouched.
  if (!picked || picked->empty()) return std::nullopt;
  const std::string& path = picked->front();
  if (path.empty() || path.front() != '/') return fail("The chosen file is not a file on this computer");
  auto music = LUMIVORA_TRY(validate_music_file(path));

  models::SlideshowMusicChoice choice{platform::new_uuid(), music_file_name(path), std::move(music.content_type),
                                      music.size_bytes};
  // Clearing and adding happen inside one guarded call, which keeps the map at one entry. The id
  // of an earlier choice stops working from here on.
  auto remembered = state.slideshow_music.with([&](auto& choices) {
    choices.clear();
    choices.emplace(choice.id, path);
  });
  if (!remembered) return std::unexpected(std::move(remembered).error());
  return choice;
}

Outcome<std::string> read_slideshow_music(app_state::NativeState& state, const std::string& id) {
  // Finding and erasing in one guarded call means two reads with the same id cannot both get the
  // path. The result has two layers: the outer one fails when the guarded state cannot be used,
  // the inner one is empty when the id is unknown or already spent.
  auto taken = state.slideshow_music.with([&](auto& choices) -> std::optional<std::filesystem::path> {
    auto found = choices.find(id);
    if (found == choices.end()) return std::nullopt;
    auto path = std::move(found->second);
    choices.erase(found);
    return path;
  });
  if (!taken) return std::unexpected(std::move(taken).error());
  if (!*taken) return fail(kChooseAgain);
  // The file is read after the guard is released. A failed read does not put the entry back, so
  // the user then has to choose again.
  return read_music_file((*taken)->string());
}

Answer<std::optional<models::SlideshowMusicChoice>> slideshow_choose_music(shell::Dialogs& dialogs,
                                                                           const StatePtr& state) {
  // Held while the dialog is open: an update waits for the user's answer.
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto choice = choose_slideshow_music(dialogs, *state);
  if (!choice) return std::unexpected(std::move(choice).error());
  if (!*choice) return null_answer();
  return json_answer(**choice);
}

Outcome<std::string> slideshow_read_music(const app_state::TaskHost& host, const StatePtr& state,
                                          const std::string& id) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  // The work captures the state and id by reference and runs under the permit above, so it relies
  // on run_blocking returning only once the work has ended.
  return run_blocking<std::string>(host, [&]() { return read_slideshow_music(*state, id); });
}

}  // namespace lumivora::commands
