/*
 * Answers a request made by name with JSON text. The name has to pass the permission check first;
 * then a static table gives its handler, which receives the query and body as raw text. Handlers
 * that touch the window go through one helper, so a missing window becomes a failure in one place.
 * Actions answer the text null, which is also what a granted name without a handler gets.
 */
#include "shell/shell_operations.h"

#include <functional>
#include <map>

#include "app_context/permissions.h"
#include "shell/app.h"
#include "shell/command_request.h"
#include "shell/front_door.h"
#include "models/failure.h"

namespace lumivora::shell {

using models::fail;
namespace {

using Operation = std::function<Outcome<std::string>(App&, std::string_view query, std::string_view body)>;

std::string json_bool(bool b) { return b ? "true" : "false"; }

// The result is a view into the caller's buffer, so it lives only as long as that text. Blank
// input gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Runs `f` before returning and doesn't keep it, which is why a handler may pass a lambda that
// captures its locals by reference.
Outcome<std::string> with_window(App& app, const std::function<std::string(MainWindow&)>& f) {
  MainWindow* w = app.window();
  if (!w) return fail("The window is not available");
  return f(*w);
}

// The operations this shell carries out; every other granted one answers null.
const std::map<std::string, Operation, std::less<>>& operations() {
  // Built on the first call and only read afterwards. The transparent std::less<> lets find() take
  // a string_view without building a string.
  static const std::map<std::string, Operation, std::less<>> table = {
      {"window.is_fullscreen",
       [](App& a, auto, auto) { return with_window(a, [](MainWindow& w) { return json_bool(w.is_fullscreen()); }); }},
      {"window.is_maximized",
       [](App& a, auto, auto) { return with_window(a, [](MainWindow& w) { return json_bool(w.is_maximized()); }); }},
      {"window.is_visible",
       [](App& a, auto, auto) { return with_window(a, [](MainWindow& w) { return json_bool(w.is_visible()); }); }},
      {"window.is_focused",
       [](App& a, auto, auto) { return with_window(a, [](MainWindow& w) { return json_bool(w.is_focused()); }); }},
      {"window.theme",
       [](App& a, auto, auto) {
         return with_window(a, [](MainWindow& w) {
           auto t = w.theme();
           return t ? json_quote(*t) : std::string("null");
         });
       }},
      {"window.title", [](App& a, auto, auto) -> Outcome<std::string> { return json_quote(a.context().window.title); }},
      {"window.set_theme",
       [](App& a, auto, std::string_view body) -> Outcome<std::string> {
         // The body is compared as JSON text, quotes included: ` "dark" ` is trimmed and matches,
         // while a bare dark is refused. An empty body or null leaves `theme` without a value, and
         // that is passed on to the window.
         const auto t = trim(body);
         std::optional<std::string> theme;
         if (t == "\"light\"") theme = "light";
         else if (t == "\"dark\"") theme = "dark";
         else if (!t.empty() && t != "null") return fail("The theme must be \"light\", \"dark\" or null");
         return with_window(a, [&](MainWindow& w) {
           w.set_theme(theme);
           return std::string("null");
         });
       }},
      {"window.start_dragging",
       [](App& a, auto, auto) {
         return with_window(a, [](MainWindow& w) {
           w.start_dragging();
           return std::string("null");
         });
       }},
      {"window.internal_toggle_maximize",
       [](App& a, auto, auto) {
         return with_window(a, [](MainWindow& w) {
           w.toggle_maximize();
           return std::string("null");
         });
       }},
      {"deep_link.get_current",
       [](App& a, auto, auto) -> Outcome<std::string> {
         const auto urls = a.deep_link_launch_urls();
         return urls.empty() ? std::string("null") : json_string_list(urls);
       }},
      {"app.version",
       [](App& a, auto, auto) -> Outcome<std::string> { return json_quote(a.context().package.version); }},
      {"app.identifier", [](App& a, auto, auto) -> Outcome<std::string> { return json_quote(a.context().identifier); }},
      {"event.emit",
       [](App& a, std::string_view query, std::string_view body) -> Outcome<std::string> {
         const std::string name = query_value(query, "event");
         if (name.empty()) return fail("The event needs a name");
         // The payload is trimmed but not parsed here; an empty body is emitted as null, so the
         // event still carries a JSON value.
         const auto payload = trim(body);
         a.emit(name, payload.empty() ? "null" : payload);
         return std::string("null");
       }},
  };
  return table;
}

}  // namespace

Outcome<std::string> run_shell_operation(App& app, std::string_view name, std::string_view query,
                                         std::string_view body) {
  using app_context::PermissionVerdict;
  // Checked before the table, so adding a handler isn't enough to make an operation callable: its
  // name must be granted too. The label is fixed, so every call is judged as the main window's.
  switch (app_context::check_permission(app_context::kMainWindowLabel, name)) {
    case PermissionVerdict::Unknown:
      return fail("Command " + std::string(name) + " not found");
    case PermissionVerdict::NotAllowed:
      return fail("Command " + std::string(name) + " not allowed by ACL");
    case PermissionVerdict::Granted:
      break;
  }
  const auto& table = operations();
  const auto it = table.find(name);
  // Granted but not carried out here: a success with null, not an error.
  if (it == table.end()) return std::string("null");
  return it->second(app, query, body);
}

}  // namespace lumivora::shell
