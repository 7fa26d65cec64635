#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivora::shell {

class App;

// Ordered name/value pairs as they came or as they go out.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive lookup of the first header of that name.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);

// A request to one of the custom URL schemes.
struct SchemeRequest {
  std::string method;
  std::string uri;    // full URL: "http://lumivora-photo.localhost:PORT/path?query"
  std::string path;   // "/path", not decoded
  std::string query;  // without "?"
  HeaderList headers;
};

// A body too large to hold, read piece by piece as the connection takes it.
// `read(offset, most, done)` hands `done` the next bytes from `offset` (at
// most `most`, never empty) or nothing when the read failed, which ends the
// connection; it may answer later, from any thread, and must not block the
// caller on slow work. The server asks for what the socket takes now, so a
// client that stops reading holds one small piece.
struct BodyStream {
  using Done = std::function<void(std::optional<std::string>)>;
  std::uint64_t length = 0;
  std::function<void(std::uint64_t offset, std::size_t most, Done done)> read;
};

// One complete answer: status, ordered headers, body bytes (or, when
// `streamed` is set, a body read while it is written).
struct SchemeResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::shared_ptr<const BodyStream> streamed = nullptr;
  // When set, the body is these bytes, held for other answers too (`body` unused).
  std::shared_ptr<const std::string> shared_body = nullptr;
};

// Takes exactly one answer; calling it again does nothing.
using SchemeResponder = std::function<void(SchemeResponse)>;

// Called on a server worker, never on the UI thread. Synchronous handlers
// answer before they return; asynchronous ones may answer later from a task.
using SchemeHandler = std::function<void(App&, SchemeRequest, SchemeResponder)>;

// Called on the connection's own thread before any hand-off: answers at once
// what needs no blocking work (a small file already known), or nothing, and
// the request goes to the scheme's handler.
using SchemeAtOnce = std::function<std::optional<SchemeResponse>(App&, const SchemeRequest&)>;

}  // namespace lumivora::shell
