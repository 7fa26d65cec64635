/*
 * Carries out the plugin's commands: check looks for a release, download fetches and verifies its
 * installer, and install hands a fetched one to the install service. The commands are linked by
 * ids: check stores the update under the page's name and answers its rid, download takes that rid
 * and stores the bytes, and install needs both ids. download_and_install skips the second store
 * and installs at once. Each step returns early with an error text, so nothing is stored or
 * installed after a failure.
 */
#include "updater_plugin/plugin_commands.h"

#include <cctype>

#include "json/time_text.h"
#include "models/failure.h"
#include "platform/try.h"
#include "updater_plugin/download_events.h"
#include "updater_plugin/plugin_arguments.h"
#include "updater_plugin/plugin_download.h"

namespace lumivora::updater_plugin {

using models::fail;

namespace {

using Answer = Outcome<std::string>;

std::string lower(std::string text) {
  // tolower is undefined for negative char values, hence the cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string invalid_resource(std::uint32_t id) {
  return updater_error_message(
      UpdatePluginError(ErrorKind::shell, "The resource id " + std::to_string(id) + " is invalid."));
}

template <class T>
Outcome<std::shared_ptr<const T>> find_resource(const ResourceTable& table, std::string_view page, std::uint32_t id) {
  const auto found = table.find(page, id);
  // An unknown id and an id that holds another type end in the same error, so passing a bytes id
  // where an update is expected is refused as invalid.
  const auto* held = found ? std::get_if<std::shared_ptr<const T>>(&*found) : nullptr;
  if (!held) return fail(invalid_resource(id));
  return *held;
}

// The pairs in order, names lower-cased; a name given twice is sent twice.
Outcome<HeaderList> checked_header_list(const HeaderPairs& pairs) {
  // A list rather than a map, so repeated names survive: X-A: 1 and x-a: 2 become two x-a entries.
  // One bad pair fails the whole list.
  HeaderList list;
  for (const auto& [name, value] : pairs) {
    if (!valid_header_name(name))
      return fail(updater_error_message(UpdatePluginError(ErrorKind::header_name, kInvalidHeaderName)));
    if (!valid_header_value(value))
      return fail(updater_error_message(UpdatePluginError(ErrorKind::header_value, kInvalidHeaderValue)));
    list.emplace_back(lower(name), value);
  }
  return list;
}

json::Value check_answer(std::uint32_t rid, const Update& update) {
  json::Value answer = json::Value::object();
  answer["rid"] = rid;
  answer["currentVersion"] = update.current_version;
  answer["version"] = update.version;
  // A missing date or body is written as null, so the keys are present in every answer.
  answer["date"] = update.date_ms ? json::Value(json::rfc3339_from_unix_ms(*update.date_ms)) : json::Value();
  answer["body"] = update.body ? json::Value(*update.body) : json::Value();
  answer["rawJson"] = update.raw_json;
  return answer;
}

}  // namespace

UpdaterPlugin::UpdaterPlugin(UpdaterPluginState state, std::string app_name, models::SemVer current_version)
    : state_(std::move(state)), app_name_(std::move(app_name)), current_version_(std::move(current_version)) {}

Answer UpdaterPlugin::run(std::string_view page, std::string_view command, const json::Value& args,
                          const PluginServices& services, const ChannelOpen& channels) {
  if (command == "check") return check(page, args, services);
  // Both names share one method, which looks at the command again only after the bytes are
  // verified.
  if (command == "download" || command == "download_and_install")
    return download(page, command, args, services, channels);
  if (command == "install") return install(page, args, services);
  return fail("Command " + std::string(command) + " not found");
}

Answer UpdaterPlugin::check(std::string_view page, const json::Value& args, const PluginServices& services) {
  auto builder = make_update_request_builder(state_, app_name_, current_version_);
  auto headers = LUMIVORA_TRY(optional_header_pairs(args, "check"));
  for (const auto& [name, value] : headers.value_or(HeaderPairs{})) {
    // Header errors are answered here as the bare text, whereas download wraps the same text in an
    // UpdatePluginError.
    if (!valid_header_name(name)) return fail(kInvalidHeaderName);
    if (!valid_header_value(value)) return fail(kInvalidHeaderValue);
    builder.headers[lower(name)] = value;  // a later pair of the same name replaces the value
  }
  auto timeout = LUMIVORA_TRY(optional_u64(args, "timeout", "check"));
  if (timeout) builder.timeout = std::chrono::milliseconds(*timeout);
  auto proxy_text = LUMIVORA_TRY(optional_text(args, "proxy", "check"));
  std::optional<std::string> proxy;
  if (proxy_text) {
    auto url = LUMIVORA_TRY(models::parse_url(*proxy_text));
    // The proxy is kept as the parsed URL's text; text that does not parse fails the command
    // before any request is made.
    proxy = url.text;
  }
  auto target = LUMIVORA_TRY(optional_text(args, "target", "check"));
  if (target) builder.target = *target;
  auto downgrades = LUMIVORA_TRY(optional_flag(args, "allowDowngrades", "check"));
  // Any version that differs from the current one is then accepted, older ones included: with
  // 2.0.0 installed, 1.9.0 counts as an update.
  if (downgrades)
    builder.comparator = [](const models::SemVer& c, const models::RemoteRelease& r) { return !(r.version == c); };
  // The same transport as the program's own check; the update keeps it for its download.
  builder.client_hook = [transport = services.client_hook, proxy](GetSettings& s) {
    // The shared transport runs first, so a proxy given by the caller overrides one it set. Both
    // are captured by value because the hook is used after this call has returned.
    if (transport) transport(s);
    if (proxy) s.proxy = proxy;
  };
  auto updater = build_configured_updater(std::move(builder));
  if (!updater) return fail(updater_error_message(updater.error()));
  auto found = fetch_release_manifest(*updater);
  if (!found) return fail(updater_error_message(found.error()));
  // No update is a success, answered as JSON null, and takes no resource id.
  if (!*found) return std::string("null");
  auto update = std::make_shared<const Update>(std::move(**found));
  // The table and this method share the update, so it can still be read for the answer below.
  const std::uint32_t rid = resources_.add(page, update);
  return json::write_json(check_answer(rid, *update));
}

Answer UpdaterPlugin::download(std::string_view page, std::string_view command, const json::Value& args,
                               const PluginServices& services, const ChannelOpen& channels) {
  auto rid = LUMIVORA_TRY(required_u32(args, "rid", command));
  const json::Value* reference = args.find("onEvent");
  if (!reference)
    return fail(
        argument_error("onEvent", command, "command " + std::string(command) + " missing required key onEvent"));
  // The channel is opened before the rid is looked up, so a bad onEvent is reported ahead of an
  // unknown id.
  auto send = channels(*reference);
  if (!send) return fail(argument_error("onEvent", command, send.error().message()));
  auto pairs = LUMIVORA_TRY(optional_header_pairs(args, command));
  auto timeout = LUMIVORA_TRY(optional_u64(args, "timeout", command));

  // Holding a shared pointer keeps the update alive through the download, whatever happens to its
  // table entry meanwhile.
  auto update = LUMIVORA_TRY(find_resource<Update>(resources_, page, rid));
  // None means the caller gave no headers; an empty list stays distinct from that.
  std::optional<HeaderList> headers;
  if (pairs) {
    auto checked = LUMIVORA_TRY(checked_header_list(*pairs));
    headers = std::move(checked);
  }
  std::optional<std::chrono::milliseconds> limit;
  if (timeout) limit = std::chrono::milliseconds(*timeout);

  bool first = true;
  DownloadCallbacks callbacks;
  callbacks.on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> declared) {
    // Started waits for the first chunk, which brings the declared length. Chunks of 3 and 5 bytes
    // give Started, Progress 3, Progress 5; a download that reports no chunk sends no Started.
    if (std::exchange(first, false)) (*send)(download_event_to_json(DownloadStarted{declared}));
    (*send)(download_event_to_json(DownloadProgress{length}));
  };
  callbacks.on_end = [&] { (*send)(download_event_to_json(DownloadFinished{})); };
  auto bytes = download_update_bytes(*update, headers, limit, callbacks);
  // Passes on the failure kind as well as the text, so the caller can tell kinds of download
  // failure apart.
  if (!bytes) return fail(bytes.error().failure_kind, updater_error_message(bytes.error()));
  // Verification must stay ahead of both uses below: install does no check of its own before
  // handing stored bytes to the service. Finished may already have been sent when this fails.
  if (auto verified = services.verify(*bytes, *update); !verified)
    return fail(updater_error_message(UpdatePluginError(ErrorKind::signature_check, verified.error().message())));
  auto kept = std::make_shared<const DownloadedBytes>(DownloadedBytes{std::move(*bytes)});
  // A plain download answers the id of the stored bytes as a JSON number, which install expects as
  // bytesRid.
  if (command == "download") return std::to_string(resources_.add(page, kept));
  LUMIVORA_TRY(services.install(*update, *kept));
  return std::string("null");
}

// Both ids are looked up under the calling page, and each must hold its own type, before the
// service is called. The table entries are left in place afterwards.
Answer UpdaterPlugin::install(std::string_view page, const json::Value& args, const PluginServices& services) {
  auto update_rid = LUMIVORA_TRY(required_u32(args, "updateRid", "install"));
  auto bytes_rid = LUMIVORA_TRY(required_u32(args, "bytesRid", "install"));
  auto update = LUMIVORA_TRY(find_resource<Update>(resources_, page, update_rid));
  auto bytes = LUMIVORA_TRY(find_resource<DownloadedBytes>(resources_, page, bytes_rid));
  LUMIVORA_TRY(services.install(*update, *bytes));
  return std::string("null");
}

}  // namespace lumivora::updater_plugin
