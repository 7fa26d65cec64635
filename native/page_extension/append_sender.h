#pragma once
// Sends the page's batches to the front door from threads of its own, each with a kept-alive
// loopback connection, so the page's thread never waits on a socket and one batch travels while
// the program writes the one before.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "append_request.h"

namespace lumivora::page_extension {

struct Batch {
  std::string id;
  std::string frames;
  std::uint64_t at = 0;
  const std::uint8_t* bytes = nullptr;  // held alive by the caller until `answered` runs
  std::size_t size = 0;
  std::function<void(AppendReply)> answered;  // called on the sending thread
};

// One connection to the front door, opened when first needed and again after it was lost.
class DoorConnection {
 public:
  explicit DoorConnection(const FrontDoor& door) : door_(door) {}
  ~DoorConnection() { disconnect(); }
  DoorConnection(const DoorConnection&) = delete;
  DoorConnection& operator=(const DoorConnection&) = delete;

  AppendReply exchange(const Batch& batch);

 private:
  AppendReply exchange_once(const std::string& head, const Batch& batch, bool& retry);
  std::optional<AppendReply> read_reply(bool& keeps, bool& nothing);
  bool connect_door();
  void disconnect();

  const FrontDoor& door_;
  int socket_ = -1;
  bool reused_ = false;  // the connection carried an answer before, so the server may have closed it
};

class AppendSender {
 public:
  explicit AppendSender(FrontDoor door, int connections = 2);
  ~AppendSender();
  AppendSender(const AppendSender&) = delete;
  AppendSender& operator=(const AppendSender&) = delete;

  void send(Batch batch);

 private:
  void run();

  const FrontDoor door_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Batch> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lumivora::page_extension
