#pragma once
#include <atomic>
#include <string>
#include <string_view>

#include "shell/http_server.h"

namespace lumivora::shell {

class App;

// The checks and routes of the loopback server: the Host must be one of ours
// (else 421), the launch token must come as X-Lumivora-Token, ?t= or the page's
// cookie (else 403), and requests with side effects must carry our Origin (else
// 403). Then: the page and its files, POST /ipc/<command>, POST /shell/<op>,
// GET /events, and the registered URL schemes on their own hosts.
class FrontDoor {
 public:
  explicit FrontDoor(App& app) : app_(app) {}
  HttpResponse route(HttpRequest& request);
  void stop() { stopping_ = true; }

 private:
  HttpResponse serve_page(HttpRequest& request, bool token_from_query);
  HttpResponse serve_command(HttpRequest& request, std::string_view name);
  HttpResponse serve_shell_operation(HttpRequest& request, std::string_view name);
  HttpResponse serve_events();
  HttpResponse serve_scheme(HttpRequest& request, std::string_view scheme, std::string_view origin);

  App& app_;
  std::atomic<bool> stopping_{false};
};

// Query parameter value of `key`, percent-decoded.
std::string query_value(std::string_view query, std::string_view key);

}  // namespace lumivora::shell
