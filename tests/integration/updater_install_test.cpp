// Self-update through the real program: check, download and install against
// the local release server; the program ends with code 0 once exactly the
// checked AppImage, put in place of the running one, has started.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "https_server.h"
#include "json/json.h"
#include "program.h"
#include "release_fixture.h"

namespace lumivora::testing::updater_install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string state_of(const HttpAnswer& answer) {
  auto parsed = json::parse_json(answer.body);
  if (!parsed || !parsed->find("state")) return "<" + answer.body + ">";
  return parsed->find("state")->as_string();
}

TEST(UpdaterInstall, TheCheckedAppImageReplacesTheRunningOneAndStarts) {
  TempDir home;
  lumivora_test::TestHttpsServer server(home.path());
  const auto key = lumivora_test::make_minisign_key(home.path(), "release");
  const auto spec = lumivora_test::serve_test_release(server, key, home.path());

  const std::string installed = home.path() + "/Lumivora.AppImage";
  lumivora_test::make_test_appimage(installed, "installed 0.6.0");
  const std::string started = home.path() + "/started.log";
  DialogAnswers answers(home);
  Program program(home, {{"--headless"},
                         {{"LUMIVORA_TEST_DIALOG_ANSWERS", answers.path()},
                          {"LUMIVORA_TEST_UPDATE_ORIGIN", server.origin()},
                          {"LUMIVORA_TEST_UPDATE_TRUST", server.authority().bundle_path().string()},
                          {"LUMIVORA_TEST_UPDATER_PUBKEY", key.pubkey_base64},
                          {"APPIMAGE", installed},
                          {"LUMIVORA_TEST_APPIMAGE_LOG", started}},
                         "",
                         true});
  EXPECT_EQ(state_of(program.invoke("updater_status")), "idle");
  EXPECT_EQ(state_of(program.invoke("updater_check")), "available");
  EXPECT_EQ(state_of(program.invoke("updater_download")), "downloaded");
  // A copy of the installer goes where the user says, but never over what the program keeps.
  const std::string catalog = home.path() + "/data/app.lumivora.desktop/library.sqlite3";
  const std::string copy = home.path() + "/Lumivora-copy.AppImage";
  answers.answer(catalog);
  answers.answer(copy);
  EXPECT_EQ(program.invoke("updater_save_installer").body,
            json::write_json(json::Value("Lumivora keeps its own data in that folder. Choose another folder.")));
  EXPECT_EQ(program.invoke("updater_save_installer").body, json::write_json(json::Value(copy)));
  EXPECT_EQ(lumivora_test::read_file(copy), lumivora_test::read_file(spec.artifact));
  EXPECT_TRUE(lumivora_test::read_file(catalog).starts_with(std::string("SQLite format 3\0", 16)));
  const auto answer = program.invoke("updater_install");
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(program.wait(20s), 0) << program.stderr_text();

  const std::string log = lumivora_test::wait_for_started_log(started);
  EXPECT_TRUE(log.starts_with(installed + "\n")) << log;
  EXPECT_NE(log.find("\nparent="), std::string::npos) << log;
  EXPECT_EQ(log.find("\nparent=\n"), std::string::npos) << log;  // it was told whom to wait for
  EXPECT_EQ(lumivora_test::read_file(installed), lumivora_test::read_file(spec.artifact));
}

}  // namespace
}  // namespace lumivora::testing::updater_install
