// Settings changes merged key by key and checked before anything is stored,
// and the capability record the front end starts from.
#include "catalog/settings_store.h"
#include "commands/app_settings.h"
#include "commands_fixture.h"
#include "updater/updater_environment.h"

namespace app_settings_cases {

using namespace lumivora;
using commands_test::CommandsTest;

namespace {

// The patch has to be readable as an AppSettingsPatch, since value() throws otherwise; the
// refusals compared below therefore come from settings_update and not from reading the JSON.
commands::AnswerText update(const commands::StatePtr& state, const std::string& patch) {
  return commands::settings_update(state, json::read_json_text<models::AppSettingsPatch>(patch).value());
}

}  // namespace

TEST_F(CommandsTest, SettingsPatchesMergeKeyByKeyAndRefusedOnesChangeNothing) {
  const std::string kNoVersion = "The skipped version must be a version such as 0.7.0";
  // Stores a theme and a skipped version first, so that a refused patch that changed either would
  // be noticed at the end.
  ASSERT_TRUE(update(state, R"({"theme":"dark","skippedVersion":"2.1.0"})"));
  // The limits are tried at their edges: 256 MB is 268435456, so 268435455 is one byte too small;
  // 20 GB is 21474836480, which is accepted, while one byte more is refused. The second patch has
  // two bad values and must report the theme.
  struct Case {
    std::string patch;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"theme":"sepia"})", "Theme must be system, light, or dark"},
      {R"({"theme":"sepia","cacheLimitBytes":1})", "Theme must be system, light, or dark"},
      {R"({"cacheLimitBytes":268435455})", "Cache limit must be between 256 MB and 20 GB"},
      {R"({"cacheLimitBytes":21474836481})", "Cache limit must be between 256 MB and 20 GB"},
      {R"({"cacheLimitBytes":21474836480,"skippedVersion":null,"theme":null})", ""},
      {R"({"skippedVersion":"0.7.0\u0000"})", kNoVersion},
      {R"({"skippedVersion":"v0.7.0"})", kNoVersion},
      {R"({"skippedVersion":"0.7"})", kNoVersion},
      {R"({"skippedVersion":"0.07.0"})", kNoVersion},
      {R"({"skippedVersion":")" + std::string(1 << 20, '1') + R"("})", kNoVersion},
      {R"({"skippedVersion":"1.2.3-)" + std::string(60, 'a') + R"("})", kNoVersion},
  };
  // The patches run in order against the same stored settings, so whatever one of them changed
  // would carry over to the next.
  for (const auto& c : cases) {
    auto answer = update(state, c.patch);
    if (c.error.empty()) {
      EXPECT_TRUE(answer) << c.patch << ": " << answer.error();
    } else {
      EXPECT_EQ(answer.error(), c.error) << c.patch;
    }
  }
  // Read back from the catalog instead of from an answer, to see what was really stored. The theme
  // and version still come from the first patch, and the limit from the one accepted case, whose
  // null theme left "dark" in place.
  auto stored = catalog::load_app_settings(catalog());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->theme, "dark");
  EXPECT_EQ(stored->cache_limit_bytes, 21474836480ULL);
  EXPECT_EQ(stored->skipped_version, "2.1.0") << "null keeps the skipped version";
  // The answer is the whole merged record, not just the patched key: the theme and the limit were
  // set by earlier patches.
  EXPECT_EQ(
      update(state, R"({"skippedVersion":""})").value(),
      R"({"theme":"dark","cacheLimitBytes":21474836480,"checkForUpdatesAutomatically":true,"skippedVersion":""})");

  // The flag stays set for the rest of the test, so patches that should be accepted have to come
  // before this line.
  state->update_preparing.store(true);
  EXPECT_EQ(update(state, R"({"theme":"light"})").error(), app_state::kUpdatePreparing);
  EXPECT_TRUE(commands::app_capabilities()) << "capabilities answer during an update";
}

TEST(AppCapabilities, AnswersEveryKeyInItsOrder) {
  auto answer = commands::app_capabilities();
  ASSERT_TRUE(answer);
  auto value = json::parse_json(*answer).value();
  std::vector<std::string> keys;
  for (const auto& member : value.as_object()) keys.push_back(member.key);
  // Compared as an ordered list, so a moved key fails just like a missing or an extra one.
  EXPECT_EQ(keys, (std::vector<std::string>{"platform", "architecture", "minimumOs", "photoEditEngine",
                                            "photoEditEngineVersion", "heic", "quickRemoveBackend", "updateChannel",
                                            "updateDeliveryMode", "fileManagerLabel", "primaryModifierLabel",
                                            "usesNativeWindowChrome", "tourFromVideo", "secretsEncrypted"}));
  EXPECT_EQ(value["photoEditEngine"].as_string(), "CPU engine (libjpeg-turbo, libheif, Little CMS)");
  EXPECT_EQ(value["photoEditEngineVersion"].as_string(), "wic-direct2d-auto-v1");
  // Only the start is compared, which leaves the rest of the text free to change.
  EXPECT_TRUE(value["quickRemoveBackend"].as_string().starts_with("OpenCV Telea "));
  EXPECT_TRUE(value["heic"]["available"].as_bool()) << "libheif with its HEVC decoder is installed";
}

// The capabilities and the update status read the delivery mode from one place.
TEST(AppCapabilities, DeliveryModeIsTheUpdateStatusOne) {
  const char* before = std::getenv("APPIMAGE");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  const std::string saved = before ? before : "";
  for (const auto& [appimage, mode] :
       {std::pair{"", "download-page"}, std::pair{"/opt/Lumivora.AppImage", "install-and-relaunch"}}) {
    ::setenv("APPIMAGE", appimage, 1);
    // Both records are built after the variable is set, in each pass, so that they see the value
    // under test.
    auto caps = json::parse_json(commands::app_capabilities().value()).value();
    auto context = updater::make_updater_context({"{}", "0.6.0", "/tmp"}, {}, nullptr, {});
    auto status = updater::initial_update_status(context);
    EXPECT_EQ(caps["updateDeliveryMode"].as_string(), mode) << appimage;
    EXPECT_EQ(status.delivery_mode, mode) << appimage;
    EXPECT_EQ(caps["updateChannel"].as_string(), status.channel);
  }
  // The environment belongs to the whole process, so later tests would otherwise see the last path
  // set here. A variable that did not exist before is removed again instead of being left empty.
  if (before) ::setenv("APPIMAGE", saved.c_str(), 1);
  else ::unsetenv("APPIMAGE");
}

}  // namespace app_settings_cases
