#include "updater_plugin/plugin_commands.h"

#include <mutex>

#include "app_state/guarded.h"
#include "json/time_text.h"
#include "updater_plugin/release_check.h"

namespace lumivora::updater_plugin {
namespace {

using Failure = std::unexpected<std::string>;

// Found releases by resource id, as "check" answers them.
struct Resources {
  std::uint32_t next = 1;
  std::map<std::uint32_t, Update> updates;
};
app_state::Guarded<Resources>& resources() {
  static app_state::Guarded<Resources> table;
  return table;
}

bool valid_header_name(const std::string& name) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && kSymbols.find(c) == std::string_view::npos) return false;
  return true;
}

bool valid_header_value(const std::string& value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

std::expected<std::string, std::string> check(const UpdaterPluginState& state, const std::string& app_name,
                                              const models::SemVer& current, const json::Value& args) {
  auto builder = make_update_request_builder(state, app_name, current);
  if (const auto* headers = args.find("headers"); headers && !headers->is_null()) {
    if (!headers->is_array()) return Failure("invalid args `headers` for command `check`: expected a list");
    for (const auto& pair : headers->as_array()) {
      if (!pair.is_array() || pair.as_array().size() != 2 || !pair.as_array()[0].is_string() ||
          !pair.as_array()[1].is_string())
        return Failure("invalid args `headers` for command `check`: expected a list of two texts");
      std::string name = pair.as_array()[0].as_string();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!valid_header_name(name)) return Failure("invalid HTTP header name");
      if (!valid_header_value(pair.as_array()[1].as_string())) return Failure("failed to parse header value");
      builder.headers[name] = pair.as_array()[1].as_string();
    }
  }
  if (const auto* timeout = args.find("timeout"); timeout && timeout->is_number())
    builder.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(timeout->as_double()));
  std::optional<std::string> proxy;
  if (const auto* p = args.find("proxy"); p && p->is_string()) {
    auto url = models::parse_url(p->as_string());
    if (!url) return Failure(url.error());
    proxy = url->text;
  }
  if (const auto* target = args.find("target"); target && target->is_string()) builder.target = target->as_string();
  if (const auto* down = args.find("allowDowngrades"); down && down->is_bool() && down->as_bool())
    builder.comparator = [](const models::SemVer& c, const models::RemoteRelease& r) { return !(r.version == c); };
  if (proxy) {
    auto previous = builder.client_hook;
    builder.client_hook = [previous, proxy](GetSettings& s) {
      if (previous) previous(s);
      s.proxy = proxy;
    };
  }
  auto updater = build_configured_updater(std::move(builder));
  if (!updater) return Failure(updater_error_message(updater.error()));
  auto found = fetch_release_manifest(*updater);
  if (!found) return Failure(updater_error_message(found.error()));
  if (!*found) return std::string("null");
  json::Value answer = json::Value::object();
  const Update& update = **found;
  auto rid = resources().with([&](Resources& r) {
    const std::uint32_t id = r.next++;
    r.updates.emplace(id, update);
    return id;
  });
  if (!rid) return Failure(rid.error());
  answer["rid"] = *rid;
  answer["currentVersion"] = update.current_version;
  answer["version"] = update.version;
  answer["date"] = update.date_ms ? json::Value(json::rfc3339_from_unix_ms(*update.date_ms)) : json::Value();
  answer["body"] = update.body ? json::Value(*update.body) : json::Value();
  answer["rawJson"] = update.raw_json;
  return json::write_json(answer);
}

}  // namespace

std::expected<std::string, std::string> handle_plugin_command(const UpdaterPluginState& state,
                                                              const std::string& app_name,
                                                              const models::SemVer& current_version,
                                                              const std::string& command, const json::Value& args) {
  if (command == "check") return check(state, app_name, current_version, args);
  if (command == "download" || command == "install" || command == "download_and_install")
    return Failure(updater_error_message(UpdatePluginError(ErrorKind::downloads_disabled)));
  return Failure("Command " + command + " not found");
}

}  // namespace lumivora::updater_plugin
