/*
 * Answers photo-scheme requests with the bytes of files on disk, whole (200) or one range of them
 * (206). serve_asset_request takes a work permit, routes the path, has the server's resolver find
 * the file and reads it with read_resolved, whose Served result success_response turns into
 * headers and body. Derivatives are resolved and read under the cache-maintenance read lock, and
 * pruning waits until that lock is released; tour pictures skip both. serve_known_file is a
 * shortcut without routing that answers nothing when the full route has to decide.
 */
#include "photo_scheme/asset_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "models/failure.h"
#include "platform/byte_range.h"

namespace lumivora::photo_scheme {

using models::fail;

namespace {

// 31,536,000 seconds is 365 days. With "immutable" a client need not revalidate a fresh copy, so
// changed bytes need a different URL to be noticed.
constexpr const char* kCacheControl = "private, max-age=31536000, immutable";

std::string os_error(int code) { return std::strerror(code); }

// Closes the descriptor however the serving ends.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    // A failed open leaves -1 here, which must not reach close.
    if (fd >= 0) ::close(fd);
  }
};

// Loops because pread may return fewer bytes than asked. A result shorter than `length` means the
// file ended early; read_resolved then corrects the headers.
Outcome<std::string> read_piece(int fd, std::uint64_t first, std::uint64_t length) {
  std::string body(length, '\0');
  std::size_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, body.data() + done, length - done, off_t(first + done));
    // A signal came before any byte was read; `done` has not moved, so the same piece is asked for
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) break;  // the file shrank: answer what is there
    done += std::size_t(n);
  }
  // Cuts off the zero filler that was never overwritten, so the body's size is the count really
  // read.
  body.resize(done);
  return body;
}

void add_cross_origin(shell::HeaderList& headers, const std::string& page_origin) {
  headers.emplace_back("Cache-Control", kCacheControl);
  headers.emplace_back("Access-Control-Allow-Origin", page_origin);
  headers.emplace_back("Cross-Origin-Resource-Policy", "cross-origin");
}

// `first` and `last` are both inclusive, and `size` is the total shown in Content-Range. `length`
// is kept apart from `body` because a HEAD answer has a length but no bytes.
struct Served {
  int status;
  std::uint64_t first, last, size;
  std::string body;
  std::uint64_t length;
};

// How a route's file is opened and what a missing one answers.
struct ReadRules {
  // Used both when the open fails and when the path turns out not to be a regular file.
  const char* unavailable;
  int open_flags;
};
constexpr ReadRules kPhotoAsset{"Photo asset is unavailable", O_RDONLY | O_CLOEXEC};
// Tour pictures: a link planted in the tour cache is never followed.
constexpr ReadRules kTourPicture{"The tour's picture is unavailable", O_RDONLY | O_CLOEXEC | O_NOFOLLOW};

// For derivatives the caller holds the cache-maintenance read lock, so no
// clearing or pruning removes the file between its resolution and this read.
std::expected<Served, shell::SchemeResponse> read_resolved(const std::string& path,
                                                           const std::optional<std::string_view>& range_header,
                                                           bool head, const ReadRules& rules) {
  OpenFile file{::open(path.c_str(), rules.open_flags)};
  if (file.fd < 0) return std::unexpected(error_response(404, rules.unavailable));
  struct stat st {};
  // Asks the open descriptor, not the path, so type and size belong to the file that is read even
  // if the path is replaced meanwhile.
  if (::fstat(file.fd, &st) != 0) return std::unexpected(error_response(500, os_error(errno)));
  // A directory can be opened read-only too, so a successful open does not prove there is a file
  // to serve.
  if (!S_ISREG(st.st_mode)) return std::unexpected(error_response(404, rules.unavailable));
  const std::uint64_t size = std::uint64_t(st.st_size);
  // For an empty file `last` stays 0; size - 1 would wrap around to the largest unsigned value.
  Served served{200, 0, size ? size - 1 : 0, size, {}, size};
  // A Range value that is not a plain header value is ignored, and the whole file is answered with
  // 200.
  if (range_header && platform::is_plain_header_value(std::string(*range_header))) {
    auto parsed = platform::parse_byte_range(std::string(*range_header), size);
    if (auto* rejected = std::get_if<platform::RangeRejection>(&parsed))
      return std::unexpected(error_response(rejected->status, rejected->text));
    const auto range = std::get<platform::ByteRange>(parsed);
    // The end is inclusive: first 100 and last 199 of a 1,000-byte file give a length of 100.
    served = {206, range.first, range.last, size, {}, range.last - range.first + 1};
  }
  // HEAD keeps the length taken from fstat and reads nothing.
  if (!head && served.length > 0) {
    auto body = read_piece(file.fd, served.first, served.length);
    if (!body) return std::unexpected(error_response(500, body.error().message()));
    // Headers describe the bytes actually read, even if the file shrank meanwhile.
    if (body->size() < served.length) {
      // A 206 has to name at least one byte, so a range that now lies wholly past the end is
      // refused.
      if (body->empty() && served.status == 206)
        return std::unexpected(error_response(416, "Byte range is outside the photo"));
      // If range 100-199 yields only 40 bytes, length becomes 40 and last 139. A whole-file answer
      // lowers its total as well.
      served.length = body->size();
      served.last = served.first + (served.length ? served.length - 1 : 0);
      if (served.status == 200) served.size = served.length;
    }
    served.body = std::move(*body);
  }
  return served;
}

// Moves the body out of `served`, so each Served makes one answer. Content-Length comes from
// `length`, not the body, which keeps it right for HEAD and for a shared body attached afterwards.
shell::SchemeResponse success_response(Served& served, std::string content_type, const std::string& page_origin) {
  shell::SchemeResponse response;
  response.status = served.status;
  response.headers.emplace_back("Content-Type", std::move(content_type));
  response.headers.emplace_back("Content-Length", std::to_string(served.length));
  response.headers.emplace_back("Accept-Ranges", "bytes");
  add_cross_origin(response.headers, page_origin);
  if (served.status == 206)
    response.headers.emplace_back("Content-Range", "bytes " + std::to_string(served.first) + "-" +
                                                       std::to_string(served.last) + "/" + std::to_string(served.size));
  response.body = std::move(served.body);
  return response;
}

// Tour pictures live outside the derivative cache: no cache lock, no pruning.
shell::SchemeResponse serve_tour_picture(const AssetServer& server, const Route& route,
                                         const shell::SchemeRequest& request, bool head) {
  auto resolved = server.resolve(route);
  if (!resolved) return error_response(404, resolved.error().message());
  auto served = read_resolved(resolved->path, shell::find_header(request.headers, "Range"), head, kTourPicture);
  if (!served) return std::move(served.error());
  return success_response(*served, "image/jpeg", server.page_origin);
}

}  // namespace

// Sets no caching or cross-origin headers; those belong to successes only.
shell::SchemeResponse error_response(int status, std::string text) {
  shell::SchemeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.body = std::move(text);
  return response;
}

shell::SchemeResponse serve_asset_request(app_state::NativeState& state, const AssetServer& server,
                                          const shell::SchemeRequest& request) {
  const bool head = request.method == "HEAD";
  if (request.method != "GET" && !head) return error_response(405, "Method not allowed");
  // Refused methods are answered before this and cost no permit. The permit stays in scope until
  // the return, through reading and pruning.
  auto permit = app_state::acquire_work_permit(state);
  if (!permit) return error_response(503, permit.error().message());

  auto routed = route_photo_path(request.path.empty() ? "/" : request.path);
  if (auto* failed = std::get_if<RouteError>(&routed)) return error_response(failed->status, failed->text);
  const Route& route = std::get<Route>(routed);
  if (route.kind == RouteKind::Tour) return serve_tour_picture(server, route, request, head);

  std::optional<ResolvedAsset> resolved;
  // Declared outside the block because the answer is built after the lock is gone; the placeholder
  // error is overwritten before the block ends normally.
  std::expected<Served, shell::SchemeResponse> served = std::unexpected(shell::SchemeResponse{});
  {
    auto held = state.cache_maintenance.read();
    if (!held) return error_response(500, held.error().message());
    auto found = server.resolve(route);
    if (!found) return error_response(404, found.error().message());
    resolved = std::move(*found);
    served = read_resolved(resolved->path, shell::find_header(request.headers, "Range"), head, kPhotoAsset);
  }
  // A failed read leaves here, so pruning follows only a file that could be served.
  if (!served) return std::move(served.error());
  // Pruning takes the cache lock for writing: only after the read lock is gone.
  if (resolved->keep_key && server.prune_after_generation) server.prune_after_generation(*resolved->keep_key);

  return success_response(*served, mime_type_for(std::filesystem::path(resolved->path).filename().string()),
                          server.page_origin);
}

// Takes neither the work permit nor the cache lock; a file that cannot be opened or read simply
// yields nothing.
std::optional<shell::SchemeResponse> serve_known_file(const std::string& page_origin,
                                                      const shell::SchemeRequest& request, const std::string& path,
                                                      std::uint64_t most_bytes, shell::SmallFileCache& files) {
  const bool head = request.method == "HEAD";
  // Ranges and the 405 for other methods are left to serve_asset_request.
  if ((request.method != "GET" && !head) || shell::find_header(request.headers, "Range")) return std::nullopt;
  // A link planted in the cache is never followed (nor by `files`); the catalog's answer refuses it too.
  std::uint64_t size = 0;
  std::shared_ptr<const std::string> bytes;
  if (head) {
    OpenFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    size = static_cast<std::uint64_t>(st.st_size);
    // The same limit as for GET, so both methods fall through for an oversized file.
    if (size > most_bytes) return std::nullopt;
  } else {
    auto read = files.read(path, most_bytes);
    if (!read) return std::nullopt;
    bytes = std::move(*read);
    size = bytes->size();  // what was read, even if the file shrank meanwhile
  }
  Served served{200, 0, size ? size - 1 : 0, size, {}, size};
  const auto slash = path.rfind('/');
  auto response =
      success_response(served, mime_type_for(slash == std::string::npos ? path : path.substr(slash + 1)), page_origin);
  // Hands over the shared bytes without copying them into the response; for HEAD the pointer is
  // null.
  response.shared_body = std::move(bytes);
  return response;
}

}  // namespace lumivora::photo_scheme
