#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "shell/http_server.h"

namespace lumivora::shell {

class App;
struct SchemeRegistration;

// The checks and routes of the loopback server, all made on the head before
// any body byte is read: the Host must be one of ours (else 421); the launch
// token must come as X-Lumivora-Token or ?t= (else 403), except for the
// embedded front end's own static files, which hold no secret; requests with
// side effects must carry our Origin (else 403). Then: the page and its files,
// POST /ipc/<command> (and a command's calls over a WebSocket, GET /ipc/<command>
// upgraded, which must carry our Origin too), POST /shell/<op>, GET /events, and
// the registered URL schemes on their own hosts. Every route's work runs on the blocking lane,
// but for what a scheme answers at once from memory and a small file.
class FrontDoor {
 public:
  // JSON arguments of a command (unless it names a bound of its own), and raw
  // bytes (an export append takes up to 128 MiB and refuses more in its own words).
  static constexpr std::uint64_t kMaxJsonBody = 64ull << 20;
  static constexpr std::uint64_t kMaxRawBody = (128ull << 20) + (1u << 20);
  static constexpr std::uint64_t kMaxShellBody = 1u << 20;

  explicit FrontDoor(App& app) : app_(app) {}
  HttpService service();

  struct Route {
    enum class Kind { Static, Page, Command, CommandSocket, ShellOperation, Events, Scheme, Preflight } kind;
    std::string scheme;      // for Scheme and Preflight
    std::string our_origin;  // the request's Origin when it is the page's own, else empty
    std::string path, query;
  };

  // What the head asks for, or the answer that refuses it.
  std::expected<Route, HttpResponse> classify(const HttpRequest& head) const;

 private:
  Admission admit(const HttpRequest& head) const;
  Admission admit_arguments(const HttpRequest& head, std::string_view command) const;
  void handle(HttpRequest request, HttpResponder respond);
  std::optional<HttpResponse> answered_at_once(HttpRequest& request);
  const SchemeRegistration& scheme_named(const std::string& scheme) const;
  SchemeRequest scheme_request(const Route& route, HttpRequest& request) const;
  void serve(const Route& route, HttpRequest& request, const HttpResponder& respond);
  HttpResponse serve_static(const Route& route) const;
  HttpResponse serve_page(const Route& route) const;
  void serve_command(HttpRequest& request, std::string_view name, const HttpResponder& respond);
  HttpResponse serve_shell_operation(const Route& route, HttpRequest& request);
  HttpResponse serve_events();
  void serve_scheme(const Route& route, HttpRequest& request, const HttpResponder& respond);

  App& app_;
};

// Query parameter value of `key`, percent-decoded.
std::string query_value(std::string_view query, std::string_view key);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);
// The same, moving a text that is valid as it is (a command's reply can be
// tens of megabytes) instead of copying it.
std::string valid_utf8(std::string&& text);

}  // namespace lumivora::shell
