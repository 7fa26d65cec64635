/*
 * Answers one media request from lookup to body. The path is resolved to a Found, which pairs the
 * description of the media with the file opened for it, or to a Refusal carrying a status. The
 * range is then worked out against the source's length, and the bytes come through read_unchanged,
 * either at once into a held body or piece by piece through a stream that shares the Found. Ranges
 * are inclusive at both ends throughout, unless a local comment says exclusive.
 */
#include "video_sessions/media_serving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "catalog/lookups.h"
#include "library_video/video_files.h"
#include "platform/uuid_text.h"
#include "platform/byte_range.h"
#include "video/byte_source.h"
#include "video_sessions/video_sessions.h"

namespace lumivora::video_sessions {
namespace {

// A status without a body; the headers are added by the caller.
struct Refusal {
  int status;
};

// The file an answer reads, opened once: every piece comes from this
// descriptor, never from the path again, so a file replaced under the answer
// (renamed over, or swapped for a link) cannot give it another file's bytes.
// A file written to meanwhile ends the answer instead of mixing its bytes.
class OpenedFile {
 public:
  static std::optional<OpenedFile> open(const std::filesystem::path& path, int extra_flags = 0) {
    auto file = video::FileSource::open(path, extra_flags);
    struct stat st {};
    // The status comes from the descriptor, not the path, so it describes the very file that will
    // be read. Folders, pipes and devices are refused here.
    if (!file || ::fstat(file->descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return OpenedFile(std::move(*file), st);
  }
  const video::FileSource& file() const { return file_; }
  std::uint64_t length() const { return std::uint64_t(opened_.st_size); }
  // Compares size and modification time, down to nanoseconds, with those noted at opening. A
  // failing fstat counts as a change.
  bool unchanged() const {
    struct stat now {};
    return ::fstat(file_.descriptor(), &now) == 0 && now.st_size == opened_.st_size &&
           now.st_mtim.tv_sec == opened_.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened_.st_mtim.tv_nsec;
  }

 private:
  OpenedFile(video::FileSource file, const struct stat& st) : file_(std::move(file)), opened_(st) {}
  video::FileSource file_;
  struct stat opened_;
};

struct Found {
  video::MediaSource source;
  std::shared_ptr<const OpenedFile> file;
};
using Lookup = std::variant<Found, Refusal>;

// The descriptor names the checked path itself: no link or folder swapped in
// between the check and the open sent it elsewhere.
bool names_path(const OpenedFile& opened, const std::string& path) {
  const std::string link = "/proc/self/fd/" + std::to_string(opened.file().descriptor());
  // One byte longer than the path, because readlink cuts a long target without an error. For
  // "/a/b" the buffer holds 5 bytes, so a target "/a/bc" returns 5 rather than 4 and is refused
  // instead of matching as a prefix.
  std::string target(path.size() + 1, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  return n == ssize_t(path.size()) && target.compare(0, path.size(), path) == 0;
}

// Each answer starts here, refusals included, so the page's script can read the status of a failed
// request too.
shell::SchemeResponse with_cors(int status, const std::string& origin) {
  shell::SchemeResponse response;
  response.status = status;
  response.headers = {{"Access-Control-Allow-Origin", origin},
                      {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
                      {"Access-Control-Allow-Headers", "Range"},
                      {"Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range"},
                      {"Cross-Origin-Resource-Policy", "cross-origin"}};
  return response;
}

std::vector<std::string_view> path_segments(std::string_view path) {
  // find_first_not_of gives npos for an empty path or one of slashes alone; the min turns that
  // into dropping the whole text, which leaves one empty segment.
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  std::vector<std::string_view> segments;
  for (;;) {
    auto slash = path.find('/');
    // Empty segments are kept, so "/library/x/" yields three segments and find_source refuses it.
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

// An optional "+", then digits only, within 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  // from_chars takes no plus sign, so one is removed here. "+7" gives 7, while "+", "++7" and 2^64
  // give nothing, the last through the range error.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Lookup library_video_source(app_state::NativeState& state, std::string_view id_text) {
  auto id = platform::canonical_uuid(id_text);
  if (!id) return Refusal{404};
  auto catalog = app_state::catalog_handle(state);
  // A missing catalog is the program's own failure and answers 500; a bad id, an unknown photo or
  // a file that isn't a video answers 404.
  if (!catalog) return Refusal{500};
  auto path = catalog::resolve_photo_file(**catalog, *id);
  if (!path || path->empty() || !library_video::is_video_extension(*path)) return Refusal{404};
  // O_NOFOLLOW refuses a link as the last part of the path, and names_path then catches links in
  // the folders before it.
  auto opened = OpenedFile::open(*path, O_NOFOLLOW);
  if (!opened || !names_path(*opened, *path)) return Refusal{404};
  // The length is that of the opened descriptor, so the range arithmetic and the reads agree on
  // one file.
  video::MediaSource source{*path, library_video::video_content_type(*path), opened->length(), nullptr, nullptr};
  return Found{std::move(source), std::make_shared<const OpenedFile>(std::move(*opened))};
}

Lookup session_source(app_state::NativeState& state, std::string_view id, std::string_view index_text) {
  auto index = decimal(index_text);
  if (!platform::is_uuid(id) || !index) return Refusal{404};
  // Two layers of result: the outer one fails when the lookup itself could not be done (500), the
  // inner one is empty when there is no such source (404).
  auto found = find_session_media_source(state, id, *index);
  if (!found) return Refusal{500};
  if (!*found) return Refusal{404};
  auto opened = OpenedFile::open((*found)->path);
  if (!opened) return Refusal{404};
  return Found{std::move(**found), std::make_shared<const OpenedFile>(std::move(*opened))};
}

Lookup find_source(app_state::NativeState& state, std::string_view path) {
  auto segments = path_segments(path);
  if (segments.size() != 2) return Refusal{404};
  // "library" can't collide with a session, because session_source accepts nothing but a UUID as
  // the first segment.
  if (segments[0] == "library") return library_video_source(state, segments[1]);
  return session_source(state, segments[0], segments[1]);
}

// A Range value that isn't a plain header value is treated as absent, so the request is answered
// 200 with the whole source rather than refused.
std::optional<std::string> range_header(const shell::SchemeRequest& request) {
  auto header = shell::find_header(request.headers, "Range");
  if (header && platform::is_plain_header_value(std::string(*header))) return std::string(*header);
  return std::nullopt;
}

std::variant<platform::ByteRange, Refusal> requested_range(const std::optional<std::string>& value,
                                                           std::uint64_t length) {
  if (!value) {
    // An inclusive range can't express zero bytes, and length - 1 would wrap.
    if (length == 0) return Refusal{416};
    return platform::ByteRange{0, length - 1};
  }
  auto parsed = platform::parse_byte_range(*value, length);
  if (std::holds_alternative<platform::RangeRejection>(parsed)) return Refusal{416};
  return std::get<platform::ByteRange>(parsed);
}

// Overwrites the part of the body that the patch covers and leaves its length alone. With a patch
// of 4 bytes at offset 10 and a body of 8 bytes starting at 12, `from` is 12 and `to` is 14, so
// body[0] and body[1] take patch bytes 2 and 3. Without an overlap `from` is not below `to` and
// nothing is written.
void lay_patch(const video::HeaderPatch& patch, std::uint64_t first, std::string& body) {
  const std::uint64_t last = first + body.size();  // exclusive
  const std::uint64_t from = std::max(first, patch.offset);
  const std::uint64_t to = std::min(last, patch.offset + patch.bytes.size());
  for (std::uint64_t at = from; at < to; ++at) body[at - first] = char(patch.bytes[at - patch.offset]);
}

// Appends to `out`. After a failure the added tail holds no usable data, so callers must drop the
// whole string.
bool read_file_part(const video::FileSource& file, std::uint64_t offset, std::uint64_t count, std::string& out) {
  const std::size_t filled = out.size();
  out.resize(filled + count);
  auto read = file.read_exact(offset, std::span(reinterpret_cast<std::uint8_t*>(out.data() + filled), count));
  return read.has_value();
}

// Builds bytes first to last of a virtual file: the header held in memory, then pieces of the real
// file. ranges[i] is an (offset, length) in the real file and destinations[i] its place in the
// view, in ascending order as the binary search needs. With a 100-byte header, ranges (5000, 50)
// and (9000, 50) and destinations 100 and 150, a request for 140 to 169 reads 10 bytes at 5040,
// then 20 at 9000.
std::optional<std::string> read_assembled(const video::FileSource& file, const video::AssembledMedia& view,
                                          std::uint64_t first, std::uint64_t last) {
  std::string body;
  const std::uint64_t header = view.header.size();
  if (first < header) {
    const std::uint64_t end = std::min(last + 1, header);
    body.assign(reinterpret_cast<const char*>(view.header.data()) + first, end - first);
  }
  // Ends here when the header alone covers the request, or when nothing follows it; in the latter
  // case a request that reaches past the header fails.
  if (last < header || view.ranges.empty()) return body.size() == last - first + 1 ? std::optional(body) : std::nullopt;
  std::uint64_t at = std::max(first, header);
  // The range holding `at`: the last whose destination is not after it.
  auto next = std::upper_bound(view.destinations.begin(), view.destinations.end(), at);
  std::size_t i = next == view.destinations.begin() ? 0 : std::size_t(next - view.destinations.begin()) - 1;
  for (; i < view.ranges.size() && i < view.destinations.size() && view.destinations[i] <= last; ++i) {
    const auto [offset, length] = view.ranges[i];
    const std::uint64_t start = view.destinations[i];
    const std::uint64_t end = std::min(start + length, last + 1);  // exclusive
    // Passes over a range that ends before the wanted byte, an empty one included.
    if (end <= at) continue;
    if (start > at) return std::nullopt;  // a gap in the view
    if (!read_file_part(file, offset + (at - start), end - at, body)) return std::nullopt;
    at = end;
  }
  // Catches a view that ends before `last`, so a short body is not returned as a full one.
  if (body.size() != last - first + 1) return std::nullopt;
  return body;
}

// An assembled view carries its own header, so the patch applies just to files served as they lie.
std::optional<std::string> read_from(const video::MediaSource& source, const video::FileSource& file,
                                     std::uint64_t first, std::uint64_t last) {
  if (source.assembled) return read_assembled(file, *source.assembled, first, last);
  std::string body;
  if (!read_file_part(file, first, last - first + 1, body)) return std::nullopt;
  if (source.header_patch) lay_patch(*source.header_patch, first, body);
  return body;
}

// Bytes of the opened file as served, or nothing once the file has changed
// since it was opened (checked after the read, so a read that a write
// overtook is never handed on).
std::optional<std::string> read_unchanged(const Found& found, std::uint64_t first, std::uint64_t last) {
  auto bytes = read_from(found.source, found.file->file(), first, last);
  if (!bytes || !found.file->unchanged()) return std::nullopt;
  return bytes;
}

std::shared_ptr<const shell::BodyStream> streamed_body(Found found, std::uint64_t first, std::uint64_t last,
                                                       PieceRunner run) {
  auto stream = std::make_shared<shell::BodyStream>();
  stream->length = last - first + 1;
  // Shared by the stream and by each read handed to the runner, so the descriptor stays open until
  // the last of them is gone.
  auto shared = std::make_shared<const Found>(std::move(found));
  stream->read = [shared, first, last, run = std::move(run)](std::uint64_t offset, std::size_t most,
                                                             shell::BodyStream::Done done) {
    // Offsets count from the start of the answer and must stay below its length. With first 1000,
    // last 1999, offset 900 and most 500, the piece is 1900 to 1999. Raising `most` to at least 1
    // keeps the end from falling before the start.
    auto read = [shared, from = first + offset, last, most, done = std::move(done)] {
      done(read_unchanged(*shared, from, std::min(last, from + std::max<std::size_t>(most, 1) - 1)));
    };
    if (run) run(std::move(read));
    else read();
  };
  return stream;
}

}  // namespace

shell::SchemeResponse serve_media_range(app_state::NativeState& state, const shell::SchemeRequest& request,
                                        const std::string& origin, PieceRunner run) {
  // Preflight requests are answered before any lookup, so they succeed for unknown paths as well.
  if (request.method == "OPTIONS") return with_cors(204, origin);
  if (request.method != "GET" && request.method != "HEAD") return with_cors(405, origin);
  Lookup lookup = find_source(state, request.path);
  if (auto* refused = std::get_if<Refusal>(&lookup)) return with_cors(refused->status, origin);
  Found& found = std::get<Found>(lookup);
  const video::MediaSource& source = found.source;

  const auto header = range_header(request);
  auto range = requested_range(header, source.length);
  if (std::holds_alternative<Refusal>(range)) {
    auto response = with_cors(416, origin);
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(source.length));
    return response;
  }
  auto [first, last] = std::get<platform::ByteRange>(range);
  const std::uint64_t length = last - first + 1;

  auto response = with_cors(header ? 206 : 200, origin);
  if (request.method == "GET" && length <= kMaxHeldBody) {
    auto body = read_unchanged(found, first, last);
    if (!body) return with_cors(404, origin);
    response.body = std::move(*body);
  } else if (request.method == "GET") {
    // One byte is read now, so a file that cannot be read is a 404, not a cut body.
    if (!read_unchanged(found, first, first)) return with_cors(404, origin);
    response.streamed = streamed_body(std::move(found), first, last, std::move(run));
  }
  response.headers.insert(
      response.headers.end(),
      {{"Content-Type", source.content_type}, {"Accept-Ranges", "bytes"}, {"Content-Length", std::to_string(length)}});
  if (header)
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                       std::to_string(source.length));
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

}  // namespace lumivora::video_sessions
