// The update check against release variants: each refused with its own
// message and an "error" status, or accepted with the status it gives.
#include <gtest/gtest.h>

#include <functional>

#include "updater/update_check.h"
#include "updater_plugin/plugin_commands.h"
#include "updater_fixture.h"

namespace release_check_cases {

using namespace updater_test;
using namespace std::chrono_literals;

namespace {

// Publishes one release after another and runs the program's update check on each, looking at the
// returned status or error and at the states logged on the way. A variant is made either by
// changing the spec before the manifest is built and signed, or by editing the finished text,
// which is this helper's part. It replaces the first match only and fails the test if there is
// none, so that an edit cannot silently do nothing. A refusal must show the same message in the
// returned error and in the last logged status.
void replace(std::string& text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

class ReleaseCheck : public UpdaterTest {
 protected:
  // Serves the given text unchanged as the latest manifest, so that a manifest edited after
  // signing reaches the check as it is.
  void publish_text(const std::string& manifest) {
    lumivora_test::FileAnswer answer;
    answer.body = manifest;
    server.serve(latest_path(), answer);
  }
};

TEST_F(ReleaseCheck, ANewerSignedReleaseIsAvailable) {
  publish(spec());
  auto status = updater::check_for_update(context, false);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->state, "available");
  EXPECT_EQ(status->available_version, "0.7.0");
  EXPECT_EQ(status->release_notes, "Faster scans.");
  EXPECT_EQ(status->published_at, "2025-06-01 8:30:00.0 +00:00:00");
  // Size and digest are compared with the file on disk, so the status must describe the artifact
  // really published and not fixed values.
  EXPECT_EQ(status->download_bytes, fs::file_size(artifact));
  EXPECT_EQ(status->installer_file_name, "Lumivora-0.7.0-x86_64.AppImage");
  EXPECT_EQ(status->installer_sha256, lumivora_test::sha256_hex_of_file(artifact));
  EXPECT_EQ(status->downloaded_bytes, std::nullopt);
  EXPECT_FALSE(status->manual_installer_available);
  EXPECT_TRUE(status->last_checked_at.has_value());
  // A successful check logs exactly two states, the one on entry and the result.
  EXPECT_EQ(log.states(), (std::vector<std::string>{"checking", "available"}));
  // The manifest was asked for as JSON.
  EXPECT_EQ(server.requests().back().headers.at("accept"), "application/json");
}

TEST_F(ReleaseCheck, TheInstalledVersionIsUpToDate) {
  auto same = spec();
  same.version = "0.6.0";
  same.file_name = "Lumivora-0.6.0-x86_64.AppImage";
  publish(same);
  auto status = updater::check_for_update(context, false);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->state, "up-to-date");
  EXPECT_EQ(status->available_version, std::nullopt);

  // The repair check asks for exactly the installed version's manifest.
  lumivora_test::FileAnswer repair;
  // The same release that was just called up to date is served again under its version's own path.
  // With the repair flag set it counts as available, although it is not newer.
  repair.body = lumivora_test::make_release_manifest(same, key, dir.file("scratch"));
  server.serve("/v1/apps/lumivora-desktop/releases/0.6.0/manifest.json", repair);
  auto repaired = updater::check_for_update(context, true);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(repaired->state, "available");
  EXPECT_EQ(repaired->available_version, "0.6.0");
}

TEST_F(ReleaseCheck, TheStableChannelOffersNoPreRelease) {
  // Both versions rank above the installed 0.6.0 in SemVer order, so it is the pre-release part,
  // and not the order, that keeps them from being offered.
  for (const std::string version : {"0.7.0-beta.1", "0.6.1-rc.1"}) {
    auto pre = spec();
    pre.version = version;
    pre.file_name = "Lumivora-" + version + "-x86_64.AppImage";
    publish(pre);
    auto status = updater::check_for_update(context, false);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->state, "up-to-date") << version;
    EXPECT_EQ(status->available_version, std::nullopt) << version;
  }
  // A pre-release installed by hand is offered the release it led to.
  context.source.installed_version = "0.7.0-beta.1";
  // SemVer places 0.7.0 after 0.7.0-beta.1, so the plain release is an update for this
  // installation.
  publish(spec());
  auto status = updater::check_for_update(context, false);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->state, "available");
  EXPECT_EQ(status->available_version, "0.7.0");
}

TEST_F(ReleaseCheck, ManifestAndSignatureVariantsAreRefusedWithTheirMessages) {
  using Spec = lumivora_test::ReleaseSpec;
  // A row sets `change`, `edit` or neither; an empty function is skipped in the loop. `error` is
  // the complete message and is compared for equality, so a reworded message must be changed here
  // too.
  struct Case {
    const char* name;
    std::function<void(Spec&)> change;
    std::function<void(std::string&)> edit;  // of the manifest text
    std::string error;
  };
  const std::string other = other_key.pubkey_base64;
  // The lambda below copies this pointer, so it needs neither `this` nor its own copy of the key.
  const lumivora_test::MinisignKey* other_key_ptr = &other_key;
  const Case cases[] = {
      {"older",
       [](Spec& s) {
         s.version = "0.5.0";
         s.file_name = "Lumivora-0.5.0-x86_64.AppImage";
       },
       nullptr, "The latest manifest did not announce a strictly newer version"},
      {"v-prefixed", nullptr, [](std::string& t) { replace(t, "\"version\":\"0.7.0\"", "\"version\":\"v0.7.0\""); },
       "The manifest version must be exact canonical SemVer without normalization"},
      {"windows installer", [](Spec& s) { s.file_name = "Lumivora-setup.exe"; }, nullptr,
       "The Linux updater artifact must be an .AppImage"},
      {"unsafe name", [](Spec& s) { s.file_name = ".hidden.AppImage"; }, nullptr,
       "The update installer filename is not safe"},
      {"query in url", [](Spec& s) { s.url = lumivora_test::canonical_artifact_url(s) + "?x=1"; }, nullptr,
       "The update URL must use exact HTTPS " + server.origin().substr(8) +
           " coordinates without credentials, port, query, or fragment"},
      {"other host",
       [](Spec& s) {
         // The path has the usual form and only the host differs, so the refusal comes from the
         // host.
         s.url = "https://elsewhere.example/v1/apps/lumivora-desktop/releases/0.7.0/linux-x86_64/" + s.file_name;
       },
       nullptr,
       "The update URL must use exact HTTPS " + server.origin().substr(8) +
           " coordinates without credentials, port, query, or fragment"},
      {"no size", [](Spec& s) { s.size = 0; }, nullptr, "The platform update size is missing or invalid"},
      {"too large", [](Spec& s) { s.size = 1073741825; }, nullptr,
       "The platform update size exceeds the 1073741824 byte safety limit"},
      {"upper-case digest", [](Spec& s) { s.sha256 = std::string(64, 'A'); }, nullptr,
       "The platform update SHA-256 is missing or invalid"},
      {"legacy artifact signature", [](Spec& s) { s.legacy_artifact_signature = true; }, nullptr,
       "Legacy updater signatures are not accepted; release artifacts must use prehashed Minisign signatures"},
      {"metadata from another key", [other_key_ptr](Spec& s) { s.metadata_key = other_key_ptr; }, nullptr,
       "The updater metadata signature is invalid: The updater signature is invalid: The signature was created with a "
       "different key than the one provided"},
      {"metadata of another channel",
       [](Spec& s) {
         // The text is well formed and its size is a plain number, so it gets as far as the
         // comparison with the announced release and fails there.
         s.metadata_text =
             "LUMIVORA-UPDATE-METADATA-V1\nchannel=beta\nversion=0.7.0\ntarget=linux-x86_64\nurl=x\n"
             "fileName=y\nsize=1\nsha256=z\nartifactSignature=w\n";
       },
       nullptr, "The signed updater metadata does not match the announced release artifact"},
      {"metadata size not canonical",
       [](Spec& s) {
         // The other fields do not match the release either, yet the message is about `+5`: the
         // form of the size is checked before the fields are compared.
         s.metadata_text =
             "LUMIVORA-UPDATE-METADATA-V1\nchannel=stable\nversion=0.7.0\ntarget=linux-x86_64\nurl=x\n"
             "fileName=y\nsize=+5\nsha256=z\nartifactSignature=w\n";
       },
       nullptr, "The signed updater metadata size is not canonical"},
      {"metadata with CRLF", [](Spec& s) { s.metadata_text = "LUMIVORA-UPDATE-METADATA-V1\r\n"; }, nullptr,
       "The signed updater metadata must use LF lines with one final newline"},
      {"changed payload", nullptr,
       [](std::string& t) {
         // `"payload":"` is 11 characters long, so `at` is the payload's first character. Swapping
         // A and B always changes it and keeps it a valid Base64 letter, so the failure comes from
         // the signature and not from decoding.
         const auto at = t.find("\"payload\":\"") + 11;
         t[at] = t[at] == 'A' ? 'B' : 'A';
       },
       "The updater metadata signature is invalid: The signature verification failed"},
      {"no signed metadata", nullptr, [](std::string& t) { replace(t, "\"lumivoraMetadata\"", "\"otherMetadata\""); },
       "The signed Lumivora updater metadata is missing"},
      {"schema 1", nullptr, [](std::string& t) { replace(t, "\"schemaVersion\":2", "\"schemaVersion\":1"); },
       "The signed updater metadata must use schemaVersion 2"},
      {"no platform entry", [](Spec& s) { s.target = "linux-aarch64"; }, nullptr,
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
  };
  for (const auto& c : cases) {
    auto s = spec();
    // `change` must run before the manifest is made, so that the signatures cover the changed
    // values. `edit` runs after it and leaves the signatures as they were.
    if (c.change) c.change(s);
    std::string text = lumivora_test::make_release_manifest(s, key, dir.file("scratch"));
    if (c.edit) c.edit(text);
    publish_text(text);
    // Emptied for each row, since the count of two states below must cover this check alone.
    log.clear();
    auto status = updater::check_for_update(context, false);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.error) << c.name;
    const auto states = log.states();
    ASSERT_EQ(states.size(), 2u) << c.name;
    EXPECT_EQ(states.back(), "error") << c.name;
    EXPECT_EQ(log.statuses().back().find("errorMessage")->as_string(), c.error) << c.name;
  }
  // The configured key is not the one the release was signed with.
  context.source.config_json = config_json(server.origin(), other);
  // Here the release is in order and the configured key is the wrong one. The message lacks the
  // metadata prefix that the row with only a foreign metadata key has, so the artifact's signature
  // is the one refused.
  publish(spec());
  EXPECT_EQ(updater::check_for_update(context, false).error(),
            "The updater signature is invalid: The signature was created with a different key than the one provided");
}

TEST_F(ReleaseCheck, AnUnansweringServerEndsInTheTimeLimitAndAnErrorStatus) {
  lumivora_test::FileAnswer stall;
  stall.stall = true;
  server.serve(latest_path(), stall);
  // Shortens the wait to 1.5 seconds to keep the test quick. The message is fixed text and still
  // names 30 seconds.
  context.check_limit = 1500ms;
  auto status = updater::check_for_update(context, false);
  // Called before the ASSERT, which would leave the test at once on a failure and skip it.
  server.release();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "The update check timed out after 30 seconds");
  EXPECT_EQ(log.states().back(), "error");

  lumivora_test::FileAnswer failing;
  failing.status = 500;
  server.serve(latest_path(), failing);
  EXPECT_EQ(updater::check_for_update(context, false).error(), "Could not fetch a valid release JSON from the remote");
  lumivora_test::FileAnswer huge;
  // One byte over the limit of 1048576. The body is nothing but spaces and no valid JSON, so the
  // message shows that the size is refused before the text is parsed.
  huge.body = std::string(1048577, ' ');
  server.serve(latest_path(), huge);
  EXPECT_EQ(updater::check_for_update(context, false).error(),
            "The updater manifest exceeds the 1048576 byte safety limit");
}

}  // namespace

}  // namespace release_check_cases
