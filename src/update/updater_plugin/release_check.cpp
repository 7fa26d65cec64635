/*
 * Asks the endpoints in order until one settles the check, then decides whether the release counts
 * and builds the Update from it. Each answer is a release, a definite "no update", a reason to try
 * the next endpoint, or an error that ends the check. A last_error shared across the loop
 * remembers why an endpoint was passed over, and a usable release clears it.
 */
#include "updater_plugin/release_check.h"

#include "platform/try.h"

namespace lumivora::updater_plugin {
namespace {

// The search resumes behind the inserted value, so a value that contains the pattern is not
// expanded again and the loop ends. The pattern must not be empty.
void replace_all(std::string& text, std::string_view pattern, const std::string& value) {
  for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + value.size()))
    text.replace(at, pattern.size(), value);
}

// Escapes control characters, '+' and bytes from 0x80 up, so "1.2.0+5" becomes "1.2.0%2B5". The
// loop variable is unsigned so that high bytes compare and index correctly.
std::string encoded_version(const std::string& version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : version) {
    if (c < 0x20 || c == 0x7f || c == '+' || c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool has_header(const HeaderMap& headers, std::string_view lower_name) {
  return headers.contains(std::string(lower_name));
}

// raw and release carry data only for Kind::release, which the second constructor sets.
struct EndpointAnswer {
  enum class Kind { release, next, no_update };
  explicit EndpointAnswer(Kind k) : kind(k) {}
  EndpointAnswer(json::Value r, models::RemoteRelease rel)
      : kind(Kind::release), raw(std::move(r)), release(std::move(rel)) {}
  Kind kind;
  json::Value raw;
  models::RemoteRelease release;
};

UpdatePluginError too_large() {
  UpdatePluginError error(ErrorKind::manifest_too_large);
  error.limit = kManifestLimit;
  return error;
}

// An error returned here ends the whole check, while Kind::next lets the loop go on. A refused
// status yields next without touching last_error.
std::expected<EndpointAnswer, UpdatePluginError> ask_endpoint(const models::Url& url, const GetSettings& settings,
                                                              std::optional<UpdatePluginError>& last_error) {
  std::string body;
  std::optional<UpdatePluginError> stop;
  ResponseHead head;
  const auto outcome = https_get(
      url.text, settings,
      [&](const ResponseHead& h) {
        // Kept before the status is judged, because the code after the request reads it. A status
        // of 0 there means that no head arrived.
        head = h;
        if (h.status < 200 || h.status > 299 || h.status == 204) return false;
        if (h.content_length) {
          try {
            const auto declared = std::stoull(*h.content_length);
            if (declared > kManifestLimit) {
              stop = too_large();
              return false;
            }
            // The declared length only allows an early refusal and a reservation. If it cannot be
            // parsed it is ignored, and the chunk callback still enforces the limit.
            body.reserve(declared);
          } catch (...) {}
        }
        return true;
      },
      [&](std::string_view chunk) {
        if (body.size() + chunk.size() > kManifestLimit) {
          stop = too_large();
          return false;
        }
        body.append(chunk);
        return true;
      });
  if (stop) return std::unexpected(*stop);
  // Refusing the head also ends the request as stopped, so the status must be sorted out before
  // the failure test below, which would take it for a broken body.
  if (outcome.failure == GetFailure::stopped || (outcome.failure == GetFailure::none && head.status != 0)) {
    if (head.status == 204) return EndpointAnswer(EndpointAnswer::Kind::no_update);
    if (head.status < 200 || head.status > 299) return EndpointAnswer(EndpointAnswer::Kind::next);
  }
  if (outcome.failure != GetFailure::none) {
    // A failure after the head arrived ends the check. A failure before it, or an abandoned
    // request, is remembered and passed over.
    if (head.status != 0 && outcome.failure != GetFailure::abandoned)
      return std::unexpected(UpdatePluginError(ErrorKind::http_client, outcome.description));  // the body read failed
    last_error = UpdatePluginError(ErrorKind::http_client, outcome.description);
    return EndpointAnswer(EndpointAnswer::Kind::next);
  }
  auto raw = json::parse_json(body);
  // Text that is not JSON ends the check, whereas valid JSON that is no release moves on to the
  // next endpoint.
  if (!raw) return std::unexpected(UpdatePluginError(ErrorKind::json_text, raw.error().message()));
  auto release = models::read_remote_release(*raw);
  if (!release) {
    last_error = UpdatePluginError(ErrorKind::json_text, release.error().message());
    return EndpointAnswer(EndpointAnswer::Kind::next);
  }
  // Without this, fetch_release_manifest would return an earlier endpoint's failure despite the
  // release found here.
  last_error.reset();
  return EndpointAnswer(std::move(*raw), std::move(*release));
}

}  // namespace

// With no target set, "/{{target}}/{{current_version}}" at version 1.2.0+5 becomes
// "/linux/1.2.0%2B5". Only the version is escaped; the other values go in as they are.
std::string template_endpoint(std::string text, const ConfiguredUpdater& updater, const std::string& target,
                              const std::string& bundle) {
  const std::string version = encoded_version(updater.current_version.text());
  for (const bool encoded : {true, false}) {
    const std::string open = encoded ? "%7B%7B" : "{{", close = encoded ? "%7D%7D" : "}}";
    replace_all(text, open + "current_version" + close, version);
    replace_all(text, open + "target" + close, target);
    replace_all(text, open + "arch" + close, updater.arch);
    replace_all(text, open + "bundle_type" + close, bundle);
  }
  return text;
}

std::expected<std::optional<Update>, UpdatePluginError> fetch_release_manifest(const ConfiguredUpdater& updater) {
  GetSettings settings;
  for (const auto& [name, value] : updater.headers) settings.headers.emplace_back(name, value);
  if (!has_header(updater.headers, "accept")) settings.headers.emplace_back("accept", "application/json");
  if (updater.timeout) settings.total = *updater.timeout;
  // The hook runs once, and the resulting settings serve every endpoint.
  if (updater.client_hook) updater.client_hook(settings);
  const std::string target = updater.target.value_or(kOperatingSystem);
  const std::string bundle = bundle_word();

  std::optional<UpdatePluginError> last_error;
  std::optional<EndpointAnswer> found;
  for (const auto& endpoint : updater.endpoints) {
    auto url = models::parse_url(template_endpoint(endpoint.text, updater, target, bundle));
    if (!url) return std::unexpected(UpdatePluginError(ErrorKind::url_text, url.error().message()));
    auto answer = LUMIVORA_TRY(ask_endpoint(*url, settings, last_error));
    if (answer.kind == EndpointAnswer::Kind::no_update) return std::optional<Update>();
    if (answer.kind == EndpointAnswer::Kind::release) {
      found = std::move(answer);
      break;
    }
    // An abandoned request comes back as next, so without this test the loop would go on to ask
    // the remaining endpoints.
    if (settings.abandon && settings.abandon()) break;
  }
  // If one endpoint cannot be reached and the next answers 404, the connection error is reported.
  // Only when nothing but refused statuses came back does release_unavailable apply.
  if (last_error) return std::unexpected(*last_error);
  if (!found) return std::unexpected(UpdatePluginError(ErrorKind::release_unavailable));

  const auto& release = found->release;
  const bool counts = updater.comparator ? updater.comparator(updater.current_version, release)
                                         : release.version > updater.current_version;
  // Looked up before the version decision takes effect, so a release that lacks this platform is
  // an error even when it is not newer.
  auto entry = LUMIVORA_TRY(updater_target_strings(release, updater.target, bundle));
  if (!counts) return std::optional<Update>();
  Update update;
  update.app_name = updater.app_name;
  update.version = release.version.text();
  update.current_version = updater.current_version.text();
  update.date_ms = release.pub_date_ms;
  update.body = release.notes;
  update.raw_json = std::move(found->raw);
  update.download_url = entry.url;
  update.signature = entry.signature;
  // This is the configured target or plain "linux", not the table name under which the entry was
  // found.
  update.target = target;
  update.headers = updater.headers;
  update.client_hook = updater.client_hook;
  update.config = updater.config;
  return std::optional<Update>(std::move(update));
}

}  // namespace lumivora::updater_plugin
