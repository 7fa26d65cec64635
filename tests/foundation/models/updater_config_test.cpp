/*
 * Checks the updater's configuration and release manifests, version ordering, fixed error texts,
 * number parsing and setup that runs once. Configuration and manifest texts are parsed to a
 * generic value and then handed to their own read functions, which add rules beyond field types,
 * such as the transport check on endpoints. Error wording is compared exactly in nearly each case,
 * so these strings act as a contract. The remaining tests call small helpers directly and
 * concentrate on limits and repeated calls.
 */
#include <gtest/gtest.h>

#include "models/error_texts.h"
#include "models/process_once.h"
#include "models/updater_config.h"
#include "read_helpers.h"

namespace lumivora::models::updater_config_cases {
namespace {

// The parse result is dereferenced without a check, so the text passed in must be valid JSON. A
// malformed text belongs in a test of the parser, not here.
json::Result<UpdaterConfig> config(std::string_view text) { return read_updater_config(*json::parse_json(text)); }
std::string config_error(std::string_view text) {
  auto r = config(text);
  return r ? "" : r.error().message();
}
// Has the same precondition as `config`: the text must parse, because only errors from the
// manifest reader come back as a result.
json::Result<RemoteRelease> release(std::string_view text) { return read_remote_release(*json::parse_json(text)); }
std::string release_error(std::string_view text) {
  auto r = release(text);
  return r ? "" : r.error().message();
}

// A bare fragment without braces that supplies the one required key. Cases wrap it in braces and
// append whatever option they are about.
constexpr const char* key = R"("pubkey":"RWQ")";

// Covers defaults, the two spellings of option names and the checks on endpoint addresses. The
// camel-case and hyphenated spellings name the same field.
TEST(UpdaterConfig, ReadsDefaultsAliasesAndWindowsOptions) {
  auto only_key = config(std::string("{") + key + "}");
  ASSERT_TRUE(only_key) << only_key.error();
  EXPECT_FALSE(only_key->dangerous_insecure_transport_protocol || only_key->dangerous_accept_invalid_certs ||
               only_key->dangerous_accept_invalid_hostnames);
  EXPECT_TRUE(only_key->endpoints.empty());
  EXPECT_FALSE(only_key->windows);
  // Giving both spellings of an option counts as a duplicate, and the message uses the camel-case
  // name. Install modes are case sensitive. Endpoints must be absolute, have a host and a port
  // that fits in 16 bits, so 99999 fails, and plain `http` is refused. The array form needs a null
  // in sixth place when there are no Windows options.
  const testing::MessageCase cases[] = {
      {"{}", "missing field `pubkey`"},
      {std::string("{") + key + R"(,"windows":{"install-mode":"quiet"}})", ""},
      {std::string("{") + key + R"(,"windows":{"installMode":"Quiet"}})",
       "unknown variant `Quiet`, expected one of `basicUi`, `quiet`, `passive`"},
      {std::string("{") + key + R"(,"windows":{"installerArgs":[],"installer-args":[]}})",
       "duplicate field `installerArgs`"},
      {std::string("{") + key + R"(,"dangerousAcceptInvalidCerts":true,"dangerous-accept-invalid-certs":true})",
       "duplicate field `dangerousAcceptInvalidCerts`"},
      {std::string("{") + key + R"(,"endpoints":["not a url"]})", "relative URL without a base"},
      {std::string("{") + key + R"(,"endpoints":[5]})",
       "invalid type: integer `5`, expected a string representing an URL"},
      {std::string("{") + key + R"(,"endpoints":["https://"]})", "empty host"},
      {std::string("{") + key + R"(,"endpoints":["https://a.example:99999/x"]})", "invalid port number"},
      {std::string("{") + key + R"(,"endpoints":["http://updates.example/latest.json"]})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {R"([false,false,false,[],"k"])", "invalid length 5, expected struct Config with 6 elements"},
      {R"([false,false,false,[],"k",null])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(config_error(c.text), c.message) << c.text;
  auto quiet = config(std::string("{") + key + R"(,"windows":{"install-mode":"quiet"}})");
  EXPECT_EQ(quiet->windows->install_mode, WindowsUpdateInstallMode::quiet);
  EXPECT_TRUE(quiet->windows->installer_args.empty());
  // An empty `windows` object differs from an absent one: the options then exist, with `passive`
  // as the install mode. Without the key, `windows` stays empty.
  EXPECT_EQ(config(std::string("{") + key + R"(,"windows":{}})")->windows->install_mode,
            WindowsUpdateInstallMode::passive);
  // Scheme and host are lower-cased on reading, so later code can compare them directly without
  // caring how the address was typed.
  auto endpoint =
      config(std::string("{") + key +
             R"(,"endpoints":["HTTPS://Updates.Example/v1/apps/lumivora-desktop/channels/stable/latest.json"]})");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->endpoints[0].scheme, "https");
  EXPECT_EQ(endpoint->endpoints[0].host, "updates.example");
}

// Separates reading the options from acting on them. The flags must be read faithfully in any
// build, while the policy decides whether they have an effect.
TEST(UpdaterConfig, DangerousOptionsAreReadButOnlyDevelopmentBuildsActOnThem) {
  const std::string insecure =
      std::string("{") + key +
      R"(,"dangerous-insecure-transport-protocol":true,"dangerousAcceptInvalidCerts":true,)"
      R"("dangerous-accept-invalid-hostnames":true,"endpoints":["http://localhost:8080/latest.json"]})";
  // The plain typed read is used because it does not apply the endpoint transport check.
  // `read_updater_config` would reject this text where the options are not honoured, leaving
  // nothing to inspect.
  auto parsed = json::read_json_value<UpdaterConfig>(*json::parse_json(insecure));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->dangerous_insecure_transport_protocol && parsed->dangerous_accept_invalid_certs &&
              parsed->dangerous_accept_invalid_hostnames);
  const UpdaterTransportPolicy policy = updater_transport_policy(*parsed);
  // Which branch runs depends on the build, so one run covers only one of them. Where the options
  // are honoured, the `http` endpoint is accepted; otherwise the three flags have no effect and
  // the same text fails on its protocol.
  if (updater_dangerous_options_honoured()) {
    EXPECT_TRUE(policy.allow_insecure_transport && policy.accept_invalid_certs && policy.accept_invalid_hostnames);
    EXPECT_EQ(config_error(insecure), "");
  } else {
    EXPECT_FALSE(policy.allow_insecure_transport || policy.accept_invalid_certs || policy.accept_invalid_hostnames);
    EXPECT_EQ(config_error(insecure), "The configured updater endpoint must use a secure protocol like `https`.");
  }
}

TEST(ReleaseManifest, VersionsPlatformsAndMessages) {
  // Leading `v` characters are stripped even when repeated, so `vv1.2.3` reads as 1.2.3.
  auto single = release(
      R"({"version":"vv1.2.3","url":"https://d.example/i.deb","signature":"s","pub_date":"2024-05-01T08:30:00Z"})");
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->version.text(), "1.2.3");
  // The date is kept as milliseconds since the Unix epoch: 1714552200 seconds is
  // 2024-05-01T08:30:00Z, times 1000.
  EXPECT_EQ(single->pub_date_ms, 1714552200000);
  // The shape of the manifest selects the variant: a top-level `url` and `signature` give a single
  // platform, while a `platforms` key gives the table, which is alternative 0.
  ASSERT_TRUE(std::holds_alternative<ReleaseManifestPlatform>(single->data));
  EXPECT_EQ(std::get<ReleaseManifestPlatform>(single->data).signature, "s");
  // `name` is accepted in place of `version`, which is why giving both is a duplicate in the cases
  // below. An empty platform table still reads.
  auto table = release(R"({"name":"1.2.3","platforms":{}})");
  ASSERT_TRUE(table);
  EXPECT_TRUE(std::get<0>(table->data).empty());
  // Without `platforms`, the `url` is asked for first and then the `signature`. Version texts must
  // be full three-part versions with no leading zeros and nothing trailing, not even a space.
  const testing::MessageCase cases[] = {
      {R"({"version":"1.2.3","url":"https://d.example/i"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2.3"})", "the `url` field was not set on the updater response"},
      {R"({"name":"1.2.3","version":"1.2.3","platforms":{}})", "duplicate field `version`"},
      {R"({"platforms":{}})", "missing field `version`"},
      {R"({"version":3,"platforms":{}})", "invalid type: integer `3`, expected a string"},
      {R"({"version":"1.2","platforms":{}})", "unexpected end of input while parsing patch version number"},
      {R"({"version":"1.x.3","platforms":{}})", "unexpected character 'x' while parsing minor version number"},
      {R"({"version":"01.2.3","platforms":{}})", "invalid leading zero in major version number"},
      {R"({"version":"1.2.3-","platforms":{}})", "empty identifier segment in pre-release identifier"},
      {R"({"version":"1.2.3 ","platforms":{}})", "unexpected character ' ' after patch version number"},
      {R"({"version":"","platforms":{}})", "empty string, expected a semver version"},
      {R"({"version":"1.2.3","platforms":{"linux-x86_64":{"url":"https://d.example/i"}}})",
       "missing field `signature`"},
      {R"({"version":"1.2.3","platforms":{"linux-x86_64":["https://d.example/i"]}})",
       "invalid length 1, expected struct ReleaseManifestPlatform with 2 elements"},
      {R"(["1.2.3"])", "invalid length 1, expected struct InnerRemoteRelease with 6 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(release_error(c.text), c.message) << c.text;
  // Only the prefix is compared, as the rest of the message describes the date failure itself.
  EXPECT_TRUE(release_error(R"({"version":"1.2.3","platforms":{},"pub_date":"yesterday"})")
                  .starts_with("invalid value for `pub_date`: "));
}

// Each entry is compared with the next one, so the array must stay in strictly ascending order. It
// covers numeric identifiers below textual ones (`alpha.1` before `alpha.beta`), numeric rather
// than textual comparison (`beta.2` before `beta.11`), and a pre-release below its release.
TEST(SemVer, PrecedenceFollowsPreReleaseRules) {
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                             "1.2.0",       "10.0.0"};
  // The bound is written as `i + 1 <` because each step also reads the following entry.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]);
    auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(*a, *b) << ascending[i] << " < " << ascending[i + 1];
  }
  // The pre-release and build parts must both survive parsing, so the text comes back unchanged.
  EXPECT_EQ(parse_semver("1.2.3-rc.1+build.5")->text(), "1.2.3-rc.1+build.5");
  // 18446744073709551616 is 2^64, one more than the largest value a version number may have.
  EXPECT_EQ(parse_semver("18446744073709551616.0.0").error(), "value of major version number exceeds u64::MAX");
}

TEST(ErrorTexts, FixedMessagesAndNumberTexts) {
  EXPECT_EQ(lock_error_text(), "poisoned lock: another task failed inside");
  EXPECT_EQ(format_tour_error(), "Tour from video reads recordings from the Insta360 X3, X4, X4 Air, X5 and X6.");
  EXPECT_EQ(video_preview_error_text(), "This file keeps no preview");
  using K = CredentialStoreError::Kind;
  // The defaults let each check name only the fields its kind of error uses; the unused ones stay
  // empty or zero.
  auto error = [](K kind, std::string detail = "", std::string attribute = "", std::uint32_t limit = 0,
                  std::size_t count = 0) {
    return CredentialStoreError{kind, detail, attribute, limit, count};
  };
  EXPECT_EQ(credential_store_error_text(error(K::platform_failure, "boom")), "Platform secure storage failure: boom");
  EXPECT_EQ(credential_store_error_text(error(K::no_storage_access, "locked")),
            "Couldn't access platform secure storage: locked");
  EXPECT_EQ(credential_store_error_text(error(K::no_entry)), "No matching entry found in secure storage");
  EXPECT_EQ(credential_store_error_text(error(K::bad_encoding)), "Data is not UTF-8 encoded");
  // The arguments follow the order of the struct: the detail is empty, `service` is the attribute
  // and 255 is the limit. The ambiguous case below leaves the limit at 0 and passes the count
  // instead.
  EXPECT_EQ(credential_store_error_text(error(K::too_long, "", "service", 255)),
            "Attribute 'service' is longer than platform limit of 255 chars");
  EXPECT_EQ(credential_store_error_text(error(K::invalid, "empty", "user")), "Attribute user is invalid: empty");
  EXPECT_EQ(credential_store_error_text(error(K::ambiguous, "a, b", "", 0, 2)),
            "Entry is matched by 2 credentials: a, b");
  EXPECT_EQ(unsigned_to_text(0), "0");
  EXPECT_EQ(unsigned_to_text(UINT64_MAX), "18446744073709551615");
  std::array<std::uint8_t, 16> bytes{};
  // Distinct, rising bytes make a swapped or skipped byte visible. The text must keep them in
  // array order, grouped as 8-4-4-4-12 hex digits in lower case.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  EXPECT_EQ(uuid_to_text(bytes), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
  using E = ParseUnsignedError;
  // A leading `+` is allowed but a minus is not, even for zero, and a sign alone is an invalid
  // digit rather than empty. Spaces and separators are refused. 2^64 - 1 is the last value that
  // fits, and leading zeros do not count towards overflow.
  const std::pair<const char*, std::expected<std::uint64_t, E>> parses[] = {
      {"", std::unexpected(E::empty)},
      {"+", std::unexpected(E::invalid_digit)},
      {"-", std::unexpected(E::invalid_digit)},
      {"+42", 42},
      {"-0", std::unexpected(E::invalid_digit)},
      {" 1", std::unexpected(E::invalid_digit)},
      {"1_000", std::unexpected(E::invalid_digit)},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::unexpected(E::too_large)},
      {"00000000000000000000012", 12},
  };
  for (const auto& [text, expected] : parses) EXPECT_EQ(parse_unsigned_decimal(text), expected) << text;
}

// The first outcome is kept for good, whether it is a value or an error, and later calls get that
// outcome whatever setup they pass.
TEST(ProcessOnce, FailedSetupIsNotTriedAgain) {
  OnceOutcome<int> engine;
  int attempts = 0;
  auto failing = [&]() -> OnceOutcome<int>::Outcome {
    ++attempts;
    return std::unexpected(std::string("The tour-print runtime is missing"));
  };
  EXPECT_EQ(engine.get(failing).error(), "The tour-print runtime is missing");
  // This setup would succeed, yet the first error must come back. A failure is therefore final for
  // this object, and retrying needs a new one.
  EXPECT_EQ(engine.get([&]() -> OnceOutcome<int>::Outcome { return std::make_shared<int>(1); }).error(),
            "The tour-print runtime is missing");
  EXPECT_EQ(attempts, 1);
  OnceOutcome<int> working;
  auto first = working.get([] { return OnceOutcome<int>::Outcome(std::make_shared<int>(7)); });
  auto second = working.get([] { return OnceOutcome<int>::Outcome(std::make_shared<int>(8)); });
  // Comparing the pointers shows that both calls share one object; the setup that would have made
  // 8 has no effect.
  EXPECT_EQ(first->get(), second->get());
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The returned test looks at the shared flag on each call rather than copying its value, so a
  // flag set later is noticed.
  auto cancelled = cancellation_test(flag);
  EXPECT_FALSE(cancelled());
  flag->store(true);
  EXPECT_TRUE(cancelled());
}

}  // namespace
}  // namespace lumivora::models::updater_config_cases
