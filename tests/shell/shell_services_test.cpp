// Shell services that tests and the desktop rely on: scripted dialog answers,
// the event stream's wire form, and the single-instance socket and its folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>

#include "shell/dialogs.h"
#include "shell/events.h"
#include "shell/front_door.h"
#include "shell/single_instance.h"
#include "shell/token.h"

namespace lumivora::shell::shell_services_cases {
namespace {

namespace fs = std::filesystem;

// The cases run the shell services against real files, sockets and child processes. Those that
// touch the disk work in a Folder, whose destructor deletes its tree, so no socket or answer file
// reaches another case. For single instances, the first acquire yields an instance that takes
// hand-overs once started; a later acquire on the same path passes on its arguments and gets a
// null instance with the flag set. A second user is played by a forked child that drops its ids,
// reports through a pipe and waits to be killed.
struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "lumivora-shell-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a mutable string.
    path = mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  std::string path;
};

TEST(ScriptedDialogs, AnswerInOrderAndReadTheFileAgainEachTime) {
  Folder folder;
  const std::string file = folder.path + "/answers";
  // The unnamed stream closes at the end of the statement, so the lines are on disk before the
  // first pick. A tab separates the paths of one answer.
  std::ofstream(file) << "/a/one.jpg\n\n/b/x.jpg\t/b/y.jpg\n";
  auto dialogs = make_scripted_dialogs(file);
  EXPECT_EQ(dialogs->pick({}), (std::vector<std::string>{"/a/one.jpg"}));
  EXPECT_EQ(dialogs->pick({}), std::nullopt) << "an empty line cancels";
  EXPECT_EQ(dialogs->pick({}), (std::vector<std::string>{"/b/x.jpg", "/b/y.jpg"}));
  EXPECT_EQ(dialogs->pick({}), std::nullopt) << "no more answers: cancelled";
  // The fourth pick found no line but still counted. The appended lines are the fourth and fifth,
  // so the next pick skips /c/later and takes /d/later.
  std::ofstream(file, std::ios::app) << "/c/later\n/d/later\n";
  EXPECT_EQ(dialogs->pick({}), (std::vector<std::string>{"/d/later"})) << "the fifth dialog takes the fifth line";
  EXPECT_EQ(make_scripted_dialogs("")->pick({}), std::nullopt);
}

TEST(EventStream, FramesEveryLineOfThePayload) {
  EXPECT_EQ(format_server_sent_event("library:changed", "{\"a\":1}"), "event: library:changed\ndata: {\"a\":1}\n\n");
  // A line break would end the field, so the one in the name becomes a space and the one in the
  // payload starts another data line.
  EXPECT_EQ(format_server_sent_event("x\ny", "1\n2"), "event: x y\ndata: 1\ndata: 2\n\n");
  EventHub hub;
  auto a = hub.subscribe(), b = hub.subscribe();
  // emit answers how many subscribers it reached: two here, one after a has left.
  EXPECT_EQ(hub.emit("e", "null"), 2u);
  EXPECT_EQ(a->next(10), "event: e\ndata: null\n\n");
  hub.unsubscribe(a);
  EXPECT_EQ(hub.emit("e", "1"), 1u);
  // b has read nothing so far, so both events waited in its own queue and come out in the order
  // they were emitted.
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
  // The first t wins over the later one, and %20 is decoded.
  EXPECT_EQ(query_value("a=1&t=x%20y&t=z", "t"), "x y");
  // A name must match whole: tt is not t, and a name that is not there gives an empty value.
  EXPECT_EQ(query_value("tt=1", "t"), "");
}

TEST(SingleInstance, HandsOverToTheFirstAndRecoversAStaleSocket) {
  Folder folder;
  const std::string path = folder.path + "/app.sock";
  // A socket file left by a crashed instance: bound once, nobody listening.
  {
    // bind creates the socket file and close leaves it behind, so a later connect finds the name
    // but no listener.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // Starts true so that the check below shows acquire itself wrote false.
  bool handed = true;
  auto first = SingleInstance::acquire(path, {{"lumivora"}, "/"}, handed);
  ASSERT_TRUE(first) << first.error();
  // The result has two layers: the outer one tells success from error, the inner pointer is null
  // when the launch was handed to a running instance.
  ASSERT_TRUE(*first);
  EXPECT_FALSE(handed);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_all, fs::perms::none);

  std::promise<HandOver> received;
  (*first)->start([&](HandOver h) { received.set_value(std::move(h)); });
  // The space, the empty argument and the URL's punctuation would show an encoding that splits,
  // drops or joins arguments.
  const HandOver mine{{"lumivora", "a b.jpg", "", "app.lumivora.desktop:/oauth/callback?x=1"}, "/home/u/Pictures"};
  auto second = SingleInstance::acquire(path, mine, handed);
  ASSERT_TRUE(second);
  EXPECT_TRUE(handed);
  EXPECT_EQ(*second, nullptr);
  // The promise keeps its value, so the future may be taken after the hand-over has already
  // arrived.
  auto got = received.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const HandOver h = got.get();
  EXPECT_EQ(h.cwd, mine.cwd);
  EXPECT_EQ(h.args, mine.args);
  first->reset();
  EXPECT_FALSE(fs::exists(path)) << "the socket goes with the instance";
}

// Root makes files of another user; elsewhere the owner checks cannot be shown.
constexpr uid_t kOtherUser = 65534;

// Answers a socket that is bound but not listening, or -1. The caller closes it; the socket file
// stays until it is removed.
int bound_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs `body` in a child process as kOtherUser; answers the child's pid. The
// child writes one byte to `ready` when it has done its part.
pid_t as_other_user(int ready, const std::function<void()>& body) {
  const pid_t pid = ::fork();
  // The child ends by _exit or by a kill, so it never runs the parent's destructors; Folder's
  // would delete the tree still in use.
  if (pid == 0) {
    // The group goes first, because a process that has given up root may no longer change it.
    // Real, effective and saved ids are all set, so the child cannot turn back into root.
    if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
      ::_exit(2);
    body();
    const char done = 1;
    (void)::write(ready, &done, 1);
    ::pause();
    ::_exit(0);
  }
  return pid;
}

// The child sits in pause until it is killed; waitpid then reaps it so that no zombie is left.
void end_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(SingleInstance, NothingIsHandedToOrTakenFromAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "making another user's socket needs root";
  Folder folder;
  const std::string path = folder.path + "/app.sock";
  bool handed = false;

  // A socket file of another user at our name: refused, left alone.
  const int planted = bound_socket(path);
  ASSERT_GE(planted, 0);
  ::close(planted);
  ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
  auto refused = SingleInstance::acquire(path, {{"lumivora", "code=secret"}, "/"}, handed);
  ASSERT_FALSE(refused);
  // The message is checked too, so a refusal for some other reason does not pass.
  EXPECT_NE(refused.error().message().find("belongs to another user"), std::string::npos) << refused.error();
  EXPECT_FALSE(handed);
  EXPECT_TRUE(fs::exists(path));
  fs::remove(path);

  // Our socket file, but another user's program listens on it.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int socket_fd = bound_socket(path);
  ASSERT_GE(socket_fd, 0);
  // The parent bound the socket, so the file's owner is right. The child calls listen after
  // changing its ids, and the kernel reports the listener's credentials to whoever connects.
  const pid_t listener = as_other_user(pipe_fds[1], [socket_fd] { ::listen(socket_fd, 4); });
  ::close(socket_fd);
  char byte = 0;
  // Blocks until the child listens; an earlier acquire would find what looks like a stale socket.
  ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1);
  auto held = SingleInstance::acquire(path, {{"lumivora", "code=secret"}, "/"}, handed);
  // Ended before the assertions, since a failing one returns from the test and would leave the
  // child running.
  end_child(listener);
  ASSERT_FALSE(held);
  EXPECT_NE(held.error().message().find("held by another user's program"), std::string::npos) << held.error();
  EXPECT_FALSE(handed);
  fs::remove(path);

  // Our instance takes no hand-over from another user, only from us.
  auto first = SingleInstance::acquire(path, {{"lumivora"}, "/"}, handed);
  ASSERT_TRUE(first && *first) << (first ? "" : first.error().message());
  std::promise<HandOver> received;
  (*first)->start([&](HandOver h) { received.set_value(std::move(h)); });
  // mkdtemp makes the folder for its owner only. Unless both folder and socket are opened, the
  // child's connect fails and the peer check is never reached.
  fs::permissions(folder.path, fs::perms::all);
  fs::permissions(path, fs::perms::all);  // only the peer check stands in the way
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  // Made before the fork: the child of a threaded process only makes calls.
  const std::string bytes = encode_hand_over({{"lumivora", "intruder"}, "/tmp"});
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  // Two pipes are used: as_other_user reports on the first that the body is done, and the body
  // sends what it saw on the second.
  const pid_t intruder = as_other_user(pipe_fds[1], [&bytes, &addr, answer] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    char got = 'n';  // no connection
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      char ack = 0;
      // A closed or reset connection gives 0 or -1, hence 'c'. As 'n' stands for a failed connect,
      // 'c' proves the child got through and was then turned away.
      got = ::recv(fd, &ack, 1, 0) == 1 ? 'a' : 'c';  // acknowledged, or closed unanswered
    }
    (void)::write(answer[1], &got, 1);
  });
  ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1);
  char intruder_saw = 0;
  ASSERT_EQ(::read(answer[0], &intruder_saw, 1), 1);
  end_child(intruder);
  EXPECT_EQ(intruder_saw, 'c') << "the other user's launch was closed without an answer";
  const HandOver mine{{"lumivora", "mine.jpg"}, "/home/u"};
  // The promise holds the first hand-over delivered. Had the child's been taken, the arguments
  // compared below would be the intruder's.
  auto second = SingleInstance::acquire(path, mine, handed);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(handed);
  auto got = received.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(got.get().args, mine.args) << "the first hand-over taken is ours";
  for (int fd : {pipe_fds[0], pipe_fds[1], answer[0], answer[1]}) ::close(fd);
}

// Sets (or unsets, with null) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied at once, because setenv may overwrite what getenv points to. No value means the
    // variable was unset, which differs from set but empty.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Kept as a pointer, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SingleInstance, TheSocketLivesInAFolderOnlyThisUserMayEnter) {
  Folder folder;
  const std::string runtime = folder.path + "/runtime", cache = folder.path + "/cache";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  // Sends the fallback into the test's folder instead of the user's real cache.
  ScopedEnv cache_home("XDG_CACHE_HOME", cache.c_str());
  const auto others = [](const std::string& p) {
    return fs::status(p).permissions() & (fs::perms::group_all | fs::perms::others_all);
  };

  {
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.c_str());
    EXPECT_EQ(single_instance_socket_path("app.id"), runtime + "/app.id.sock");
  }
  // Four values that cannot be used: unset, empty, a relative path, and a folder open to everyone.
  // The word "open" is only a marker, swapped for a real path below. Each must fall back to the
  // cache folder.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative/run", "open"}) {
    std::string given = value ? value : "";
    if (given == "open") {
      given = folder.path + "/open";
      fs::create_directories(given);
      fs::permissions(given, fs::perms::all);
    }
    ScopedEnv env("XDG_RUNTIME_DIR", value ? given.c_str() : nullptr);
    const auto path = single_instance_socket_path("app.id");
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->starts_with(cache + "/")) << *path << " for " << given;
    const std::string made = fs::path(*path).parent_path();
    EXPECT_EQ(others(made), fs::perms::none) << made;
    // A folder left open is closed again.
    fs::permissions(made, fs::perms::all);
    // The folder exists by now, so this call has to tighten its permissions and still answer the
    // same path.
    EXPECT_EQ(single_instance_socket_path("app.id"), *path);
    EXPECT_EQ(others(made), fs::perms::none) << made;
    if (::getuid() == 0) {
      // Wrong permissions are repaired, but a wrong owner is refused. Only root can give a folder
      // away, hence the condition.
      ASSERT_EQ(::chown(made.c_str(), kOtherUser, kOtherUser), 0);
      const auto refused = single_instance_socket_path("app.id");
      ASSERT_FALSE(refused) << *refused;
      EXPECT_NE(refused.error().message().find("belongs to another user"), std::string::npos) << refused.error();
      // Given back because the next rounds use the same cache folder.
      ASSERT_EQ(::chown(made.c_str(), 0, 0), 0);
    }
  }
}

}  // namespace
}  // namespace lumivora::shell::shell_services_cases
