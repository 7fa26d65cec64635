/*
 * Turns the head of a request into a Route or a refusal, and a Route into an answer. The HTTP
 * server calls admit before the body is read, then answered_at_once, and handle only if that gave
 * no answer. Each of the three runs classify anew on the same head, since no Route is kept between
 * them, so the headers must stay in the request until the last of them has classified it. Commands
 * and schemes get a responder and may answer later, while the other routes build their response
 * and send it directly. State shared between requests, such as the token, the schemes and the
 * event hub, lives in App.
 */
#include "shell/front_door.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

#include "app_context/asset_serving.h"
#include "json/check.h"
#include "json/json.h"
#include "platform/text_encoding.h"
#include "shell/app.h"
#include "shell/command_socket.h"
#include "shell/shell_operations.h"
#include "shell/token.h"

namespace lumivora::shell {
namespace {

using Kind = FrontDoor::Route::Kind;

HttpResponse text_response(int status, std::string text) {
  return {
      status, {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}}, valid_utf8(text), {}, {}};
}

// Names the kind of a refused command's failure, for the page to decide by.
constexpr const char* kFailureKindHeader = "Lumivora-Failure-Kind";

HttpResponse json_response(int status, std::string json) {
  return {status, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, std::move(json), {}, {}};
}

// The body is a quoted JSON string, not bare text, so a page that parses command answers as JSON
// can parse refusals the same way.
HttpResponse json_message(int status, std::string_view message) {
  return json_response(status, json_quote(valid_utf8(message)));
}

// Names the harmless methods rather than the harmful ones, so an unknown method counts as having
// side effects and must pass the Origin check.
bool has_side_effects(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

bool reads_only(std::string_view method) { return method == "GET" || method == "HEAD"; }

// Accepts only the exact value "websocket" in either case; a list of protocols does not match.
// Setting bit 0x20 folds upper case to lower, as 'W' 0x57 becomes 'w' 0x77. The size test must
// come first, because std::equal reads as many characters of the literal as the header has.
bool asks_for_socket(const HttpRequest& head) {
  const std::string_view upgrade = find_header(head.headers, "Upgrade").value_or("");
  return upgrade.size() == 9 &&
         std::equal(upgrade.begin(), upgrade.end(), "websocket", [](char a, char b) { return (a | 0x20) == b; });
}

// Splits at the first '?' only: "/a?b?c" gives the path "/a" and the query "b?c". Without a '?', q
// is npos and the first substr takes the whole target. Neither part is decoded here.
void split_target(std::string_view target, std::string& path, std::string& query) {
  const auto q = target.find('?');
  path = std::string(target.substr(0, q));
  query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

// An embedded file of the front end other than a document: scripts, styles,
// fonts and pictures, the same for everyone, so they need no token.
const app_context::AssetTableEntry* static_file(const app_context::EmbeddedAssetTable& table, std::string_view path) {
  // The lookup uses the decoded path, so "/a%2Ejs" finds the same entry as "/a.js". An HTML entry
  // yields null, which makes classify go on to the token check and serve it as a page.
  std::string decoded = app_context::percent_decode(path);
  if (!decoded.starts_with('/')) return nullptr;
  const auto* entry = app_context::lookup_asset(table, decoded);
  if (!entry || entry->content_type.starts_with("text/html")) return nullptr;
  return entry;
}

// Our hosts carry our port in the policy's host sources.
std::string policy_for_port(std::string policy, unsigned short port) {
  for (std::string_view host : {"http://lumivora-photo.localhost", "http://lumivora-video.localhost"}) {
    std::size_t pos = 0;
    const std::string with_port = std::string(host) + ":" + std::to_string(port);
    while ((pos = policy.find(host, pos)) != std::string::npos) {
      const std::size_t end = pos + host.size();
      if (end == policy.size() || policy[end] == ' ' || policy[end] == ';') {
        policy.replace(pos, host.size(), with_port);
        // The inserted text contains the host itself, so the search goes on behind it.
        pos += with_port.size();
      } else {
        pos = end;
      }
    }
  }
  return policy;
}

// Json and Bytes become 200 and an Error becomes 400. Json and Error data are made valid UTF-8,
// but Bytes go out untouched, since replacing sequences would corrupt binary data.
HttpResponse from_reply(CommandReply reply) {
  switch (reply.kind) {
    case CommandReply::Kind::Json:
      return json_response(200, valid_utf8(std::move(reply.data)));
    case CommandReply::Kind::Bytes:
      return {200,
              {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"}},
              std::move(reply.data),
              {},
              {}};
    case CommandReply::Kind::Error:
      break;
  }
  HttpResponse refused = json_response(400, valid_utf8(std::move(reply.data)));
  // The header is left out when the failure has no kind name, so its absence means an unclassified
  // failure.
  if (const auto kind = models::failure_kind_name(reply.failure_kind); !kind.empty())
    refused.headers.emplace_back(kFailureKindHeader, std::string(kind));
  return refused;
}

// A command's arguments must be one JSON object; anything else is refused
// before any command runs, whatever the command reads.
std::optional<std::string> malformed_arguments(std::string_view body) {
  auto kind = json::check_json(body);
  if (!kind) return "The command's arguments are not valid JSON: " + kind.error().message();
  if (*kind != json::Kind::Object) return std::string("The command's arguments must be a JSON object");
  return std::nullopt;
}

// A scheme's answer as sent: the page's own origin is allowed to read it.
HttpResponse scheme_answer(SchemeResponse r, const std::string& origin) {
  HttpResponse out{r.status, std::move(r.headers), std::move(r.body), {}, {}};
  out.streamed = std::move(r.streamed);
  out.shared_body = std::move(r.shared_body);
  // A header the scheme set itself wins. Vary goes with the added one because the answer then
  // depends on the request's Origin, and a cache must not reuse it for another.
  if (!origin.empty() && !find_header(out.headers, "Access-Control-Allow-Origin")) {
    out.headers.emplace_back("Access-Control-Allow-Origin", origin);
    out.headers.emplace_back("Vary", "Origin");
  }
  return out;
}

// The one answer of a scheme request; a handler that drops its responder
// unanswered gets a 500.
struct SchemeSlot {
  HttpResponder respond;
  std::string origin;
  std::atomic<bool> done{false};
  void send(SchemeResponse r) {
    // The exchange lets exactly one caller through, even when two threads answer at the same
    // moment; later answers are dropped.
    if (done.exchange(true)) return;
    respond(scheme_answer(std::move(r), origin));
  }
  // Runs when the last copy of the handler's callback is gone, so a request cannot be left waiting
  // by a forgotten responder.
  ~SchemeSlot() {
    if (!done) send({500, {{"Content-Type", "text/plain; charset=utf-8"}}, "The request ended without an answer"});
  }
};

}  // namespace

// The first match wins, and keys are compared undecoded: for key "t", "t=a%20b&t=c" gives "a b". A
// missing key, a key without '=' and an empty value all give an empty string, so callers cannot
// tell them apart.
std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = part.find('=');
    if (part.substr(0, eq) == key)
      return eq == std::string_view::npos ? std::string() : app_context::percent_decode(part.substr(eq + 1));
  }
  return {};
}

std::string valid_utf8(std::string_view text) {
  return platform::utf8_lossy({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::string valid_utf8(std::string&& text) {
  if (platform::is_valid_utf8(text)) return std::move(text);
  // The cast picks the other overload, which builds a repaired copy.
  return valid_utf8(std::string_view(text));
}

// The callbacks hold a bare this, so the FrontDoor must outlive the server that holds the service.
HttpService FrontDoor::service() {
  return {[this](const HttpRequest& head) { return admit(head); },
          [this](HttpRequest request, HttpResponder respond) { handle(std::move(request), std::move(respond)); },
          [this](HttpRequest& request) { return answered_at_once(request); }};
}

// The order of the checks matters: the Host decides between page and scheme, then pre-flights and
// static files leave before the token check, and only then do method and path choose the route. It
// reads nothing but the head and changes no state, so it can be repeated for the same request.
std::expected<FrontDoor::Route, HttpResponse> FrontDoor::classify(const HttpRequest& head) const {
  // The Host must carry our port: with port 4000, "name.localhost:4000" passes this test and
  // "name.localhost" gets a 421.
  const std::string suffix = ":" + std::to_string(app_.port_);
  const std::string_view host = find_header(head.headers, "Host").value_or("");
  if (!host.ends_with(suffix)) return std::unexpected(text_response(421, "Misdirected request"));
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  Route route{Kind::Page, {}, {}, {}, {}};
  if (name != kAppHost) {
    for (const auto& s : app_.schemes_)
      if (name == s.scheme + ".localhost") route.scheme = s.scheme;
    if (route.scheme.empty()) return std::unexpected(text_response(421, "Misdirected request"));
    route.kind = Kind::Scheme;
  }
  split_target(head.target, route.path, route.query);
  const std::string app_origin = "http://" + std::string(kAppHost) + suffix;
  const std::string_view origin = find_header(head.headers, "Origin").value_or("");
  if (origin == app_origin) route.our_origin = app_origin;

  // Pre-flights carry no credentials and change nothing.
  if (head.method == "OPTIONS" && route.kind == Kind::Scheme) {
    // The scheme name stays in the route, but no handler runs for a pre-flight; serve answers it
    // alone.
    route.kind = Kind::Preflight;
    return route;
  }
  if (route.kind == Kind::Page && reads_only(head.method) && static_file(*app_.context_.assets, route.path)) {
    route.kind = Kind::Static;
    return route;
  }

  // Kept in a named local because presented may become a view of it. The query is used only when
  // the header is missing or empty.
  const std::string query_token = query_value(route.query, "t");
  std::string_view presented = find_header(head.headers, "X-Lumivora-Token").value_or("");
  if (presented.empty()) presented = query_token;
  if (!constant_time_equal(presented, app_.token_)) return std::unexpected(text_response(403, "Forbidden"));
  // A socket's calls have side effects: it must come from our page as well.
  const bool socket = asks_for_socket(head);
  // A missing Origin reads as empty and is refused. A missing Sec-Fetch-Site is accepted, as not
  // every client sends it, but when present it must say "same-origin".
  if (has_side_effects(head.method) || socket) {
    const auto site = find_header(head.headers, "Sec-Fetch-Site");
    if (origin != app_origin || (site && *site != "same-origin"))
      return std::unexpected(text_response(403, "Forbidden"));
  }
  // Schemes leave before the path rules below, so a scheme's own "/ipc/" or "/events" path reaches
  // its handler.
  if (route.kind == Kind::Scheme) return route;

  // Sets the kind in the captured route and returns a copy of it, or gives a 405 when the method
  // is not the one this path takes.
  const auto only = [&](std::string_view method, Kind kind) -> std::expected<Route, HttpResponse> {
    if (head.method != method) return std::unexpected(text_response(405, "Method not allowed"));
    route.kind = kind;
    return route;
  };
  if (route.path.starts_with("/ipc/")) return socket ? only("GET", Kind::CommandSocket) : only("POST", Kind::Command);
  if (route.path.starts_with("/shell/")) return only("POST", Kind::ShellOperation);
  if (route.path == "/events") return only("GET", Kind::Events);
  if (!reads_only(head.method)) return std::unexpected(text_response(405, "Method not allowed"));
  return route;
}

Admission FrontDoor::admit(const HttpRequest& head) const {
  auto route = classify(head);
  if (!route) return {std::move(route.error()), 0};
  switch (route->kind) {
    case Kind::Command: {
      const std::string_view type = find_header(head.headers, "Content-Type").value_or("");
      // Raw bytes get the fixed raw bound even when the command names a bound of its own; that one
      // applies to JSON arguments only.
      if (type.starts_with("application/octet-stream")) return {std::nullopt, kMaxRawBody};
      return admit_arguments(head, app_context::percent_decode(std::string_view(route->path).substr(5)));
    }
    case Kind::ShellOperation:
      return {std::nullopt, kMaxShellBody};
    default:
      // A bound of 0 makes the server answer 413 to a body sent on the remaining routes, scheme
      // requests included.
      return {std::nullopt, 0};
  }
}

// A command of its own bound refuses a longer body in its own words, as a
// failure of the command; a body without a declared length is held to the
// bound as it comes.
Admission FrontDoor::admit_arguments(const HttpRequest& head, std::string_view command) const {
  for (const auto& own : app_.command_body_limits_) {
    if (own.command != command) continue;
    const std::string_view declared = find_header(head.headers, "Content-Length").value_or("");
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
    // A number too big for 64 bits is certainly over the bound, so it is refused like one. A
    // missing length fails to parse with another error and falls through to the return below. With
    // a bound of 1000, a declared 1001 gets the command's own message and 1000 is admitted.
    if (error == std::errc::result_out_of_range || (error == std::errc() && length > own.bytes))
      return {json_message(400, own.too_large), 0};
    return {std::nullopt, own.bytes};
  }
  return {std::nullopt, kMaxJsonBody};
}

void FrontDoor::handle(HttpRequest request, HttpResponder respond) {
  // Everything else a route does may block (the catalog, files, a dialog's
  // answer): it runs on the blocking lane, never on the worker that read the request.
  auto owned = std::make_shared<HttpRequest>(std::move(request));
  // The request is shared so that the task keeps it alive and can still pass it on as mutable,
  // which serve needs in order to move the body and headers out.
  app_.runtime().spawn_blocking([this, owned, respond = std::move(respond)] {
    auto route = classify(*owned);
    if (!route) return respond(std::move(route.error()));
    serve(*route, *owned, respond);
  });
}

// Command and Scheme hand respond on and may return before the answer exists; the other kinds have
// answered when this returns.
void FrontDoor::serve(const Route& route, HttpRequest& request, const HttpResponder& respond) {
  switch (route.kind) {
    case Kind::Static:
      return respond(serve_static(route));
    case Kind::Page:
      return respond(serve_page(route));
    case Kind::Command:
      // Drops "/ipc/", five characters. The name is still encoded here, and serve_command decodes
      // it, so it must not be decoded twice.
      return serve_command(request, std::string_view(route.path).substr(5), respond);
    case Kind::CommandSocket:
      return respond(command_socket(app_, app_.command_handler_,
                                    app_context::percent_decode(std::string_view(route.path).substr(5))));
    case Kind::ShellOperation:
      return respond(serve_shell_operation(route, request));
    case Kind::Events:
      return respond(serve_events());
    case Kind::Scheme:
      return serve_scheme(route, request, respond);
    case Kind::Preflight: {
      HttpResponse r = text_response(204, "");
      // For a foreign origin the 204 goes out without these headers, and the browser then
      // withholds the real request.
      if (!route.our_origin.empty()) {
        r.headers.emplace_back("Access-Control-Allow-Origin", route.our_origin);
        r.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD");
        r.headers.emplace_back("Access-Control-Allow-Headers", "x-lumivora-token, range");
        r.headers.emplace_back("Access-Control-Max-Age", "600");
        r.headers.emplace_back("Vary", "Origin");
      }
      return respond(std::move(r));
    }
  }
}

HttpResponse FrontDoor::serve_static(const Route& route) const {
  const auto* entry = static_file(*app_.context_.assets, route.path);
  auto body = entry ? app_context::fetch_asset(*entry) : std::nullopt;
  if (!body) return text_response(404, "Not found");
  return {200,
          {{"Content-Type", std::string(entry->content_type)}, {"X-Content-Type-Options", "nosniff"}},
          std::move(*body),
          {},
          {}};
}

HttpResponse FrontDoor::serve_page(const Route& route) const {
  std::string scripts;
  // Scripts are joined in the order of head_scripts_, and a name with no embedded script is
  // skipped.
  for (const auto& name : app_.head_scripts_)
    if (const auto* s = app_context::find_injected_script(*app_.context_.assets, name))
      scripts += "<script>" + std::string(s->source) + "</script>";
  const std::string policy = policy_for_port(app_.context_.production_policy, app_.port_);
  auto asset = app_context::serve_embedded_asset(*app_.context_.assets, route.path, policy, scripts);
  if (!asset) return text_response(404, "Not found");
  HttpResponse r{200,
                 {{"Content-Type", asset->content_type}, {"X-Content-Type-Options", "nosniff"}},
                 std::move(asset->body),
                 {},
                 {}};
  // An answer with a policy is built for this run, with our port in it, so it must not be stored
  // for a later one.
  if (asset->policy) {
    r.headers.emplace_back("Content-Security-Policy", *asset->policy);
    r.headers.emplace_back("Cache-Control", "no-store");
  }
  return r;
}

void FrontDoor::serve_command(HttpRequest& request, std::string_view encoded_name, const HttpResponder& respond) {
  const std::string_view type = find_header(request.headers, "Content-Type").value_or("");
  CommandPayload payload{type.starts_with("application/octet-stream"), std::move(request.body)};
  if (!payload.is_bytes) {
    // Byte payloads skip this check and leave checked_object unset.
    if (auto refused = malformed_arguments(payload.data)) return respond(json_message(400, *refused));
    payload.checked_object = true;
  }
  // From here the request has lost its headers, and type, which views them, must not be used any
  // more.
  CommandRequest command{app_context::percent_decode(encoded_name), std::move(payload), std::move(request.headers),
                         "main",
                         ReplyChannel([respond](CommandReply reply) { respond(from_reply(std::move(reply))); })};
  // Copied before the handler gets the command, so the message below does not depend on what the
  // handler leaves in it.
  const std::string name = command.name;
  const bool taken = app_.command_handler_ && app_.command_handler_(app_, command);
  if (!taken) command.reply.fail(Failure("Command " + name + " not found"));
}

HttpResponse FrontDoor::serve_shell_operation(const Route& route, HttpRequest& request) {
  const std::string name = app_context::percent_decode(std::string_view(route.path).substr(7));
  std::string_view body = request.body;
  // Skips the four whitespace characters JSON allows, so a body of blanks alone counts as no value
  // and passes to the operation as empty, without a JSON check.
  while (!body.empty() && (body.front() == ' ' || body.front() == '\n' || body.front() == '\r' || body.front() == '\t'))
    body.remove_prefix(1);
  if (!body.empty())
    if (auto checked = json::check_json(body); !checked)
      return json_message(400, "The operation's value is not valid JSON: " + checked.error().message());
  auto answer = run_shell_operation(app_, name, route.query, body);
  if (!answer) return json_message(400, answer.error().message());
  return json_response(200, valid_utf8(std::move(*answer)));
}

HttpResponse FrontDoor::serve_events() {
  auto subscriber = app_.events_.subscribe();
  HttpResponse r{200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}}, {}, subscriber, {}};
  // The server runs this when the stream ends, and also when it refuses the stream for lack of a
  // place; without it the subscriber would stay registered.
  r.on_stream_end = [this, subscriber] { app_.events_.unsubscribe(subscriber); };
  return r;
}

// A hand-off to the blocking lane and back costs more than reading a small
// file: a scheme that can answer from what it knows does so here.
std::optional<HttpResponse> FrontDoor::answered_at_once(HttpRequest& request) {
  // Called on the connection's own thread, so at_once must not block. A refused request also gives
  // nullopt here: handle then classifies it again and sends the refusal.
  auto route = classify(request);
  if (!route || route->kind != Kind::Scheme) return std::nullopt;
  const SchemeRegistration& registration = scheme_named(route->scheme);
  if (!registration.at_once) return std::nullopt;
  SchemeRequest sr = scheme_request(*route, request);
  auto answer = registration.at_once(app_, sr);
  if (!answer) {
    // scheme_request moved the headers out. They go back because handle classifies the request
    // again, and without a Host it would answer 421.
    request.headers = std::move(sr.headers);
    return std::nullopt;
  }
  return scheme_answer(std::move(*answer), route->our_origin);
}

// Classified as a scheme, the request names a registered one.
const SchemeRegistration& FrontDoor::scheme_named(const std::string& scheme) const {
  const SchemeRegistration* registration = nullptr;
  for (const auto& s : app_.schemes_)
    if (s.scheme == scheme) registration = &s;
  return *registration;
}

// Takes the headers out of the request but only copies the rest. The uri is built from the raw
// target, so it keeps the query and the original percent-encoding.
SchemeRequest FrontDoor::scheme_request(const Route& route, HttpRequest& request) const {
  SchemeRequest sr;
  sr.method = request.method;
  sr.path = route.path;
  sr.query = route.query;
  sr.uri = "http://" + route.scheme + ".localhost:" + std::to_string(app_.port_) + request.target;
  sr.headers = std::move(request.headers);
  return sr;
}

void FrontDoor::serve_scheme(const Route& route, HttpRequest& request, const HttpResponder& respond) {
  const SchemeRegistration& registration = scheme_named(route.scheme);
  // The callback shares ownership of the slot, so the handler may keep it and answer after this
  // returns.
  auto slot = std::make_shared<SchemeSlot>();
  slot->respond = respond;
  slot->origin = route.our_origin;
  registration.handler(app_, scheme_request(route, request),
                       [slot](SchemeResponse response) { slot->send(std::move(response)); });
}

}  // namespace lumivora::shell
