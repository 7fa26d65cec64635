#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumivora::shell {

// One server-sent-events connection's queue of formatted messages.
class EventSubscriber {
 public:
  // Waits up to `timeout_ms` for the next message; none on time-out or close.
  std::optional<std::string> next(int timeout_ms);
  void push(std::string message);
  void close();
  bool closed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

// Sends named events with JSON payloads to every subscribed page.
class EventHub {
 public:
  std::shared_ptr<EventSubscriber> subscribe();
  void unsubscribe(const std::shared_ptr<EventSubscriber>& subscriber);
  // `json_payload` is JSON text; answers how many pages it reached.
  std::size_t emit(std::string_view name, std::string_view json_payload);
  void close_all();
  std::size_t subscriber_count() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventSubscriber>> subscribers_;
};

// "event: <name>\ndata: <line>\n...\n\n"
std::string format_server_sent_event(std::string_view name, std::string_view data);

}  // namespace lumivora::shell
