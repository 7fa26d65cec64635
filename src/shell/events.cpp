/*
 * Fans named events out to subscribers, each with its own bounded queue. EventHub formats an event
 * once and pushes a copy to each subscriber; a reader either blocks in next() or registers a
 * callback and drains with take_all(). The hub's mutex is taken before a subscriber's, never the
 * other way round.
 */
#include "shell/events.h"

#include <algorithm>
#include <chrono>

namespace lumivora::shell {

std::optional<std::string> EventSubscriber::next(int timeout_ms) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return closed_ || !queue_.empty(); });
  // Tests the queue and not closed_, so messages queued before close() are still handed out.
  if (queue_.empty()) return std::nullopt;
  std::string message = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= message.size();
  return message;
}

std::string EventSubscriber::take_all() {
  std::lock_guard lock(mutex_);
  std::string out;
  out.reserve(queued_bytes_);
  for (auto& m : queue_) out += m;
  queue_.clear();
  queued_bytes_ = 0;
  return out;
}

void EventSubscriber::on_ready(std::function<void()> notify) {
  // Messages already queued cause no call at registration, so a reader should drain once
  // afterwards.
  std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

void EventSubscriber::notify() {
  // The callback is copied and run outside the lock, so it may call take_all() or closed() on this
  // subscriber without deadlock.
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    notify = notify_;
  }
  if (notify) notify();
}

void EventSubscriber::push(std::string message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queued_bytes_ += message.size();
    queue_.push_back(std::move(message));
    // A queue of exactly 16,777,216 bytes is kept; one byte more closes the subscriber and
    // discards everything, the new message included. The wake-ups below still run, so the reader
    // learns of the close.
    if (queued_bytes_ > kMaxQueuedBytes) {
      closed_ = true;
      queue_.clear();
      queued_bytes_ = 0;
    }
  }
  ready_.notify_one();
  notify();
}

void EventSubscriber::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
  notify();
}

bool EventSubscriber::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::shared_ptr<EventSubscriber> EventHub::subscribe() {
  auto subscriber = std::make_shared<EventSubscriber>();
  std::lock_guard lock(mutex_);
  subscribers_.push_back(subscriber);
  return subscriber;
}

void EventHub::unsubscribe(const std::shared_ptr<EventSubscriber>& subscriber) {
  subscriber->close();
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, subscriber);
}

std::size_t EventHub::emit(std::string_view name, std::string_view json_payload) {
  const std::string message = format_server_sent_event(name, json_payload);
  // The lock is held through every push, and push runs the subscriber's callback, so a callback
  // that calls back into the hub would deadlock.
  std::lock_guard lock(mutex_);
  for (const auto& s : subscribers_) s->push(message);
  return subscribers_.size();
}

void EventHub::close_all() {
  std::lock_guard lock(mutex_);
  for (const auto& s : subscribers_) s->close();
  subscribers_.clear();
}

std::size_t EventHub::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

std::string format_server_sent_event(std::string_view name, std::string_view data) {
  std::string out = "event: ";
  // A name cannot span lines in the stream.
  for (char c : name) out += (c == '\n' || c == '\r') ? ' ' : c;
  out += '\n';
  std::size_t start = 0;
  // A line break inside data would end the field, so each line gets its own prefix: "a\nb" becomes
  // "data: a" and "data: b". Empty data still gives one empty data line, and the final blank line
  // ends the event.
  while (true) {
    const auto end = data.find('\n', start);
    out += "data: ";
    out += data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    out += '\n';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out + "\n";
}

}  // namespace lumivora::shell
