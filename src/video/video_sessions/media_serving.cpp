#include "video_sessions/media_serving.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "catalog/helpers.h"
#include "catalog/lookups.h"
#include "library_video/video_files.h"
#include "platform/uuid_text.h"
#include "photo_scheme/byte_range.h"
#include "video/byte_source.h"
#include "video_sessions/video_sessions.h"

namespace lumivora::video_sessions {
namespace {

// A status without a body; the headers are added by the caller.
struct Refusal {
  int status;
};
using Lookup = std::variant<video::MediaSource, Refusal>;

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
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  std::vector<std::string_view> segments;
  for (;;) {
    auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    path.remove_prefix(slash + 1);
  }
}

// An optional "+", then digits only, within 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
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
  if (!catalog) return Refusal{500};
  auto path = catalog::resolve_photo_file(**catalog, *id);
  if (!path || path->empty() || !library_video::is_video_extension(*path)) return Refusal{404};
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Refusal{404};
  return video::MediaSource{*path, library_video::video_content_type(*path), std::uint64_t(st.st_size), nullptr,
                            nullptr};
}

Lookup session_source(app_state::NativeState& state, std::string_view id, std::string_view index_text) {
  auto index = decimal(index_text);
  if (!platform::is_uuid(id) || !index) return Refusal{404};
  auto found = find_session_media_source(state, id, *index);
  if (!found) return Refusal{500};
  if (!*found) return Refusal{404};
  return std::move(**found);
}

Lookup find_source(app_state::NativeState& state, std::string_view path) {
  auto segments = path_segments(path);
  if (segments.size() != 2) return Refusal{404};
  if (segments[0] == "library") return library_video_source(state, segments[1]);
  return session_source(state, segments[0], segments[1]);
}

std::optional<std::string> range_header(const shell::SchemeRequest& request) {
  auto header = shell::find_header(request.headers, "Range");
  if (header && photo_scheme::is_plain_header_value(std::string(*header))) return std::string(*header);
  return std::nullopt;
}

std::variant<photo_scheme::ByteRange, Refusal> requested_range(const std::optional<std::string>& value,
                                                               std::uint64_t length) {
  if (!value) {
    if (length == 0) return Refusal{416};
    return photo_scheme::ByteRange{0, length - 1};
  }
  auto parsed = photo_scheme::parse_byte_range(*value, length);
  if (std::holds_alternative<photo_scheme::RangeRejection>(parsed)) return Refusal{416};
  return std::get<photo_scheme::ByteRange>(parsed);
}

void lay_patch(const video::HeaderPatch& patch, std::uint64_t first, std::string& body) {
  const std::uint64_t last = first + body.size();  // exclusive
  const std::uint64_t from = std::max(first, patch.offset);
  const std::uint64_t to = std::min(last, patch.offset + patch.bytes.size());
  for (std::uint64_t at = from; at < to; ++at) body[at - first] = char(patch.bytes[at - patch.offset]);
}

bool read_file_part(const video::FileSource& file, std::uint64_t offset, std::uint64_t count, std::string& out) {
  const std::size_t filled = out.size();
  out.resize(filled + count);
  auto read = file.read_exact(offset, std::span(reinterpret_cast<std::uint8_t*>(out.data() + filled), count));
  return read.has_value();
}

std::optional<std::string> read_assembled(const video::MediaSource& source, const video::AssembledMedia& view,
                                          std::uint64_t first, std::uint64_t last) {
  std::string body;
  const std::uint64_t header = view.header.size();
  if (first < header) {
    const std::uint64_t end = std::min(last + 1, header);
    body.assign(reinterpret_cast<const char*>(view.header.data()) + first, end - first);
  }
  if (last < header || view.ranges.empty()) return body.size() == last - first + 1 ? std::optional(body) : std::nullopt;
  auto file = video::FileSource::open(source.path);
  if (!file) return std::nullopt;
  std::uint64_t at = std::max(first, header);
  // The range holding `at`: the last whose destination is not after it.
  auto next = std::upper_bound(view.destinations.begin(), view.destinations.end(), at);
  std::size_t i = next == view.destinations.begin() ? 0 : std::size_t(next - view.destinations.begin()) - 1;
  for (; i < view.ranges.size() && i < view.destinations.size() && view.destinations[i] <= last; ++i) {
    const auto [offset, length] = view.ranges[i];
    const std::uint64_t start = view.destinations[i];
    const std::uint64_t end = std::min(start + length, last + 1);  // exclusive
    if (end <= at) continue;
    if (start > at) return std::nullopt;  // a gap in the view
    if (!read_file_part(*file, offset + (at - start), end - at, body)) return std::nullopt;
    at = end;
  }
  if (body.size() != last - first + 1) return std::nullopt;
  return body;
}

std::shared_ptr<const shell::BodyStream> streamed_body(video::MediaSource source, std::uint64_t first,
                                                       std::uint64_t last, PieceRunner run) {
  auto stream = std::make_shared<shell::BodyStream>();
  stream->length = last - first + 1;
  const std::uint64_t piece = source.assembled ? kMaxAssembledBody : kMaxFileBody;
  auto shared = std::make_shared<const video::MediaSource>(std::move(source));
  stream->read = [shared, first, last, piece, run](std::uint64_t offset, shell::BodyStream::Done done) {
    auto read = [shared, from = first + offset, last, piece, done = std::move(done)] {
      done(read_media_bytes(*shared, from, std::min(last, from + (piece - 1))));
    };
    if (run) run(std::move(read));
    else read();
  };
  return stream;
}

}  // namespace

std::optional<std::string> read_media_bytes(const video::MediaSource& source, std::uint64_t first, std::uint64_t last) {
  if (source.assembled) return read_assembled(source, *source.assembled, first, last);
  auto file = video::FileSource::open(source.path);
  if (!file) return std::nullopt;
  std::string body;
  if (!read_file_part(*file, first, last - first + 1, body)) return std::nullopt;
  if (source.header_patch) lay_patch(*source.header_patch, first, body);
  return body;
}

shell::SchemeResponse serve_media_range(app_state::NativeState& state, const shell::SchemeRequest& request,
                                        const std::string& origin, PieceRunner run) {
  if (request.method == "OPTIONS") return with_cors(204, origin);
  if (request.method != "GET" && request.method != "HEAD") return with_cors(405, origin);
  Lookup found = find_source(state, request.path);
  if (auto* refused = std::get_if<Refusal>(&found)) return with_cors(refused->status, origin);
  const video::MediaSource& source = std::get<video::MediaSource>(found);

  const auto header = range_header(request);
  auto range = requested_range(header, source.length);
  if (std::holds_alternative<Refusal>(range)) {
    auto response = with_cors(416, origin);
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(source.length));
    return response;
  }
  auto [first, last] = std::get<photo_scheme::ByteRange>(range);
  const std::uint64_t held = source.assembled ? kMaxAssembledBody : kMaxFileBody;

  auto response = with_cors(header ? 206 : 200, origin);
  if (request.method == "GET" && last - first < held) {
    auto body = read_media_bytes(source, first, last);
    if (!body) return with_cors(404, origin);
    response.body = std::move(*body);
  } else if (request.method == "GET") {
    // One byte is read now, so a file that cannot be read is a 404, not a cut body.
    if (!read_media_bytes(source, first, first)) return with_cors(404, origin);
    response.streamed = streamed_body(source, first, last, std::move(run));
  }
  response.headers.insert(response.headers.end(), {{"Content-Type", source.content_type},
                                                   {"Accept-Ranges", "bytes"},
                                                   {"Content-Length", std::to_string(last - first + 1)}});
  if (header)
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                       std::to_string(source.length));
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

}  // namespace lumivora::video_sessions
