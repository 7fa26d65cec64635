// The install sequence: work stops first (the gate waits for running work,
// open exports and uploads refuse), then the checked installer replaces the
// running AppImage and exactly that file starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "commands/updater_commands.h"
#include "library_road_fixture.h"
#include "updater/update_check.h"
#include "updater/update_download.h"
#include "updater_fixture.h"

namespace update_install_cases {

using namespace updater_test;
using namespace std::chrono_literals;

namespace {

// Joins the updater context of the base fixture with an application state and an install target,
// so that the whole sequence runs against files in the temporary directory.
class UpdateInstall : public UpdaterTest {
 protected:
  // The base class is built first, so its directory can already be used to open the state here.
  UpdateInstall() : state(library_road_test::open_state(dir.file("app"))) {
    installed = dir.file("Lumivora.AppImage");
    lumivora_test::make_test_appimage(installed, "installed 0.6.0");
    ::setenv("LUMIVORA_TEST_APPIMAGE_LOG", dir.file("started.log").c_str(), 1);
    target.appimage = installed.string();
    // The space in the second argument shows that arguments reach the new program one by one and
    // are not split again on the way.
    target.program_args = {"--flag", "/photos/a b.jpg"};
    // Merely notes the request. The test process has to live on to look at the result.
    target.quit = [this] { quit = true; };
  }
  void download() {
    publish(spec());
    auto checked = updater::check_for_update(context, false);
    ASSERT_TRUE(checked) << checked.error();
    auto downloaded = updater::download_update(context);
    ASSERT_TRUE(downloaded) << downloaded.error();
  }
  Outcome<void> install() { return commands::updater_install(context, state, target); }
  // Preparing and installing are separate flags, and a refused install has to clear both, or new
  // work would stay paused.
  bool flags_clear() const { return !state->update_preparing && !state->update_installing; }
  // The started program's log, once it has written it.
  std::string started_log() {
    // The program may be caught halfway through writing, so the text counts as complete once it
    // has the parent entry and ends in a newline. After 20 seconds the empty result makes the
    // comparison fail instead of hanging the test.
    const auto path = dir.file("started.log");
    for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
      std::ifstream in(path);
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (all.find("parent=") != std::string::npos && all.back() == '\n') return all;
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }

  std::shared_ptr<app_state::NativeState> state;
  fs::path installed;
  commands::InstallTarget target;
  // Atomic because install may run on a thread other than the one that reads this.
  std::atomic<bool> quit{false};
};

TEST_F(UpdateInstall, WaitsForRunningWorkThenStartsTheCheckedFileInPlaceOfTheRunningOne) {
  download();
  auto permit = app_state::acquire_work_permit(*state);  // a scan still runs
  ASSERT_TRUE(permit);
  std::optional<Outcome<void>> answer;
  std::thread installing([&] { answer = install(); });
  // Waits until the install has announced itself, but for 10 seconds at most, so that one that
  // never starts fails the assertion below.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !state->update_preparing && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(state->update_preparing.load());
  // While the install waits, new work is refused and the old runs on.
  EXPECT_EQ(app_state::acquire_work_permit(*state).error(),
            "An app update is preparing to install; new work is paused");
  EXPECT_FALSE(answer.has_value());
  { auto finished = std::move(*permit); }  // the scan ends
  // The permit was moved into a local that ended with its scope. That gives it back, and the
  // install can go on and be joined.
  installing.join();
  ASSERT_TRUE(*answer) << answer->error();
  EXPECT_TRUE(quit.load());

  const std::string log_text = started_log();
  // The first line is the installed path and not the cache path, and the parent is this process:
  // the replaced file was started directly, with its arguments in order.
  EXPECT_EQ(log_text, installed.string() + "\n--flag\n/photos/a b.jpg\nparent=" + std::to_string(::getpid()) + "\n");
  EXPECT_EQ(lumivora_test::read_file(installed), lumivora_test::read_file(artifact));
  EXPECT_EQ(log.states().back(), "installing");
  EXPECT_TRUE(state->update_installing.load());  // new work stays refused until the program ends
}

TEST_F(UpdateInstall, OpenWorkOrAChangedInstallerRefusesAndLeavesWorkAllowed) {
  // Open work is named before a missing installer, uploads first, then exports, then edits.
  const auto upload = [&](bool open) {
    (void)state->upload_tasks.with([&](auto& map) {
      if (open) map.emplace("t", std::make_shared<std::atomic<bool>>(false));
      else map.clear();
    });
  };
  const auto video_export = [&](bool open) {
    (void)state->video_exports.with([&](auto& map) {
      // A null entry will do, as an export counts as open by being in the map.
      if (open) map.emplace("export", nullptr);
      else map.clear();
    });
  };
  const auto edit = [&](bool open) {
    (void)state->edit_sessions.with([&](auto& map) {
      if (open) map.emplace("session", app_state::EditSessionEntry{"photo", {}, {}});
      else map.clear();
    });
  };
  // Every row leaves out something that ranks higher. With exports and edits open the error names
  // exports, with edits alone it names edits, and with nothing open the missing installer comes
  // up.
  struct Case {
    bool upload, video_export, edit;
    std::string error;
  } cases[] = {
      {true, true, true, "Finish or cancel active uploads before installing an update"},
      {true, false, true, "Finish or cancel active uploads before installing an update"},
      {false, true, true, "Finish or cancel active exports before installing an update"},
      {false, false, true, "Save or cancel open photo edits before installing an update"},
      {false, false, false, "Download the verified installer before continuing"},
  };
  for (const auto& c : cases) {
    upload(c.upload);
    video_export(c.video_export);
    edit(c.edit);
    EXPECT_EQ(install().error(), c.error) << c.upload << c.video_export << c.edit;
    EXPECT_TRUE(flags_clear()) << c.error;
  }
  // The permit is a temporary and is given back at the end of the statement, so it does not hold
  // up the installs below.
  EXPECT_TRUE(app_state::acquire_work_permit(*state));

  download();
  video_export(true);
  // The same refusal with an installer at hand, so open work stops the install even when nothing
  // else is in its way.
  EXPECT_EQ(install().error(), "Finish or cancel active exports before installing an update");
  video_export(false);
  EXPECT_TRUE(flags_clear());

  // A packaged copy is refused before any work is asked to stop: a running
  // scan and a storage scan go on untouched.
  auto packaged = target;
  packaged.appimage.reset();
  // A stand-alone flag for a storage scan. It would turn true if the install asked that scan to
  // stop.
  auto storage_scan = std::make_shared<std::atomic<bool>>(false);
  (void)state->unused_data_scans.with([&](auto& map) { map.emplace("scan", storage_scan); });
  {
    auto scan = app_state::acquire_work_permit(*state);
    ASSERT_TRUE(scan);
    // The permit is held by this very thread, so an install that waited for running work would
    // never return. Coming back with the error proves that the refusal comes first.
    EXPECT_EQ(commands::updater_install(context, state, packaged).error(),
              "This copy of Lumivora was not installed as an AppImage; get the new version from the download page");
  }
  EXPECT_FALSE(storage_scan->load());
  (void)state->unused_data_scans.with([](auto& map) { map.clear(); });
  EXPECT_TRUE(flags_clear());
  EXPECT_TRUE(app_state::acquire_work_permit(*state));
  // Open work is named first on a packaged copy too.
  upload(true);
  EXPECT_EQ(commands::updater_install(context, state, packaged).error(),
            "Finish or cancel active uploads before installing an update");
  upload(false);

  // A copy, because the path is still needed after the failed install has dropped the record.
  const auto installer = *updater::get_verified_installer(*context.state);
  std::ofstream(installer.path, std::ios::binary | std::ios::app) << "more";
  // The four added bytes make the last check fail. The file is deleted and an error is published,
  // while the installed program keeps its old contents and no quit is asked for.
  EXPECT_EQ(install().error(), "The verified installer cache changed; download it again");
  EXPECT_FALSE(fs::exists(installer.path));
  EXPECT_EQ(log.states().back(), "error");
  EXPECT_TRUE(flags_clear());
  EXPECT_FALSE(quit.load());
  EXPECT_EQ(lumivora_test::read_file(installed).find("installed 0.6.0") != std::string::npos, true);
}

}  // namespace

}  // namespace update_install_cases
