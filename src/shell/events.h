#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumivora::shell {

// One server-sent-events connection's queue of formatted messages. A reader
// that falls this far behind is closed rather than left to grow without end
// (the page's EventSource then connects again).
class EventSubscriber {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 16u << 20;

  // Waits up to `timeout_ms` for the next message; none on time-out or close.
  std::optional<std::string> next(int timeout_ms);
  // Every queued message, concatenated, without waiting.
  std::string take_all();
  // Called (from the pushing thread) after each push and at close.
  void on_ready(std::function<void()> notify);
  void push(std::string message);
  void close();
  bool closed() const;

 private:
  void notify();
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  std::function<void()> notify_;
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
