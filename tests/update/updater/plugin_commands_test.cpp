// The updater plugin's own commands against the local release server: the
// check keeps the found update in the page's table, the downloads stream
// their messages and keep only verified bytes, and the installs start only
// the AppImage of the release the program's own check accepted, through the
// program's own install.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "commands/updater_plugin_commands.h"
#include "library_road_fixture.h"
#include "updater/plugin_installer.h"
#include "updater/update_check.h"
#include "updater/update_download.h"
#include "updater_fixture.h"

namespace plugin_commands_cases {

using namespace updater_test;
using namespace std::chrono_literals;

namespace {

// Drives the plugin by command name and JSON text, as a page does, with a local server behind it.
// A check answers a resource id, a download trades that id for a second one naming the received
// bytes, and an install needs both ids, so the tests call them in that order. One plugin lives
// through each test, which is why ids from earlier calls stay usable in later ones. Channel
// messages gather in a list under a mutex because one test runs its download on a second thread.
constexpr const char* kPage = "plugin-test";

class PluginCommands : public UpdaterTest {
 protected:
  // The running program is played by a small AppImage at `installed`, and the install target
  // points at it. The environment variable names the log that the last test reads to see what was
  // started.
  PluginCommands() : state(library_road_test::open_state(dir.file("app"))) {
    auto plugin_state = updater_plugin::setup_updater_plugin(context.source.config_json);
    EXPECT_TRUE(plugin_state) << plugin_state.error();
    plugin.emplace(std::move(*plugin_state), "Lumivora", *models::parse_semver("0.6.0"));
    installed = dir.file("Lumivora.AppImage");
    lumivora_test::make_test_appimage(installed, "installed 0.6.0");
    ::setenv("LUMIVORA_TEST_APPIMAGE_LOG", dir.file("started.log").c_str(), 1);
    target.appimage = installed.string();
    target.program_args = {"--flag"};
    // Quitting only sets a flag, so the test process lives on and can check whether an install
    // asked for it.
    target.quit = [this] { quit = true; };
  }

  // Runs one command to its end on the calling thread and gives back the plugin's answer text or
  // error. `args` must be valid JSON, since its parse result is unwrapped without a check.
  lumivora::Outcome<std::string> run(const std::string& command, const std::string& args,
                                     const std::string& page = kPage) {
    // Each call takes a new ticket when it begins. A cancel ends the tickets taken before it, so a
    // later call in the same test downloads as usual.
    auto services =
        commands::updater_plugin_services(context, state, target, std::make_shared<updater::DownloadTicket>());
    // Turns the `onEvent` argument into a sender. The error given here reaches the caller behind
    // the plugin's own prefix, as "invalid args `onEvent` for command `download`: not a channel".
    const updater_plugin::ChannelOpen channels =
        [this](const json::Value& reference) -> std::expected<updater_plugin::ChannelSend, std::string> {
      if (!reference.is_string() || reference.as_string().empty()) return std::unexpected(std::string("not a channel"));
      // The sender holds its own copy of the name, so it does not depend on the JSON value it was
      // read from. A Finished message on channel "events" is stored as `events
      // {"event":"Finished"}`.
      return [this, name = reference.as_string()](std::string_view message) {
        std::lock_guard hold(mutex);
        messages.push_back(name + " " + std::string(message));
      };
    };
    return plugin->run(page, command, json::parse_json(args).value(), services, channels);
  }
  // Publishes a release of `file` and answers the rid of its checked update.
  std::uint32_t check_release_of(const fs::path& file) {
    // Only the artifact differs from the default spec. Version and file name stay the same, so
    // artifact_path() is right for whichever file was published.
    auto s = spec();
    s.artifact = file;
    publish(s);
    auto found = run("check", "{}");
    EXPECT_TRUE(found) << found.error();
    // A failed check gives 0 after the EXPECT has already marked the test as failed.
    return found ? static_cast<std::uint32_t>(json::parse_json(*found)->find("rid")->as_uint()) : 0;
  }
  // `extra` goes in just before the closing brace and must bring its own leading comma: rid 7 with
  // `,"headers":[]` gives `{"rid":7,"onEvent":"events","headers":[]}`.
  std::string download_args(std::uint32_t rid, const std::string& extra = "") {
    return R"({"rid":)" + std::to_string(rid) + R"(,"onEvent":"events")" + extra + "}";
  }
  // Hands out a copy made under the lock, so the caller can walk it while a download may still be
  // adding messages.
  std::vector<std::string> sent() {
    std::lock_guard hold(mutex);
    return messages;
  }
  // Cuts the origin off the artifact's URL, which leaves the path under which the server is told
  // to serve it and by which its requests are recognised.
  std::string artifact_path() const {
    return lumivora_test::canonical_artifact_url(spec()).substr(server.origin().size());
  }
  std::shared_ptr<app_state::NativeState> state;
  // Optional because it can be built only after the configuration has been read in the
  // constructor's body.
  std::optional<updater_plugin::UpdaterPlugin> plugin;
  fs::path installed;
  commands::InstallTarget target;
  std::atomic<bool> quit{false};
  // Guards `messages`, which the channel senders fill from whichever thread runs the command.
  std::mutex mutex;
  std::vector<std::string> messages;
};

TEST_F(PluginCommands, CheckKeepsTheFoundUpdateOrAnswersNull) {
  publish(spec());
  auto first = run("check", "{}");
  ASSERT_TRUE(first) << first.error();
  const auto answer = json::parse_json(*first).value();
  EXPECT_EQ(answer.find("currentVersion")->as_string(), "0.6.0");
  EXPECT_EQ(answer.find("version")->as_string(), "0.7.0");
  EXPECT_EQ(answer.find("date")->as_string(), "2025-06-01T08:30:00Z");
  EXPECT_EQ(answer.find("body")->as_string(), "Faster scans.");
  EXPECT_EQ(answer.find("rawJson")->find("version")->as_string(), "0.7.0");
  // The same release checked twice gets two entries in the table, so an id already given out is
  // not reused or redirected.
  const auto second = json::parse_json(*run("check", "{}")).value();
  EXPECT_NE(second.find("rid")->as_uint(), answer.find("rid")->as_uint());
  // The same release check as the program's own: its transport, and the Accept header it adds.
  EXPECT_EQ(server.requests().back().headers.at("accept"), "application/json");

  // The published version now equals the installed 0.6.0. Finding nothing newer is a successful
  // answer, the JSON text `null`, and not an error.
  auto same = spec();
  same.version = "0.6.0";
  publish(same);
  EXPECT_EQ(*run("check", "{}"), "null");

  // The `\n` in the second row is a JSON escape inside a raw string: the arguments parse well, and
  // the header value then holds a real line break.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"headers":[["bad name","v"]]})", "invalid HTTP header name"},
      {R"({"headers":[["x-a","line\nbreak"]]})", "failed to parse header value"},
      {R"({"timeout":"soon"})",
       "invalid args `timeout` for command `check`: invalid type: string \"soon\", expected u64"},
      {R"({"allowDowngrades":1})",
       "invalid args `allowDowngrades` for command `check`: invalid type: integer `1`, expected a boolean"},
  };
  // The count is taken before the refused calls and compared after them, which proves that bad
  // arguments are turned away before a request goes out.
  const std::size_t asked = server.requests().size();
  for (const auto& [args, error] : refusals) EXPECT_EQ(run("check", args).error(), error) << args;
  EXPECT_EQ(server.requests().size(), asked);
}

TEST_F(PluginCommands, ADownloadStreamsItsMessagesInOrderAndKeepsOnlyVerifiedBytes) {
  const std::uint32_t rid = check_release_of(artifact);
  lumivora_test::FileAnswer slow;
  slow.body = lumivora_test::read_file(artifact);
  slow.chunk_delay = 5ms;  // the body comes in many chunks
  server.serve(artifact_path(), slow);
  auto bytes_rid = run("download", download_args(rid));
  ASSERT_TRUE(bytes_rid) << bytes_rid.error();
  // The bytes get an id of their own, and the update keeps its id, so it can be downloaded again
  // further down.
  EXPECT_NE(*bytes_rid, std::to_string(rid));
  EXPECT_EQ(server.requests().back().headers.at("accept"), "application/octet-stream");

  const auto events = sent();
  const std::uint64_t size = fs::file_size(artifact);
  // Started, at least two Progress messages and Finished make four. With fewer, the body would
  // have come in one piece and the sum below would prove little.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), R"(events {"event":"Started","data":{"contentLength":)" + std::to_string(size) + "}}");
  EXPECT_EQ(events.back(), R"(events {"event":"Finished"})");
  std::uint64_t total = 0;
  // Skips the first and last message, which were compared above. Each one between must be
  // Progress, and its text is parsed after cutting off the "events " that the sender put in front.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    const auto message = json::parse_json(events[i].substr(std::string("events ").size())).value();
    ASSERT_EQ(message.find("event")->as_string(), "Progress") << events[i];
    total += message.find("data")->find("chunkLength")->as_uint();
  }
  // Chunk lengths are increments and not running totals, so their sum must be the whole file.
  EXPECT_EQ(total, size);

  // Headers given to the download replace the update's, an Accept among them.
  ASSERT_TRUE(run("download", download_args(rid, R"(,"headers":[["Accept","*/*"]])")));
  EXPECT_EQ(server.requests().back().headers.at("accept"), "*/*");
}

TEST_F(PluginCommands, FailedDownloadsKeepNothing) {
  const std::uint32_t rid = check_release_of(artifact);
  std::string tampered = lumivora_test::read_file(artifact);
  // Flips bits in one middle byte and keeps the length. The transfer therefore completes, and only
  // the signature check can refuse it.
  tampered[tampered.size() / 2] ^= 0x55;
  lumivora_test::FileAnswer changed;
  changed.body = tampered;
  server.serve(artifact_path(), changed);
  EXPECT_EQ(run("download", download_args(rid)).error(),
            "The updater signature is invalid: The signature verification failed");
  EXPECT_EQ(sent().back(), R"(events {"event":"Finished"})");  // the bytes were all in before the check

  // Cleared so that the emptiness check below speaks of the 404 alone: a refused status ends the
  // call before even Started is sent.
  messages.clear();
  lumivora_test::FileAnswer missing;
  missing.status = 404;
  server.serve(artifact_path(), missing);
  EXPECT_EQ(run("download", download_args(rid)).error(), "`Download request failed with status: 404 Not Found`");
  EXPECT_TRUE(sent().empty());

  // Neither failure added a resource: the next id in the table follows the update's.
  lumivora_test::FileAnswer good;
  good.body = lumivora_test::read_file(artifact);
  server.serve(artifact_path(), good);
  EXPECT_EQ(*run("download", download_args(rid)), std::to_string(rid + 1));
}

TEST_F(PluginCommands, ACancelEndsARunningDownloadWithoutItsLastMessage) {
  const std::uint32_t rid = check_release_of(artifact);
  lumivora_test::FileAnswer trickle;
  trickle.body = lumivora_test::read_file(artifact);
  trickle.trickle = true;
  server.serve(artifact_path(), trickle);
  // Written by the second thread and read only after join(), so it needs no lock.
  std::optional<lumivora::Outcome<std::string>> answer;
  std::thread call([&] { answer = run("download", download_args(rid)); });
  // Waits until the server has begun its 200 answer. A cancel sent earlier could end the call
  // before the transfer, and the test would no longer cover a running download.
  ASSERT_TRUE(server.wait_for([&](const auto& seen) {
    return !seen.empty() && seen.back().target == artifact_path() && seen.back().status == 200;
  }));
  updater::cancel_update_downloads();
  call.join();
  EXPECT_EQ(answer->error(), updater::kDownloadCancelled);
  EXPECT_TRUE(answer->error().is(lumivora::FailureKind::Cancelled));
  for (const auto& message : sent()) EXPECT_EQ(message.find("Finished"), std::string::npos) << message;
  // The server sees the connection close, so the cancel stops the transfer itself and not just the
  // waiting call.
  EXPECT_TRUE(server.wait_for([&](const auto& seen) { return seen.back().closed; }));
}

TEST_F(PluginCommands, IdsAndArgumentsAreChecked) {
  const std::uint32_t rid = check_release_of(artifact);
  const std::string bytes_rid = *run("download", download_args(rid));
  const std::string wrong_kind = "The resource id " + std::to_string(rid) + " is invalid.";
  // An id of the wrong kind reads the same as an unknown one. Were the update 4 and its bytes 5, a
  // download of 5 would fail on 5, an install with 4 and 4 on 4 as bytes, and an install with 5
  // and 5 on 5 as update.
  const std::pair<std::pair<const char*, std::string>, std::string> cases[] = {
      {{"download", R"({"onEvent":"events"})"},
       "invalid args `rid` for command `download`: command download missing required key rid"},
      {{"download", R"({"rid":)" + std::to_string(rid) + "}"},
       "invalid args `onEvent` for command `download`: command download missing required key onEvent"},
      {{"download", R"({"rid":)" + std::to_string(rid) + R"(,"onEvent":""})"},
       "invalid args `onEvent` for command `download`: not a channel"},
      {{"download", R"({"rid":"1","onEvent":"events"})"},
       "invalid args `rid` for command `download`: invalid type: string \"1\", expected u32"},
      {{"download", download_args(999)}, "The resource id 999 is invalid."},
      {{"download", download_args(static_cast<std::uint32_t>(std::stoul(bytes_rid)))},
       "The resource id " + bytes_rid + " is invalid."},
      {{"download", download_args(rid, R"(,"headers":[["bad name","1"]])")}, "invalid HTTP header name"},
      {{"install", R"({"updateRid":)" + std::to_string(rid) + R"(,"bytesRid":)" + std::to_string(rid) + "}"},
       wrong_kind},
      {{"install", R"({"updateRid":)" + bytes_rid + R"(,"bytesRid":)" + bytes_rid + "}"},
       "The resource id " + bytes_rid + " is invalid."},
      {{"other", "{}"}, "Command other not found"},
  };
  const std::size_t asked = server.requests().size();
  for (const auto& [call, error] : cases) EXPECT_EQ(run(call.first, call.second).error(), error) << call.second;
  EXPECT_EQ(server.requests().size(), asked);
  // An id names nothing in another page's table.
  EXPECT_EQ(run("download", download_args(rid), "main").error(),
            "The resource id " + std::to_string(rid) + " is invalid.");
}

TEST_F(PluginCommands, WindowsInstallersAndUnknownBytesAreRefused) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const std::string only = ", which cannot run on Linux; Lumivora installs only a verified AppImage";
  // The two rows with an explicit length count every byte: 8 and the 8 of " package" make 16, 4
  // and the 7 of " bundle" make 11.
  const Case cases[] = {
      {"nsis", "MZ\x90\x00 installer", "The update is a Windows (NSIS) installer" + only},
      {"msi", std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1 package", 16),
       "The update is a Windows Installer (MSI) package" + only},
      {"zip", std::string("PK\x03\x04 bundle", 11), "The update is a zip bundle of Windows installers" + only},
      {"pdf", "%PDF-1.7", "invalid updater binary format"},
  };
  const std::string running = lumivora_test::read_file(installed);
  for (const auto& c : cases) {
    const auto file = dir.file("scratch") / (std::string(c.name) + ".bin");
    std::ofstream(file, std::ios::binary) << c.bytes;
    // The file is published like a proper release, so its download passes verification. The
    // refusal comes only at the install, from the content.
    const std::uint32_t rid = check_release_of(file);
    auto bytes_rid = run("download", download_args(rid));
    ASSERT_TRUE(bytes_rid) << c.name << ": " << bytes_rid.error();
    EXPECT_EQ(run("install", R"({"updateRid":)" + std::to_string(rid) + R"(,"bytesRid":)" + *bytes_rid + "}").error(),
              c.error)
        << c.name;
    // The combined command must refuse with the same words as the two separate steps.
    EXPECT_EQ(run("download_and_install", download_args(rid)).error(), c.error) << c.name;
  }
  // After all the refusals nothing is left in the cache, no quit was asked for, and the installed
  // file still has the bytes read before the loop.
  EXPECT_TRUE(cache_files().empty());
  EXPECT_FALSE(quit.load());
  EXPECT_EQ(lumivora_test::read_file(installed), running);
}

TEST_F(PluginCommands, InstallStartsOnlyTheReleaseTheProgramsOwnCheckAcceptedInPlaceOfTheRunningOne) {
  const auto install_args = [](std::uint32_t update, const std::string& bytes) {
    return R"({"updateRid":)" + std::to_string(update) + R"(,"bytesRid":)" + bytes + "}";
  };
  const std::uint32_t rid = check_release_of(artifact);
  auto bytes_rid = run("download", download_args(rid));
  ASSERT_TRUE(bytes_rid) << bytes_rid.error();
  // The plugin's own check and a verified download are not enough: until the program's check below
  // has accepted this release, its install is refused.
  EXPECT_EQ(run("install", install_args(rid, *bytes_rid)).error(), updater::kNotTheCheckedRelease);
  ASSERT_EQ(updater::check_for_update(context, false)->state, "available");

  // Another signed AppImage is not the release the program accepted.
  const auto other = dir.file("scratch") / "other.AppImage";
  lumivora_test::make_test_appimage(other, "other 0.7.0");
  // This publishes the other file under the same version. The plugin finds and downloads it, but
  // the release accepted by the program stays the first one.
  const std::uint32_t other_rid = check_release_of(other);
  auto other_bytes = run("download", download_args(other_rid));
  ASSERT_TRUE(other_bytes) << other_bytes.error();
  EXPECT_EQ(run("install", install_args(other_rid, *other_bytes)).error(), updater::kNotTheCheckedRelease);
  EXPECT_FALSE(quit.load());

  // The first pair of ids still works after the refusals and the second download, and now matches
  // the accepted release.
  auto installed_answer = run("install", install_args(rid, *bytes_rid));
  ASSERT_TRUE(installed_answer) << installed_answer.error();
  EXPECT_EQ(*installed_answer, "null");
  EXPECT_TRUE(quit.load());
  EXPECT_EQ(lumivora_test::read_file(installed), lumivora_test::read_file(artifact));
  // The log holds the path, the target's arguments and the parent's process id, each on its own
  // line. The new file was thus started from the old place, with the old arguments, by this very
  // process.
  EXPECT_EQ(lumivora_test::wait_for_started_log(dir.file("started.log")),
            installed.string() + "\n--flag\nparent=" + std::to_string(::getpid()) + "\n");
}

}  // namespace

}  // namespace plugin_commands_cases
