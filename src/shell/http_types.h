#pragma once
#include <functional>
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
  std::string uri;  // full URL: "http://lumivora-photo.localhost:PORT/path?query"
  std::string path;   // "/path", not decoded
  std::string query;  // without "?"
  HeaderList headers;
};

// One complete answer: status, ordered headers, body bytes.
struct SchemeResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
};

// Takes exactly one answer; calling it again does nothing.
using SchemeResponder = std::function<void(SchemeResponse)>;

// Called on a server worker, never on the UI thread. Synchronous handlers
// answer before they return; asynchronous ones may answer later from a task.
using SchemeHandler = std::function<void(App&, SchemeRequest, SchemeResponder)>;

}  // namespace lumivora::shell
