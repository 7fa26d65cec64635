// The updater plugin through the real program: the main window is granted
// none of its commands; a test window of a test build reaches them, hears a
// download's messages on its channel and installs the verified AppImage.
#include <gtest/gtest.h>

#include <filesystem>

#include "https_server.h"
#include "json/json.h"
#include "program.h"
#include "release_fixture.h"

namespace lumivora::testing::updater_plugin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Unwraps a body that is a JSON string. Any other body, including one that does not parse, comes
// back in angle brackets, so null becomes <null>: it cannot equal an expected message, and the
// failure shows what was received.
std::string message_of(const HttpAnswer& answer) {
  auto parsed = json::parse_json(answer.body);
  return parsed && parsed->is_string() ? parsed->as_string() : "<" + answer.body + ">";
}

TEST(UpdaterPlugin, OnlyTheTestWindowReachesTheCommandsAndItsInstallStartsTheCheckedAppImage) {
  TempDir home;
  lumivora_test::TestHttpsServer server(home.path());
  const auto key = lumivora_test::make_minisign_key(home.path(), "release");
  const auto spec = lumivora_test::serve_test_release(server, key, home.path(), 2ms);

  const std::string installed = home.path() + "/Lumivora.AppImage";
  lumivora_test::make_test_appimage(installed, "installed 0.6.0");
  const std::string started = home.path() + "/started.log";
  // The origin, trust bundle and public key come from the server and key made above, so both must
  // exist before the program starts. APPIMAGE names the file the install replaces.
  Program program(home, {{"--headless"},
                         {{"LUMIVORA_TEST_UPDATE_ORIGIN", server.origin()},
                          {"LUMIVORA_TEST_UPDATE_TRUST", server.authority().bundle_path().string()},
                          {"LUMIVORA_TEST_UPDATER_PUBKEY", key.pubkey_base64},
                          {"LUMIVORA_TEST_PLUGIN_WINDOW", "plugin-test"},
                          {"APPIMAGE", installed},
                          {"LUMIVORA_TEST_APPIMAGE_LOG", started}},
                         "",
                         true});

  // The main window, and a request naming a window the build did not open for tests, are refused.
  for (const char* command : {"check", "download", "install", "download_and_install"}) {
    const auto refused = program.invoke(std::string("plugin:updater|") + command, "{}");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(message_of(refused), "Command updater." + std::string(command) + " not allowed by ACL");
  }
  // Naming a window that was not opened gets the same refusal as naming none.
  EXPECT_EQ(message_of(program.invoke("plugin:updater|check", "{}", {{"X-Lumivora-Window", "other"}})),
            "Command updater.check not allowed by ACL");
  // An unknown command is told apart from a forbidden one: its answer repeats the full name as it
  // was sent.
  EXPECT_EQ(message_of(program.invoke("plugin:updater|nothing", "{}")), "Command plugin:updater|nothing not found");
  // The refusals must come before any network use. This has to run ahead of the permitted check
  // below.
  EXPECT_TRUE(server.requests().empty());

  const std::map<std::string, std::string> test_window{{"X-Lumivora-Window", "plugin-test"}};
  const auto checked = program.invoke("plugin:updater|check", "{}", test_window);
  ASSERT_EQ(checked.status, 200) << checked.body;
  const auto found = json::parse_json(checked.body).value();
  EXPECT_EQ(found.find("version")->as_string(), "0.7.0");
  // The id is a JSON number, turned into text because the arguments of download and install are
  // spliced together by hand.
  const std::string rid = std::to_string(found.find("rid")->as_uint());

  // Opened before the download is invoked, so a listener is there when the first message is sent.
  EventStream events(program);
  const auto downloaded =
      program.invoke("plugin:updater|download", R"({"rid":)" + rid + R"(,"onEvent":"dl-1"})", test_window);
  ASSERT_EQ(downloaded.status, 200) << downloaded.body;
  const std::string size = std::to_string(fs::file_size(spec.artifact));
  EXPECT_EQ(events.next("channel:dl-1"), R"({"event":"Started","data":{"contentLength":)" + size + "}}");
  // Between Started and Finished only Progress messages may arrive. Their number is left open.
  for (auto message = events.next("channel:dl-1"); message; message = events.next("channel:dl-1")) {
    if (*message == R"({"event":"Finished"})") break;
    EXPECT_TRUE(message->starts_with(R"({"event":"Progress","data":{"chunkLength":)")) << *message;
  }

  // Only the release the program's own check accepted installs.
  const std::string install_args = R"({"updateRid":)" + rid + R"(,"bytesRid":)" + downloaded.body + "}";
  // The download's body is itself the id of the bytes: with rid 3 and body 4 the arguments are
  // {"updateRid":3,"bytesRid":4}.
  EXPECT_EQ(message_of(program.invoke("plugin:updater|install", install_args, test_window)),
            "Lumivora installs only the release its own update check accepted; check for updates first");
  // This is the program's own check, not the plugin's. Once it reports a release, the very same
  // arguments are accepted below, so the refused attempt has not used up either id.
  EXPECT_EQ(json::parse_json(program.invoke("updater_check").body)->find("state")->as_string(), "available");
  const auto answer = program.invoke("plugin:updater|install", install_args, test_window);
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(program.wait(20s), 0) << program.stderr_text();
  // The new AppImage is a separate process that may write its log after the program has ended, so
  // the log is waited for.
  const std::string log = lumivora_test::wait_for_started_log(started);
  EXPECT_TRUE(log.starts_with(installed + "\n")) << log;
  EXPECT_EQ(lumivora_test::read_file(installed), lumivora_test::read_file(spec.artifact));
}

}  // namespace
}  // namespace lumivora::testing::updater_plugin
