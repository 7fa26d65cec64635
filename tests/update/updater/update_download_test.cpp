// Downloads of the checked installer: verified and kept with throttled
// progress, or refused (size, digest, signature, header, truncation) with
// nothing left behind but earlier installers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "commands/updater_commands.h"
#include "updater/update_check.h"
#include "updater/update_download.h"
#include "updater/updater_cache.h"
#include "updater_fixture.h"

namespace update_download_cases {

using namespace updater_test;

namespace {

// Adds what these cases share beyond the base fixture: a check against the release published last,
// and the path its artifact is requested under.
class UpdateDownload : public UpdaterTest {
 protected:
  // Needs a publish first. What the check finds is kept in context.state, where download_update
  // takes it from. A failed ASSERT here leaves this helper, not the test that called it.
  void check() {
    auto status = updater::check_for_update(context, false);
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(status->state, "available");
  }
  // The canonical URL starts with the server's origin, so cutting off that many characters leaves
  // the path that serve takes and that recorded requests carry as their target. It holds for the
  // plain spec(), not for a changed one.
  std::string artifact_path() const {
    return lumivora_test::canonical_artifact_url(spec()).substr(server.origin().size());
  }
};

TEST_F(UpdateDownload, TheInstallerIsVerifiedAndKeptWithProgress) {
  // With no check on record the download is refused before it publishes a status, hence the empty
  // log on the next line.
  EXPECT_EQ(updater::download_update(context).error(), "Check for an update before downloading");
  EXPECT_TRUE(log.statuses().empty());
  publish(spec());
  check();
  // Drops the statuses of the check, so that the first state seen below is the download's own.
  log.clear();
  lumivora_test::FileAnswer slow;
  slow.body = lumivora_test::read_file(artifact);
  slow.chunk_delay = std::chrono::milliseconds(5);
  // Replaces the fast answer that publish put at the same path. The bytes stay the signed ones, so
  // the slow transfer still verifies.
  server.serve(artifact_path(), slow);

  auto status = updater::download_update(context);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->state, "downloaded");
  EXPECT_TRUE(status->manual_installer_available);
  const auto size = fs::file_size(artifact);
  EXPECT_EQ(status->downloaded_bytes, size);

  const auto statuses = log.statuses();
  const auto states = log.states();
  EXPECT_EQ(states.front(), "downloading");
  // The state just before the last one has to be verifying: the file is not reported as downloaded
  // until that step has been announced.
  EXPECT_EQ(states[states.size() - 2], "verifying");
  EXPECT_EQ(states.back(), "downloaded");
  // Progress must never go back and never pass the file's size. States other than downloading are
  // skipped, as their counts are not progress reports.
  std::uint64_t previous = 0;
  std::size_t progress_events = 0;
  for (const auto& s : statuses) {
    if (s.find("state")->as_string() != "downloading") continue;
    ++progress_events;
    const auto done = s.find("downloadedBytes")->as_uint();
    EXPECT_GE(done, previous);
    EXPECT_LE(done, size);
    previous = done;
  }
  // Throttling may drop reports in between but not the last one, or a progress bar would stop
  // short of the full size.
  EXPECT_EQ(previous, size);
  // About 47 chunks of 16 KiB arrive, 5 ms apart: throttled, far fewer reports.
  EXPECT_LT(progress_events, 20u);

  auto installer = updater::get_verified_installer(*context.state);
  ASSERT_TRUE(installer) << installer.error();
  EXPECT_EQ(lumivora_test::read_file(installer->path), lumivora_test::read_file(artifact));
  // One file in the whole cache means that no staging copy is left beside the installer.
  EXPECT_EQ(cache_files(), std::vector<fs::path>{installer->path});
  EXPECT_TRUE(updater::check_cached_installer(*installer));

  // Downloading again keeps only the new installer file.
  auto again = updater::download_update(context);
  ASSERT_TRUE(again) << again.error();
  auto second = updater::get_verified_installer(*context.state);
  // Both downloads have the same version and the same bytes and still get different paths, so a
  // path must not be taken as fixed for a release. Use the one on record.
  EXPECT_NE(second->path, installer->path);
  EXPECT_EQ(cache_files(), std::vector<fs::path>{second->path});

  // A second check of the same release carries the installer over.
  auto rechecked = updater::check_for_update(context, false);
  ASSERT_TRUE(rechecked) << rechecked.error();
  EXPECT_EQ(rechecked->state, "downloaded");
  EXPECT_EQ(rechecked->downloaded_bytes, size);
}

TEST_F(UpdateDownload, TamperedTruncatedOrWrongDownloadsAreRefused) {
  const std::string good = lumivora_test::read_file(artifact);
  std::string tampered = good;
  // Flipping bits of one byte in the middle keeps the length, so the size check passes and the
  // signature has to catch the change.
  tampered[tampered.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    lumivora_test::FileAnswer answer;
    // Compared as a prefix, because the message for a broken transfer goes on with a detail that
    // is not fixed here.
    std::string error_start;
  };
  lumivora_test::FileAnswer longer;
  longer.body = good + "x";
  lumivora_test::FileAnswer truncated;
  truncated.body = good;
  // Half of the body arrives, so the failure comes from the transfer itself, before there is a
  // whole file to verify.
  truncated.truncate_after = good.size() / 2;
  lumivora_test::FileAnswer changed;
  changed.body = tampered;
  lumivora_test::FileAnswer missing;
  missing.status = 404;
  lumivora_test::FileAnswer moved;
  moved.status = 302;
  // The target lies on the same server, and the expected error still names the 302: a redirect is
  // not followed even within the origin.
  moved.headers = {{"Location", server.origin() + "/elsewhere"}};
  const Case cases[] = {
      {"longer", longer,
       "The update Content-Length " + std::to_string(good.size() + 1) + " does not match the signed manifest size " +
           std::to_string(good.size())},
      {"truncated", truncated, "Could not download the update: "},
      {"changed bytes", changed, "The updater signature is invalid: The signature verification failed"},
      {"not found", missing, "The update download failed with HTTP status 404 Not Found"},
      {"redirect", moved, "The update download failed with HTTP status 302 Found"},
  };
  // One publish and one check serve all five cases. A refused download must therefore leave the
  // checked update in place, or the second case would fail for want of a check.
  publish(spec());
  check();
  for (const auto& c : cases) {
    server.serve(artifact_path(), c.answer);
    log.clear();
    auto status = updater::download_update(context);
    ASSERT_FALSE(status) << c.name;
    EXPECT_TRUE(status.error().message().starts_with(c.error_start)) << c.name << ": " << status.error();
    EXPECT_EQ(log.states().back(), "error") << c.name;
    EXPECT_TRUE(cache_files().empty()) << c.name;  // no staging file stays
  }

  // Releases whose signed announcement does not fit the bytes: a script in
  // place of the AppImage, a digest that is not the file's.
  const auto text_file = dir.file("scratch") / "Lumivora-0.7.0-x86_64.AppImage.txt";
  std::ofstream(text_file, std::ios::binary) << "#!/bin/sh\necho not an image\n";
  auto script = spec();
  // The expected error calls this update verified: its signature passes, and what the file
  // contains is the reason for the refusal.
  script.artifact = text_file;
  auto wrong_digest = spec();
  // Has the length of a SHA-256 in hex, so it is taken as a digest and fails when compared with
  // the file's.
  wrong_digest.sha256 = std::string(64, '0');
  const std::pair<lumivora_test::ReleaseSpec, std::string> releases[] = {
      {script, "The verified Linux update is not an AppImage"},
      {wrong_digest, "The signed update bytes do not match the SHA-256 announced by the manifest"},
  };
  for (const auto& [release, error] : releases) {
    // Here the announcement itself differs, so every round needs its own manifest and a new check,
    // unlike the loop above.
    publish(release);
    check();
    EXPECT_EQ(updater::download_update(context).error(), error);
    EXPECT_EQ(log.states().back(), "error") << error;
    EXPECT_TRUE(cache_files().empty()) << error;
  }
}

// A server that sends a byte a second keeps a download going until it is
// cancelled, also one still waiting for the updater; one that sends nothing
// ends it after the stall time. Either way the connection closes and no file stays.
TEST_F(UpdateDownload, AnEndlessDownloadEndsOnCancelAndAStalledOneAfterTheStallTime) {
  publish(spec());
  check();
  lumivora_test::FileAnswer trickle;
  trickle.body = lumivora_test::read_file(artifact);
  trickle.trickle = true;
  server.serve(artifact_path(), trickle);
  // Each is filled by its own thread and read after that thread is joined.
  std::optional<commands::AnswerText> running, waiting;
  // Looks at the newest request alone and compares its path, which tells the artifact's request
  // from the manifest's.
  const auto artifact_request = [target = artifact_path()](const auto& seen) {
    return !seen.empty() && seen.back().target == target;
  };
  std::thread first(
      [&] { running = commands::updater_download(context, std::make_shared<updater::DownloadTicket>()); });
  // The manifest's answer is a 200 too: wait for the artifact's own.
  ASSERT_TRUE(server.wait_for([&](const auto& seen) { return artifact_request(seen) && seen.back().status == 200; }));
  // Started once the first download is known to be receiving, which settles which of the two runs
  // and which one waits.
  std::thread second(
      [&] { waiting = commands::updater_download(context, std::make_shared<updater::DownloadTicket>()); });
  while (updater::update_downloads_asked() < 2) std::this_thread::yield();
  // Comes after both downloads have been counted as asked for. A cancel sent earlier could miss
  // the second one, which would then start its own endless transfer.
  commands::updater_cancel_download();
  first.join();
  EXPECT_EQ(running->error(), updater::kDownloadCancelled);
  second.join();  // the one that waited its turn ends without a request of its own
  EXPECT_EQ(waiting->error(), updater::kDownloadCancelled);
  EXPECT_TRUE(server.wait_for([&](const auto& seen) { return artifact_request(seen) && seen.back().closed; }));
  // A cancel goes back to available instead of error and keeps the checked update, so the stalled
  // download below needs no new check.
  EXPECT_EQ(log.states().back(), "available");
  EXPECT_TRUE(cache_files().empty());

  lumivora_test::FileAnswer stalled;
  stalled.stall = true;
  server.serve(artifact_path(), stalled);
  // Counted beforehand because the cancelled request has the same path and is already closed.
  // Without the count, the wait below could be satisfied by that old request.
  const std::size_t before = server.requests().size();
  ::setenv("LUMIVORA_TEST_NETWORK_STALL_MS", "1500", 1);
  const auto status = updater::download_update(context);
  ::unsetenv("LUMIVORA_TEST_NETWORK_STALL_MS");
  // The limit was set to 1500 ms and the message speaks of 2 seconds, so the time is given in
  // whole seconds and not cut down to 1.
  EXPECT_EQ(status.error(), "Could not download the update: no data arrived for 2 seconds");
  EXPECT_TRUE(server.wait_for([&](const auto& seen) { return seen.size() > before && seen.back().closed; }));
  // Exactly one more request: a stalled download is not tried again by itself.
  EXPECT_EQ(server.requests().size(), before + 1);
  EXPECT_TRUE(cache_files().empty());
}

// The download has to compare the record with what it started from before it keeps the file. One
// change removes the record, the other gives it a different version.
TEST_F(UpdateDownload, ACheckedUpdateReplacedDuringTheDownloadKeepsNoFileAndEndsInError) {
  publish(spec());
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"The selected update is no longer available",
       [this] { ASSERT_TRUE(updater::store_checked_update(*context.state, std::nullopt)); }},
      {"The selected update changed while it was downloading",
       [this] {
         // The star unwraps the outcome and leaves the optional record. The copy is edited and
         // stored back, so version 0.7.1 stands where the download began with 0.7.0.
         auto checked = *updater::copy_checked_update(*context.state);
         checked->update.version = "0.7.1";
         ASSERT_TRUE(updater::store_checked_update(*context.state, checked));
       }},
  };
  for (const auto& [error, change] : changes) {
    // Puts back a proper record in every round, since the change of the round before removed or
    // altered it.
    check();
    // The change lands while the bytes are verified, after the transfer.
    log.on_status = [&change](const json::Value& status) {
      if (status.find("state")->as_string() == "verifying") change();
    };
    auto status = updater::download_update(context);
    // The hook refers to this round's change, so it is taken out before the next round publishes
    // statuses.
    log.on_status = nullptr;
    ASSERT_FALSE(status) << error;
    EXPECT_EQ(status.error(), error);
    EXPECT_EQ(log.states().back(), "error") << error;
    EXPECT_TRUE(cache_files().empty()) << error;
  }
}

TEST_F(UpdateDownload, TheCachedInstallerIsCheckedAgainBeforeUse) {
  publish(spec());
  check();
  ASSERT_TRUE(updater::download_update(context));
  auto installer = *updater::get_verified_installer(*context.state);
  {
    // Opening for both reading and writing keeps the contents. One byte is overwritten at offset
    // 100 and the size stays the same, so comparing sizes would not notice it.
    std::fstream f(installer.path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put('\x7e');
  }
  EXPECT_EQ(updater::check_cached_installer(installer).error(),
            "The verified installer cache changed; download it again");
  // This copy still points to the changed record, yet the error is about the path: its form is
  // checked before the file's contents.
  auto renamed = installer;
  renamed.path.replace_extension(".exe");
  EXPECT_EQ(updater::check_cached_installer(renamed).error(),
            "The cached update path is not an absolute AppImage path");

  // Deletes the file, drops it from the state and publishes the error, so a later step cannot pick
  // up a path that is gone.
  ASSERT_TRUE(updater::fail_update_and_discard_installer(context, installer.path, "broken"));
  EXPECT_FALSE(fs::exists(installer.path));
  EXPECT_EQ(updater::get_verified_installer(*context.state).error(),
            "Download the verified installer before continuing");
  const auto last = log.statuses().back();
  EXPECT_EQ(last.find("state")->as_string(), "error");
  EXPECT_TRUE(last.find("installerSha256")->is_null());
  EXPECT_FALSE(last.find("manualInstallerAvailable")->as_bool());
  // The installer's own fields are reset, but the size of the download is still reported, as the
  // update itself remains known.
  EXPECT_FALSE(last.find("downloadBytes")->is_null());
}

TEST_F(UpdateDownload, StartUpCleanUpKeepsTheRecordedAndTheThreeNewestRecentFiles) {
  const fs::path version = context.cache_root / "direct-stable" / "0.7.0";
  const fs::path old_version = context.cache_root / "direct-stable" / "0.5.0";
  fs::create_directories(version);
  fs::create_directories(old_version);
  const auto now = fs::file_time_type::clock::now();
  std::vector<fs::path> files;
  // f0 is the newest and every further file is one hour older, up to f4 at four hours.
  for (int i = 0; i < 5; ++i) {
    files.push_back(version / ("f" + std::to_string(i) + "-x.AppImage"));
    std::ofstream(files.back()) << i;
    fs::last_write_time(files.back(), now - std::chrono::hours(i));
  }
  // At 8 days it is older than f0 to f2, so it goes whether its age or the number of kept files
  // decides.
  const fs::path stale = old_version / "stale.AppImage";
  std::ofstream(stale) << "old";
  fs::last_write_time(stale, now - std::chrono::hours(24 * 8));
  // Far older than the stale file, but its name does not look like an installer's. The clean-up
  // leaves such files alone.
  const fs::path odd = version / "name with space";
  std::ofstream(odd) << "kept";
  fs::last_write_time(odd, now - std::chrono::hours(24 * 30));
  // The recorded installer stays whatever its age and takes no place.
  lumivora::updater::CheckedUpdate checked;
  checked.installer = lumivora::updater::VerifiedInstaller{files[4], "f4", "", 1};
  fs::last_write_time(files[4], now - std::chrono::hours(24 * 9));
  ASSERT_TRUE(lumivora::updater::store_checked_update(*context.state, checked));

  ASSERT_TRUE(updater::clean_updater_cache(context));
  // f0, f1 and f2 fill the three places and f3 is the fourth. If the recorded f4 took a place as
  // well, f2 would be gone.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(files[i])) << i;
  EXPECT_FALSE(fs::exists(files[3]));
  EXPECT_TRUE(fs::exists(files[4]));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(old_version));  // emptied, so removed
  EXPECT_TRUE(fs::exists(odd));

  // While an updater operation runs, the clean-up gives way.
  std::unique_lock busy(*context.state->operation_lock);
  // The lock is held by this same thread, so a clean-up that waited for it would never return. It
  // has to try the lock and report that the cache is in use.
  EXPECT_EQ(updater::clean_updater_cache(context).error(), "The updater cache is currently in use");
}

}  // namespace

}  // namespace update_download_cases
