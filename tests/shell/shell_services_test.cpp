// Shell services that tests and the desktop rely on: scripted dialog answers,
// the event stream's wire form, and the single-instance socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "shell/dialogs.h"
#include "shell/events.h"
#include "shell/front_door.h"
#include "shell/single_instance.h"
#include "shell/token.h"

namespace lumivora::shell {
namespace {

namespace fs = std::filesystem;

struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "lumivora-shell-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  std::string path;
};

TEST(ScriptedDialogs, AnswerInOrderAndReadTheFileAgainEachTime) {
  Folder folder;
  const std::string file = folder.path + "/answers";
  std::ofstream(file) << "/a/one.jpg\n\n/b/x.jpg\t/b/y.jpg\n";
  auto dialogs = make_scripted_dialogs(file);
  EXPECT_EQ(dialogs->pick({}), (std::vector<std::string>{"/a/one.jpg"}));
  EXPECT_EQ(dialogs->pick({}), std::nullopt) << "an empty line cancels";
  EXPECT_EQ(dialogs->pick({}), (std::vector<std::string>{"/b/x.jpg", "/b/y.jpg"}));
  EXPECT_EQ(dialogs->pick({}), std::nullopt) << "no more answers: cancelled";
  std::ofstream(file, std::ios::app) << "/c/later\n/d/later\n";
  EXPECT_EQ(dialogs->pick({}), (std::vector<std::string>{"/d/later"})) << "the fifth dialog takes the fifth line";
  EXPECT_EQ(make_scripted_dialogs("")->pick({}), std::nullopt);
}

TEST(EventStream, FramesEveryLineOfThePayload) {
  EXPECT_EQ(format_server_sent_event("library:changed", "{\"a\":1}"), "event: library:changed\ndata: {\"a\":1}\n\n");
  EXPECT_EQ(format_server_sent_event("x\ny", "1\n2"), "event: x y\ndata: 1\ndata: 2\n\n");
  EventHub hub;
  auto a = hub.subscribe(), b = hub.subscribe();
  EXPECT_EQ(hub.emit("e", "null"), 2u);
  EXPECT_EQ(a->next(10), "event: e\ndata: null\n\n");
  hub.unsubscribe(a);
  EXPECT_EQ(hub.emit("e", "1"), 1u);
  EXPECT_EQ(b->next(10), "event: e\ndata: null\n\n");
  EXPECT_EQ(b->next(10), "event: e\ndata: 1\n\n");
  EXPECT_EQ(b->next(10), std::nullopt);
}

TEST(LaunchToken, IsFreshAndComparedWhole) {
  const auto a = make_launch_token(), b = make_launch_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(constant_time_equal(a, a));
  EXPECT_FALSE(constant_time_equal(a, b));
  EXPECT_FALSE(constant_time_equal(a, a.substr(0, 31)));
  EXPECT_FALSE(constant_time_equal("", a));
  EXPECT_EQ(query_value("a=1&t=x%20y&t=z", "t"), "x y");
  EXPECT_EQ(query_value("tt=1", "t"), "");
}

TEST(SingleInstance, HandsOverToTheFirstAndRecoversAStaleSocket) {
  Folder folder;
  const std::string path = folder.path + "/app.sock";
  // A socket file left by a crashed instance: bound once, nobody listening.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  bool handed = true;
  auto first = SingleInstance::acquire(path, {{"lumivora"}, "/"}, handed);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  EXPECT_FALSE(handed);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_all, fs::perms::none);

  std::promise<HandOver> received;
  (*first)->start([&](HandOver h) { received.set_value(std::move(h)); });
  const HandOver mine{{"lumivora", "a b.jpg", "", "app.lumivora.desktop:/oauth/callback?x=1"}, "/home/u/Pictures"};
  auto second = SingleInstance::acquire(path, mine, handed);
  ASSERT_TRUE(second);
  EXPECT_TRUE(handed);
  EXPECT_EQ(*second, nullptr);
  auto got = received.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const HandOver h = got.get();
  EXPECT_EQ(h.cwd, mine.cwd);
  EXPECT_EQ(h.args, mine.args);
  first->reset();
  EXPECT_FALSE(fs::exists(path)) << "the socket goes with the instance";
}

}  // namespace
}  // namespace lumivora::shell
