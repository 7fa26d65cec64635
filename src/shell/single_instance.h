#pragma once
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "models/failure.h"

namespace lumivora::shell {

// A second launch's arguments (program path first) and working folder.
struct HandOver {
  std::vector<std::string> args;
  std::string cwd;
};

// The socket of the running instance, in a folder only this user can enter:
// $XDG_RUNTIME_DIR/<identifier>.sock when that folder is this user's with no
// access for others, else <cache>/<identifier>/run/instance.sock, the folder
// made (or narrowed) to 0700. Refused when such a folder belongs to another user.
Outcome<std::string> single_instance_socket_path(const std::string& identifier);

// The first instance listens on a Unix socket; a later launch connects, hands
// over its arguments and working folder and ends. Both ends check that the
// peer runs as this user.
class SingleInstance {
 public:
  ~SingleInstance();

  // Answers the listener when this is the first instance, or none after the
  // arguments were handed to the running one. An error when neither can be
  // done: the socket is another user's, or the running instance does not
  // take the arguments.
  static Outcome<std::unique_ptr<SingleInstance>> acquire(const std::string& socket_path, const HandOver& mine,
                                                          bool& handed_over);

  // Starts delivering hand-overs (on the listener's thread).
  void start(std::function<void(HandOver)> on_hand_over);
  void stop();

 private:
  SingleInstance(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// The wire form: NUL-terminated cwd, then NUL-terminated arguments.
std::string encode_hand_over(const HandOver& h);
HandOver decode_hand_over(const std::string& bytes);

}  // namespace lumivora::shell
