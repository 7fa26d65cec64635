#include "shell/front_door.h"

#include <strings.h>

#include <chrono>
#include <future>

#include "app_context/asset_serving.h"
#include "shell/app.h"
#include "shell/shell_operations.h"
#include "shell/token.h"

namespace lumivora::shell {
namespace {

constexpr std::string_view kCookieName = "lumivora_token";

HttpResponse text_response(int status, std::string text) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}}, std::move(text), {}, {}};
}

HttpResponse json_response(int status, std::string json) {
  return {status, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, std::move(json), {}, {}};
}

bool has_side_effects(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// The one answer of a scheme request; a handler that drops its responder
// unanswered gets a 500 so the connection never waits forever.
struct SchemeSlot {
  std::promise<SchemeResponse> promise;
  std::atomic<bool> done{false};
  void send(SchemeResponse r) {
    if (!done.exchange(true)) promise.set_value(std::move(r));
  }
  ~SchemeSlot() {
    if (!done) promise.set_value({500, {{"Content-Type", "text/plain; charset=utf-8"}}, "The request ended without an answer"});
  }
};

std::string_view cookie_value(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (k.size() != 6 || strncasecmp(k.c_str(), "cookie", 6) != 0) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      while (part.starts_with(' ')) part.remove_prefix(1);
      if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=')
        return part.substr(name.size() + 1);
    }
  }
  return {};
}

void split_target(std::string_view target, std::string& path, std::string& query) {
  const auto q = target.find('?');
  path = std::string(target.substr(0, q));
  query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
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
        pos += with_port.size();
      } else {
        pos = end;
      }
    }
  }
  return policy;
}

}  // namespace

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

HttpResponse FrontDoor::route(HttpRequest& request) {
  const std::string suffix = ":" + std::to_string(app_.port_);
  const std::string_view host = find_header(request.headers, "Host").value_or("");
  if (!host.ends_with(suffix)) return text_response(421, "Misdirected request");
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  std::string scheme;
  if (name != kAppHost) {
    for (const auto& s : app_.schemes_)
      if (name == s.scheme + ".localhost") scheme = s.scheme;
    if (scheme.empty()) return text_response(421, "Misdirected request");
  }

  const std::string app_origin = "http://" + std::string(kAppHost) + suffix;
  const std::string_view origin = find_header(request.headers, "Origin").value_or("");
  // Pre-flights carry no credentials and change nothing.
  if (request.method == "OPTIONS" && !scheme.empty()) {
    HttpResponse r = text_response(204, "");
    if (origin == app_origin) {
      r.headers.emplace_back("Access-Control-Allow-Origin", app_origin);
      r.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD");
      r.headers.emplace_back("Access-Control-Allow-Headers", "x-lumivora-token, range");
      r.headers.emplace_back("Access-Control-Max-Age", "600");
      r.headers.emplace_back("Vary", "Origin");
    }
    return r;
  }

  std::string path, query;
  split_target(request.target, path, query);
  const std::string query_token = query_value(query, "t");
  std::string_view presented = find_header(request.headers, "X-Lumivora-Token").value_or("");
  if (presented.empty()) presented = query_token;
  if (presented.empty() && scheme.empty()) presented = cookie_value(request.headers, kCookieName);
  if (!constant_time_equal(presented, app_.token_)) return text_response(403, "Forbidden");

  if (has_side_effects(request.method)) {
    const auto site = find_header(request.headers, "Sec-Fetch-Site");
    if (origin != app_origin || (site && *site != "same-origin")) return text_response(403, "Forbidden");
  }

  if (!scheme.empty()) return serve_scheme(request, scheme, origin == app_origin ? origin : "");
  if (path.starts_with("/ipc/")) {
    if (request.method != "POST") return text_response(405, "Method not allowed");
    return serve_command(request, std::string_view(path).substr(5));
  }
  if (path.starts_with("/shell/")) {
    if (request.method != "POST") return text_response(405, "Method not allowed");
    return serve_shell_operation(request, std::string_view(path).substr(7));
  }
  if (path == "/events") {
    if (request.method != "GET") return text_response(405, "Method not allowed");
    return serve_events();
  }
  if (request.method != "GET" && request.method != "HEAD") return text_response(405, "Method not allowed");
  return serve_page(request, !query_token.empty());
}

HttpResponse FrontDoor::serve_page(HttpRequest& request, bool token_from_query) {
  std::string path, query;
  split_target(request.target, path, query);
  std::string scripts;
  for (const auto& name : app_.head_scripts_)
    if (const auto* s = app_context::find_injected_script(*app_.context_.assets, name))
      scripts += "<script>" + std::string(s->source) + "</script>";
  const std::string policy = policy_for_port(app_.context_.production_policy, app_.port_);
  auto asset = app_context::serve_embedded_asset(*app_.context_.assets, path, policy, scripts);
  if (!asset) return text_response(404, "Not found");
  HttpResponse r{200, {{"Content-Type", asset->content_type}, {"X-Content-Type-Options", "nosniff"}},
                 std::move(asset->body), {}, {}};
  if (asset->policy) {
    r.headers.emplace_back("Content-Security-Policy", *asset->policy);
    r.headers.emplace_back("Cache-Control", "no-store");
    if (token_from_query)
      r.headers.emplace_back("Set-Cookie", std::string(kCookieName) + "=" + app_.token_ + "; Path=/; SameSite=Strict");
  }
  return r;
}

HttpResponse FrontDoor::serve_command(HttpRequest& request, std::string_view encoded_name) {
  const std::string_view type = find_header(request.headers, "Content-Type").value_or("");
  CommandPayload payload{type.starts_with("application/octet-stream"), std::move(request.body)};
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  CommandRequest command{app_context::percent_decode(encoded_name), std::move(payload), request.headers, "main",
                         ReplyChannel([promise](CommandReply reply) { promise->set_value(std::move(reply)); })};
  const std::string name = command.name;
  {
    CommandRequest owned = std::move(command);
    const bool taken = app_.command_handler_ && app_.command_handler_(app_, owned);
    if (!taken) owned.reply.error_message("Command " + name + " not found");
  }
  while (future.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready)
    if (stopping_) return text_response(503, "The program is closing");
  CommandReply reply = future.get();
  switch (reply.kind) {
    case CommandReply::Kind::Json: return json_response(200, std::move(reply.data));
    case CommandReply::Kind::Bytes:
      return {200, {{"Content-Type", "application/octet-stream"}, {"Cache-Control", "no-store"}},
              std::move(reply.data), {}, {}};
    case CommandReply::Kind::Error: break;
  }
  return json_response(400, std::move(reply.data));
}

HttpResponse FrontDoor::serve_shell_operation(HttpRequest& request, std::string_view encoded_name) {
  std::string path, query;
  split_target(request.target, path, query);
  const std::string name = app_context::percent_decode(encoded_name);
  auto answer = run_shell_operation(app_, name, query, request.body);
  if (!answer) return json_response(400, json_quote(answer.error()));
  return json_response(200, std::move(*answer));
}

HttpResponse FrontDoor::serve_events() {
  auto subscriber = app_.events_.subscribe();
  HttpResponse r{200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}}, {}, subscriber, {}};
  r.on_stream_end = [this, subscriber] { app_.events_.unsubscribe(subscriber); };
  return r;
}

HttpResponse FrontDoor::serve_scheme(HttpRequest& request, std::string_view scheme, std::string_view origin) {
  const SchemeRegistration* registration = nullptr;
  for (const auto& s : app_.schemes_)
    if (s.scheme == scheme) registration = &s;
  SchemeRequest sr;
  sr.method = request.method;
  split_target(request.target, sr.path, sr.query);
  sr.uri = "http://" + std::string(scheme) + ".localhost:" + std::to_string(app_.port_) + request.target;
  sr.headers = request.headers;
  auto slot = std::make_shared<SchemeSlot>();
  auto future = slot->promise.get_future();
  registration->handler(app_, std::move(sr), [slot](SchemeResponse response) { slot->send(std::move(response)); });
  slot.reset();
  while (future.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready)
    if (stopping_) return text_response(503, "The program is closing");
  SchemeResponse response = future.get();
  HttpResponse r{response.status, std::move(response.headers), std::move(response.body), {}, {}};
  if (!origin.empty() && !find_header(r.headers, "Access-Control-Allow-Origin")) {
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    r.headers.emplace_back("Vary", "Origin");
  }
  return r;
}

}  // namespace lumivora::shell
