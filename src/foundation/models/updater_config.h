#pragma once
// The updater plugin's configuration and the release manifests it reads.
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.h"
#include "json/type_shape.h"

namespace lumivora::models {

// An absolute URL as the updater needs it: the text as given, the scheme
// and host lower-cased.
struct Url {
  std::string text;
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  friend bool operator==(const Url&, const Url&) = default;
};

// Parses an absolute URL; the message names the fault ("relative URL
// without a base", "empty host", "invalid port number", "invalid domain
// character").
json::Result<Url> parse_url(std::string_view text);

// A semantic version (major.minor.patch, optional pre-release and build).
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, empty when none
  std::string build;  // empty when none

  std::string text() const;
  // Semantic-version precedence; build metadata only breaks ties.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) = default;
};

// Parses "1.2.3", "1.2.3-rc.1+build.5" with the version parser's messages
// ("unexpected end of input while parsing minor version number", ...).
json::Result<SemVer> parse_semver(std::string_view text);

enum class WindowsUpdateInstallMode : std::uint8_t { basic_ui, quiet, passive };

constexpr auto json_variants(WindowsUpdateInstallMode) {
  using M = WindowsUpdateInstallMode;
  return std::array{json::Variant<M>{"basicUi", M::basic_ui}, json::Variant<M>{"quiet", M::quiet},
                    json::Variant<M>{"passive", M::passive}};
}

struct WindowsConfig {
  std::vector<std::string> installer_args;
  WindowsUpdateInstallMode install_mode = WindowsUpdateInstallMode::passive;

  friend bool operator==(const WindowsConfig&, const WindowsConfig&) = default;
  static constexpr auto json_record() {
    using W = WindowsConfig;
    return json::record<W>("WindowsConfig",
                           json::field("installerArgs", &W::installer_args).or_default().alias("installer-args"),
                           json::field("installMode", &W::install_mode).or_default().alias("install-mode"));
  }
};

// The object under "updater" in the plugin configuration. The three
// "dangerous" options are read, but only a development build acts on them:
// see updater_transport_policy().
struct UpdaterConfig {
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  std::vector<Url> endpoints;
  std::string pubkey;
  std::optional<WindowsConfig> windows;

  static constexpr auto json_record() {
    using C = UpdaterConfig;
    return json::record<C>("Config",
                           json::field("dangerousInsecureTransportProtocol", &C::dangerous_insecure_transport_protocol)
                               .or_default()
                               .alias("dangerous-insecure-transport-protocol"),
                           json::field("dangerousAcceptInvalidCerts", &C::dangerous_accept_invalid_certs)
                               .or_default()
                               .alias("dangerous-accept-invalid-certs"),
                           json::field("dangerousAcceptInvalidHostnames", &C::dangerous_accept_invalid_hostnames)
                               .or_default()
                               .alias("dangerous-accept-invalid-hostnames"),
                           json::field("endpoints", &C::endpoints).or_default(), json::field("pubkey", &C::pubkey),
                           json::field("windows", &C::windows));
  }
};

// What the updater may relax. A release build acts on none of the
// dangerous options, whatever the configuration says.
struct UpdaterTransportPolicy {
  bool allow_insecure_transport = false;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
};
bool updater_dangerous_options_honoured();
UpdaterTransportPolicy updater_transport_policy(const UpdaterConfig& config);

// Reads the configuration and refuses endpoints that are not https unless
// the insecure-transport option is in force.
json::Result<UpdaterConfig> read_updater_config(const json::Value& value);

struct ReleaseManifestPlatform {
  Url url;
  std::string signature;

  friend bool operator==(const ReleaseManifestPlatform&, const ReleaseManifestPlatform&) = default;
  static constexpr auto json_record() {
    using P = ReleaseManifestPlatform;
    return json::record<P>("ReleaseManifestPlatform", json::field("url", &P::url),
                           json::field("signature", &P::signature));
  }
};

// A release manifest as fetched.
struct InnerRemoteRelease {
  SemVer version;  // leading "v" characters dropped
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, ReleaseManifestPlatform>> platforms;
  std::optional<Url> url;
  std::optional<std::string> signature;

  static constexpr auto json_record() {
    using R = InnerRemoteRelease;
    return json::record<R>("InnerRemoteRelease", json::field("version", &R::version).alias("name"),
                           json::field("notes", &R::notes), json::field("pub_date", &R::pub_date),
                           json::field("platforms", &R::platforms), json::field("url", &R::url),
                           json::field("signature", &R::signature));
  }
};

// What a manifest becomes: the platform table, or the one entry made of the
// top-level url and signature.
struct RemoteRelease {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::int64_t> pub_date_ms;
  std::variant<std::map<std::string, ReleaseManifestPlatform>, ReleaseManifestPlatform> data;
};

json::Result<RemoteRelease> read_remote_release(const json::Value& value);

}  // namespace lumivora::models

namespace lumivora::json {

template <>
struct Codec<models::Url> {
  static constexpr std::string_view expected = "a string representing an URL";
  template <class S>
  static Status read(S& s, models::Url& out) {
    Atom a;
    LUMIVORA_TRY(s.next(a));
    if (a.kind != Kind::String) return s.fail(invalid_type(a, expected));
    auto url = models::parse_url(a.text);
    if (!url) return s.fail(url.error().message());
    out = std::move(*url);
    return {};
  }
  static void write(Writer& w, const models::Url& v) { w.string(v.text); }
};

template <>
struct Codec<models::SemVer> {
  static constexpr std::string_view expected = "a string";
  template <class S>
  static Status read(S& s, models::SemVer& out) {
    Atom a;
    LUMIVORA_TRY(s.next(a));
    if (a.kind != Kind::String) return s.fail(invalid_type(a, expected));
    std::string_view text = a.text;
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    auto version = models::parse_semver(text);
    if (!version) return s.fail(version.error().message());
    out = std::move(*version);
    return {};
  }
  static void write(Writer& w, const models::SemVer& v) { w.string(v.text()); }
};
template <>
struct Shape<models::Url> : StringShape {};
template <>
struct Shape<models::SemVer> : StringShape {};

}  // namespace lumivora::json

// The codecs of these records are compiled once, in models/record_codecs.cpp.
#define LUMIVORA_MODELS_UPDATER_CONFIG_CODECS(READ, WRITE)           \
  READ(lumivora::models::WindowsConfig, lumivora::json::ValueSource) \
  READ(lumivora::models::UpdaterConfig, lumivora::json::ValueSource)
LUMIVORA_MODELS_UPDATER_CONFIG_CODECS(LUMIVORA_JSON_READ_ONCE, LUMIVORA_JSON_WRITE_ONCE)
