/*
 * Takes an export from the save dialog to the finished MP4. A chosen path goes into a process-wide
 * list, and a start is refused unless its path is there; the start then reads the recording, fills
 * a partial file with header and sound, and registers a VideoExport under a fresh id. Appends,
 * finish and cancel look the export up by that id, let go of the registry and only then lock the
 * export, whose `ended` flag tells a caller that waited that the file is gone. Keep that order:
 * the idle sweep locks exports while it holds the registry.
 */
#include "video_sessions/video_export.h"

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>

#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "platform/atomic_replace.h"
#include "video/box_reader.h"
#include "video/byte_source.h"
#include "video/container_reader.h"
#include "video/mp4_writer.h"
#include "video_sessions/video_sessions.h"

namespace lumivora::video_sessions {

using models::fail;

namespace {

using video::Bytes;
using video::ByteView;

// Bounds the memory used for copying sound: a 10 MiB range goes through in pieces of 4, 4 and 2
// MiB, while a shorter range gets a buffer of its own length.
constexpr std::size_t kCopyBufferBytes = 4 * 1024 * 1024;

std::string os_error(int code) { return std::strerror(code); }

}  // namespace

// An open file descriptor, closed with its owner.
class FileHandle {
 public:
  FileHandle() = default;
  // Takes ownership of `fd`; the caller must not close it afterwards.
  explicit FileHandle(int fd) : fd_(fd) {}
  // Leaves -1 behind so that the moved-from handle closes nothing. A second close could hit an
  // unrelated file that had since been given the same number.
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileHandle() { close(); }
  int get() const { return fd_; }
  // May be called repeatedly: the first call leaves -1, so the destructor does nothing after an
  // explicit close.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

namespace {

// Each pwrite names its own offset and leaves the descriptor's position alone, so batches can land
// in any order. A short write is continued: if 4 of 10 bytes for offset 100 were written, the next
// round writes 6 at 104. An empty view succeeds at once.
Outcome<void> write_at(int fd, std::uint64_t offset, ByteView bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, so it is reported as EIO; going round again could loop without
    // progress.
    if (n <= 0) return fail(os_error(n < 0 ? errno : EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace

// What one export keeps between calls. In the file the header comes first, then the sound, then
// the frames from `frames_start` up to `data_end`. FileHandle makes the struct move-only, so the
// descriptor has a single owner.
struct VideoExport {
  std::string destination;
  std::string partial_path;
  // Offsets here are absolute file positions, in order of arrival until arrange_samples sorts
  // them.
  std::vector<video::ExportSample> samples;
  std::optional<Bytes> sound_track;
  FileHandle file;
  // Start of the media data box. Its 64-bit size field lies 8 bytes further on, and that size is
  // counted from here.
  std::uint64_t media_data_start = 0;
  std::uint64_t frames_start = 0;  // the first frame's byte, after the sound
  std::uint64_t data_end = 0;      // past the last byte written
  std::uint64_t sound_duration = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t movie_timescale = 1;
  std::uint32_t video_timescale = 1;
  bool hevc = false;
  // Set once finish or cancel has dealt with the file, so an append that found
  // the export just before can't write into the saved file.
  bool ended = false;
  // When the page last started or fed the export.
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
};

// A running export under its own lock, as the shared state's registry holds it.
struct RunningVideoExport : app_state::Guarded<VideoExport> {
  using Guarded::Guarded;
};

namespace {

using ExportPtr = std::shared_ptr<RunningVideoExport>;

// Built on first use and shared by the whole process. The oldest choice stands first, which is why
// trimming takes from the front.
app_state::Guarded<std::vector<std::string>>& chosen_paths() {
  static app_state::Guarded<std::vector<std::string>> list;
  return list;
}

// Answers -1 for anything that is not a hexadecimal digit, so the caller can test by sign; 'c'
// gives 'c' - 'a' + 10 = 12.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Outcome<std::string> local_path_of(const std::string& answer) {
  std::string_view text = answer;
  if (!text.starts_with("file://")) {
    if (!std::filesystem::path(answer).is_absolute()) return fail(kExportPathNotLocal);
    return answer;
  }
  text.remove_prefix(7);
  // Removes 9 of the 10 matched characters, so the slash stays as the start of the path. With any
  // other host the text does not begin with a slash and is refused next.
  if (text.starts_with("localhost/")) text.remove_prefix(9);
  if (!text.starts_with("/")) return fail(kExportPathNotLocal);
  std::string path;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unescaped, these would begin a URL's query or fragment; in a file name they have to arrive
    // as %3F or %23.
    if (text[i] == '?' || text[i] == '#') return fail(kExportPathNotLocal);
    if (text[i] != '%') {
      path.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: a URL ending in "%4" yields -1 twice and is refused
    // instead of being read past its end.
    int hi = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) return fail(kExportPathNotLocal);
    const char decoded = static_cast<char>(hi * 16 + lo);
    // A zero byte would cut the path short in the C calls that take it, so they would name a
    // different file.
    if (decoded == '\0') return fail(kExportPathNotLocal);
    path.push_back(decoded);
    i += 2;
  }
  return path;
}

namespace {

Outcome<void> remember_chosen_path(const std::string& path) {
  return chosen_paths().with([&](std::vector<std::string>& list) {
    // Erasing first moves a repeated choice to the newest place instead of listing it twice. Once
    // the list is over its limit the oldest path drops out and must be chosen again before it can
    // start an export.
    std::erase(list, path);
    list.push_back(path);
    while (list.size() > kMaxChosenExportPaths) list.erase(list.begin());
  });
}

Outcome<bool> was_chosen(const std::string& path) {
  // Paths are compared by their elements, so "/a//b.mp4" equals "/a/b.mp4", but dot segments and
  // links are not resolved. The entry stays in the list, so one choice can start several exports.
  const std::filesystem::path wanted(path);
  auto holds_wanted = [&](std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& p) { return std::filesystem::path(p) == wanted; });
  };
  return LUMIVORA_TRY(chosen_paths().with(holds_wanted));
}

std::string new_export_id() {
  std::string id = platform::new_uuid();
  std::erase(id, '-');
  return id;
}

// The running export of `id` in the registry, or null; `take` also removes it.
ExportPtr registered_export(app_state::TextMap<ExportPtr>& map, const std::string& id, bool take) {
  auto it = map.find(id);
  if (it == map.end()) return nullptr;
  // Copying the shared pointer keeps the export alive for this caller even if another one removes
  // the id meanwhile.
  ExportPtr found = it->second;
  if (take) map.erase(it);
  return found;
}

Outcome<ExportPtr> find_video_export(app_state::NativeState& state, const std::string& id) {
  auto found = LUMIVORA_TRY(
      state.video_exports.with([&](app_state::TextMap<ExportPtr>& map) { return registered_export(map, id, false); }));
  if (!found) return fail(kExportEnded);
  return found;
}

void forget_export(app_state::NativeState& state, const std::string& id) {
  (void)state.video_exports.with([&](app_state::TextMap<ExportPtr>& map) { map.erase(id); });
}

// Ends the export's file: closes it and removes the partial file.
void discard_partial(VideoExport& exported) {
  exported.ended = true;
  exported.file.close();
  std::error_code ignored;
  // A removal that fails, for instance because the file is already gone, changes nothing for the
  // caller.
  std::filesystem::remove(exported.partial_path, ignored);
}

// --- Reading the recording ------------------------------------------------

// Points the relocated sound "trak" copy at track id 2; answers its duration.
std::optional<std::uint64_t> renumber_sound_track(Bytes& trak) {
  // Sixteen bytes are enough for a box header with either a 32-bit or a 64-bit size.
  auto header = video::read_box_header(ByteView(trak).first(std::min<std::size_t>(trak.size(), 16)), trak.size(), 0);
  if (!header) return std::nullopt;
  std::optional<video::Mp4Box> tkhd;
  // The header size is also passed as the base, so that the children's offsets count from the
  // start of `trak`, as the indexing below needs.
  for (const auto& box : video::parse_mp4_boxes(ByteView(trak).subspan(header->header_size), header->header_size))
    if (box.box_type == video::fourcc("tkhd")) {
      tkhd = box;
      break;
    }
  if (!tkhd) return std::nullopt;
  const std::uint64_t payload = tkhd->offset + tkhd->header_size;
  if (payload >= trak.size()) return std::nullopt;
  // Version 1 stores its two times in 8 bytes each instead of 4. After the 4 bytes of version and
  // flags, the track id therefore stands at 4 + 16 = 20 instead of 4 + 8 = 12, and the duration 8
  // bytes after it.
  const bool wide = trak[payload] == 1;
  const std::uint64_t duration_at = payload + (wide ? 28 : 20);
  const std::uint64_t id_at = payload + (wide ? 20 : 12);
  std::uint64_t duration = 0;
  if (wide) {
    duration = video::checked_be64(trak, duration_at).value_or(0);
  } else {
    duration = video::checked_be32(trak, duration_at).value_or(0);
  }
  // An unreadable duration counts as 0, but an id field outside the box fails the whole track,
  // because the store below needs all 4 bytes.
  if (!video::fits(trak.size(), id_at, 1, 4)) return std::nullopt;
  video::store_be32(trak, id_at, 2);
  return duration;
}

Outcome<void> read_sound_track(const video::VideoContainer& container, const video::ContainerTrack& sound,
                               std::uint64_t file_length, std::uint64_t data_offset, ExportAudioSource& out) {
  // `out` is filled only after layout, relocation and renumbering have all succeeded, so a failure
  // leaves no half-described sound in it.
  auto layout = video::read_track_chunk_layout(container, sound.trak_start, sound.trak_end, file_length);
  if (!layout) return fail(kSoundNotCopyable);
  auto moved = video::relocate_track_chunks(*layout, data_offset);
  if (!moved) return fail(kSoundNotCopyable);
  auto duration = renumber_sound_track(moved->trak_bytes);
  if (!duration) return fail(kSoundNotCopyable);
  out.sound_bytes = 0;
  // This total places the first frame, and copy_sound checks its own count against it.
  for (auto size : layout->chunk_sizes) out.sound_bytes += size;
  out.sound_duration = *duration;
  out.copy_ranges = std::move(moved->ranges);
  out.sound_track = std::move(moved->trak_bytes);
  return {};
}

// --- Starting -------------------------------------------------------------

Outcome<void> check_start_input(const models::VideoExportStart& input) {
  // Only a path the save dialog has answered may be written, so a start request can't name a file
  // the user never picked.
  auto chosen = LUMIVORA_TRY(was_chosen(input.path));
  if (!chosen) return fail(kChooseExportPathFirst);
  if (input.codec != "avc1" && input.codec != "hvc1") return fail(kExportCodecs);
  if (input.width < 1 || input.width > 16384 || input.height < 1 || input.height > 8192)
    return fail(kExportSizeOutOfRange);
  return {};
}

Outcome<std::string> partial_path_for(const std::string& destination, const std::string& id) {
  const std::filesystem::path path(destination);
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !platform::is_valid_utf8(name))
    return fail(kExportFileNameInvalid);
  // Staying in the destination's directory keeps the final replacement on one file system.
  // "/v/trip.mp4" with an id beginning 1a2b3c4d gives "/v/.trip.mp4.1a2b3c4d.partial".
  return (path.parent_path() / ("." + name + "." + id.substr(0, 8) + ".partial")).string();
}

Outcome<void> copy_sound(const std::filesystem::path& recording, int out, const ExportAudioSource& audio,
                         std::uint64_t header_length) {
  auto source = LUMIVORA_TRY(video::FileSource::open(recording));
  std::uint64_t position = header_length;
  for (const auto& [offset, length] : audio.copy_ranges) {
    // The lower bound of 1 keeps the buffer non-empty for a range of length 0, whose loop then
    // does not run.
    Bytes buffer(std::min<std::uint64_t>(std::max<std::uint64_t>(length, 1), kCopyBufferBytes));
    for (std::uint64_t done = 0; done < length;) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - done));
      auto span = std::span(buffer).first(piece);
      LUMIVORA_TRY(source.read_exact(offset + done, span));
      LUMIVORA_TRY(write_at(out, position + done, span));
      done += piece;
    }
    // Ranges are packed back to back in list order, wherever they lay in the recording; the
    // relocated track depends on this order.
    position += length;
  }
  // The frames' start is computed from `sound_bytes`, so a different total would leave a gap
  // before the first frame or let it overwrite sound.
  if (position != header_length + audio.sound_bytes) return fail(kSoundNotWhole);
  return {};
}

// Creates the partial file and fills its header and sound (steps after the
// registry check); on failure nothing is left on disk.
Outcome<VideoExport> create_export_file(const models::VideoExportStart& input, const std::filesystem::path& recording,
                                        const std::string& partial_path) {
  const bool hevc = input.codec == "hvc1";
  const Bytes header = video::export_file_header(hevc);
  // Done before the file exists, so an unusable recording leaves nothing to clean up. The sound
  // begins right after the header, hence the header's size as its offset.
  auto audio = LUMIVORA_TRY(read_export_audio_source(recording, header.size()));

  // A fresh name: never write through a file or link that was already there.
  int fd = ::open(partial_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::string("The video can’t be saved there: ") + os_error(errno));
  VideoExport exported;
  exported.file = FileHandle(fd);
  exported.partial_path = partial_path;
  auto filled = write_at(fd, 0, header);
  if (filled && audio.sound_track) filled = copy_sound(recording, fd, audio, header.size());
  if (!filled) {
    discard_partial(exported);
    return std::unexpected(std::move(filled).error());
  }
  exported.destination = input.path;
  exported.sound_track = std::move(audio.sound_track);
  // The 64-bit size follows the box's 4-byte short size and 4-byte type, so the box itself begins
  // 8 bytes before it.
  exported.media_data_start = video::export_mdat_size_offset(hevc) - 8;
  // A 48-byte header and 1000 bytes of sound would put the first frame at 1048; `data_end` starts
  // there too, as no frame is written yet.
  exported.frames_start = header.size() + audio.sound_bytes;
  exported.data_end = exported.frames_start;
  // Moving out of an optional leaves it engaged, so this still tells whether the recording had
  // sound.
  exported.sound_duration = audio.sound_track ? audio.sound_duration : 0;
  exported.width = input.width;
  exported.height = input.height;
  exported.movie_timescale = audio.movie_timescale;
  exported.video_timescale = audio.video_timescale;
  exported.hevc = hevc;
  return exported;
}

// --- Frame list -----------------------------------------------------------

class ListReader {
 public:
  // Holds only a view, so the text must outlive the reader.
  explicit ListReader(std::string_view text) : text_(text) {}
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  // On a mismatch only white space has been consumed, so the caller can go on to try another
  // character.
  bool take(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool peek(char c) {
    skip_space();
    return at_ < text_.size() && text_[at_] == c;
  }
  bool at_end() {
    skip_space();
    return at_ == text_.size();
  }
  // A JSON integer (no fraction or exponent) that fits in [lo, hi].
  std::optional<std::int64_t> integer(std::int64_t lo, std::int64_t hi) {
    skip_space();
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    const std::size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    // As in JSON, "-" and "07" are refused while "0" and "-0" pass. A fraction such as "1.5" stops
    // at the point, and the caller then misses its comma.
    if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1)) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, value);
    // A number too large for 64 bits comes back as an error from from_chars, so it never reaches
    // the range test as a wrapped value.
    if (error != std::errc() || end != text_.data() + at_ || value < lo || value > hi) return std::nullopt;
    return value;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<FrameEntry> read_frame(ListReader& in) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  if (!in.take('[')) return std::nullopt;
  // The limit is the largest 32-bit value, so the narrowing cast below loses nothing.
  auto size = in.integer(0, 4'294'967'295LL);
  if (!size || !in.take(',')) return std::nullopt;
  auto time = in.integer(kMin, kMax);
  if (!time || !in.take(',')) return std::nullopt;
  auto duration = in.integer(kMin, kMax);
  if (!duration || !in.take(',')) return std::nullopt;
  auto key = in.integer(0, 255);
  if (!key || !in.take(']')) return std::nullopt;
  return FrameEntry{static_cast<std::uint32_t>(*size), *time, *duration, *key != 0};
}

Outcome<std::vector<FrameEntry>> checked_frames(std::string_view text, std::size_t body_size) {
  auto frames = parse_frame_list(text);
  if (!frames) return fail(kFrameListInvalid);
  std::uint64_t total = 0;
  for (const auto& f : *frames) {
    if (f.size == 0 || f.duration_us < 0) return fail(kFramesMismatch);
    total += f.size;
  }
  // Offsets are later derived from these sizes alone, so they must account for the body exactly:
  // frames of 300 and 200 bytes need a body of 500.
  if (total != body_size) return fail(kFramesMismatch);
  return std::move(*frames);
}

// --- Finishing ------------------------------------------------------------

// Puts the samples in file order (batches may have come out of order) and
// checks that they follow one another from the first frame's byte to the end.
Outcome<void> arrange_samples(VideoExport& exported) {
  auto& samples = exported.samples;
  const auto by_offset = [](const video::ExportSample& a, const video::ExportSample& b) { return a.offset < b.offset; };
  if (!std::is_sorted(samples.begin(), samples.end(), by_offset))
    std::stable_sort(samples.begin(), samples.end(), by_offset);
  std::uint64_t next = exported.frames_start;
  for (const auto& sample : samples) {
    // Equality catches gaps and overlaps alike. With `frames_start` 1048 and sizes 300 and 200,
    // the offsets must be 1048 and 1348 and `data_end` 1548; a batch recorded twice at the same
    // place fails here.
    if (sample.offset != next) return fail(kFramesMissing);
    next += sample.size;
  }
  if (next != exported.data_end) return fail(kFramesMissing);
  return {};
}

Outcome<void> complete_file(VideoExport& exported, video::ByteView codec_config) {
  if (exported.samples.empty()) return fail(kNoFramesExported);
  if (auto arranged = arrange_samples(exported); !arranged) return arranged;
  video::ExportMovieInput input;
  // Empties the export's list, so this function can't be tried again; its caller ends the export
  // whether it succeeds or not.
  input.samples = std::move(exported.samples);
  input.sound_trak = exported.sound_track;
  input.sound_duration = exported.sound_duration;
  input.width = exported.width;
  input.height = exported.height;
  input.movie_timescale = exported.movie_timescale;
  input.video_timescale = exported.video_timescale;
  input.hevc = exported.hevc;
  input.codec_config.assign(codec_config.begin(), codec_config.end());
  auto moov = LUMIVORA_TRY(video::build_export_movie_box(input));
  const int fd = exported.file.get();
  if (auto written = write_at(fd, exported.data_end, moov); !written) return written;
  // Bytes of an append whose write failed may lie past the movie box.
  const std::uint64_t file_end = exported.data_end + moov.size();
  if (::ftruncate(fd, static_cast<off_t>(file_end)) != 0) return fail(os_error(errno));
  Bytes mdat_size;
  // Counts from the box's own start to the last frame and leaves out the movie box behind it: a
  // start of 32 and an end of 1548 give 1516.
  video::put_be64(mdat_size, exported.data_end - exported.media_data_start);
  if (auto written = write_at(fd, exported.media_data_start + 8, mdat_size); !written) return written;
  // The contents must reach the disk before the replacement; otherwise a crash could leave the
  // destination's name on an incomplete file.
  if (::fsync(fd) != 0) return fail(os_error(errno));
  if (auto moved = platform::replace_file_atomically(exported.partial_path, exported.destination); !moved)
    return std::unexpected(moved.error().prefixed("The video could not be saved: "));
  return {};
}

}  // namespace

std::optional<std::vector<FrameEntry>> parse_frame_list(std::string_view text) {
  ListReader in(text);
  std::vector<FrameEntry> frames;
  if (!in.take('[')) return std::nullopt;
  // "[]" is a valid empty list, distinct from the null answer for bad text. A trailing comma
  // fails, because read_frame then finds no opening bracket.
  if (!in.take(']')) {
    do {
      auto frame = read_frame(in);
      if (!frame) return std::nullopt;
      frames.push_back(*frame);
    } while (in.take(','));
    if (!in.take(']')) return std::nullopt;
  }
  if (!in.at_end()) return std::nullopt;
  return frames;
}

Outcome<std::optional<std::string>> choose_video_export_path(shell::Dialogs& dialogs, const std::string& proposed_name,
                                                             const DestinationCheck& acceptable) {
  shell::DialogRequest request;
  request.kind = shell::DialogRequest::Kind::SaveFile;
  request.title = "Export 360° video";
  request.filters.push_back({"MP4 video", {"mp4"}});
  request.default_name = proposed_name;
  auto picked = dialogs.pick(request);
  // A dialog that fails is treated like one the user cancelled: no path and no error.
  if (!picked || picked->empty() || picked->front().empty()) return std::optional<std::string>();
  auto path = LUMIVORA_TRY(local_path_of(picked->front()));
  // A path shown with replacement characters would name another file.
  if (!platform::is_valid_utf8(path)) return fail(kExportPathNotUnicode);
  if (acceptable) LUMIVORA_TRY(acceptable(path));
  // Comes last because being on the list is what permits an export; a path refused above must not
  // get there.
  LUMIVORA_TRY(remember_chosen_path(path));
  return std::optional<std::string>(path);
}

Outcome<std::filesystem::path> find_export_recording(app_state::NativeState& state, std::string_view session_id) {
  auto session = LUMIVORA_TRY(find_video_session(state, session_id));
  if (!session || !session->recording_path) return fail(kExportNeedsRecording);
  return *session->recording_path;
}

Outcome<ExportAudioSource> read_export_audio_source(const std::filesystem::path& recording, std::uint64_t data_offset) {
  auto file = LUMIVORA_TRY(video::FileSource::open(recording));
  auto container = LUMIVORA_TRY(video::inspect_video_container(file, file.length()));
  ExportAudioSource out;
  const auto& tracks = container.tracks;
  // A track with a timescale of 0 is passed over, since no time can be expressed in it.
  auto video_track = std::find_if(tracks.begin(), tracks.end(), [](const video::ContainerTrack& t) {
    return t.handler_type == video::fourcc("vide") && t.media_timescale != 0;
  });
  if (video_track == tracks.end()) return fail(kNoVideoTrackToExport);
  out.video_timescale = video_track->media_timescale;
  out.movie_timescale = container.movie_timescale == 0 ? 1 : container.movie_timescale;
  auto sound = std::find_if(tracks.begin(), tracks.end(),
                            [](const video::ContainerTrack& t) { return t.handler_type == video::fourcc("soun"); });
  // A silent recording is no error: the timescales go back without a sound track, and the frames
  // then follow the header directly.
  if (sound == tracks.end()) return out;
  LUMIVORA_TRY(read_sound_track(container, *sound, file.length(), data_offset, out));
  return out;
}

Outcome<std::string> start_video_export(app_state::NativeState& state, const models::VideoExportStart& input,
                                        std::chrono::steady_clock::duration abandoned_after) {
  LUMIVORA_TRY(check_start_input(input));
  auto recording = LUMIVORA_TRY(find_export_recording(state, input.session_id));
  // Has to run before the registry is locked below, because it locks the registry itself.
  LUMIVORA_TRY(cancel_idle_video_exports(state, abandoned_after));
  // The registry stays locked until the new export is in it, so two starts
  // can't both pass the limit.
  auto registry = LUMIVORA_TRY(state.video_exports.lock());
  if (registry->size() >= kMaxRunningExports) return fail(kWaitForOtherExport);
  const std::string id = new_export_id();
  auto partial = LUMIVORA_TRY(partial_path_for(input.path, id));
  auto exported = LUMIVORA_TRY(create_export_file(input, recording, partial));
  registry->emplace(id, std::make_shared<RunningVideoExport>(std::move(exported)));
  return id;
}

Outcome<void> append_video_export_frames(app_state::NativeState& state, const std::string& id, std::string_view frames,
                                         std::span<const std::uint8_t> body, std::optional<std::uint64_t> at) {
  if (body.size() > kMaxAppendBytes) return fail(kTooMuchAtOnce);
  // No export gets near 256 TiB: a place past that is the sender's fault.
  if (at && *at > (std::uint64_t{1} << 48)) return fail(kFramesMismatch);
  // Size, place and list are checked before anything is locked, so a malformed batch neither
  // touches the export nor counts as activity.
  auto list = LUMIVORA_TRY(checked_frames(frames, body.size()));
  auto found = LUMIVORA_TRY(find_video_export(state, id));
  auto held = LUMIVORA_TRY(found->lock());
  VideoExport& exported = *held;
  if (exported.ended) return fail(kExportEnded);
  if (exported.samples.size() + list.size() > kMaxExportFrames) return fail(video::kExportTooLong);
  exported.last_activity = std::chrono::steady_clock::now();
  std::uint64_t offset = at ? exported.frames_start + *at : exported.data_end;
  // When the write fails, neither the samples nor `data_end` have moved, so the file's recorded
  // contents stay as they were.
  if (auto written = write_at(exported.file.get(), offset, body); !written)
    return std::unexpected(written.error().prefixed("The video could not be written: "));
  for (const auto& frame : list) {
    exported.samples.push_back({offset, frame.time_us, frame.duration_us, frame.size, frame.key});
    offset += frame.size;
  }
  // A batch that fills an earlier gap must not pull the end back: with the end at 1548, one
  // covering 1048 to 1348 leaves it there.
  exported.data_end = std::max(exported.data_end, offset);
  return {};
}

Outcome<std::string> finish_video_export(app_state::NativeState& state, const std::string& id,
                                         video::ByteView codec_config) {
  // A refused configuration leaves the export running, whereas a failure in complete_file ends it
  // and removes the partial file.
  if (codec_config.empty() || codec_config.size() > kMaxCodecConfigBytes) return fail(kConfigurationInvalid);
  auto found = LUMIVORA_TRY(find_video_export(state, id));
  Outcome<void> completed;
  std::string destination;
  {
    // The lock lasts only for this block. Calling forget_export while holding it would take the
    // two locks in the opposite order to the idle sweep and could deadlock.
    auto held = found->lock();
    if (!held) {
      forget_export(state, id);
      return std::unexpected(std::move(held).error());
    }
    VideoExport& exported = **held;
    if (exported.ended) return fail(kExportEnded);
    destination = exported.destination;
    completed = complete_file(exported, codec_config);
    if (completed) {
      exported.ended = true;
      exported.file.close();
    } else {
      discard_partial(exported);
    }
  }
  forget_export(state, id);
  if (!completed) return std::unexpected(std::move(completed).error());
  return destination;
}

Outcome<std::size_t> cancel_idle_video_exports(app_state::NativeState& state,
                                               std::chrono::steady_clock::duration idle) {
  std::vector<std::string> idle_ids;
  const auto now = std::chrono::steady_clock::now();
  auto listed = state.video_exports.with([&](app_state::TextMap<ExportPtr>& map) {
    for (const auto& [id, entry] : map) {
      if (!entry) continue;
      auto exported = entry->lock();
      // An export that can't be locked or has already ended is left out. The comparison includes
      // equality, so one idle for exactly the limit is cancelled.
      if (exported && !(*exported)->ended && now - (*exported)->last_activity >= idle) idle_ids.push_back(id);
    }
  });
  if (!listed) return std::unexpected(std::move(listed).error());
  // Runs after the registry is released, since each cancel locks it again.
  for (const auto& id : idle_ids) LUMIVORA_TRY(cancel_video_export(state, id));
  return idle_ids.size();
}

Outcome<void> cancel_video_export(app_state::NativeState& state, const std::string& id) {
  // The id goes first, so no later call can find the export; the lock below then waits for an
  // append or finish already at work.
  auto removed = LUMIVORA_TRY(
      state.video_exports.with([&](app_state::TextMap<ExportPtr>& map) { return registered_export(map, id, true); }));
  if (!removed) return {};
  auto held = LUMIVORA_TRY(removed->lock());
  // If finish got there first, the file has already been dealt with and must be left alone.
  if (!held->ended) discard_partial(*held);
  return {};
}

}  // namespace lumivora::video_sessions
