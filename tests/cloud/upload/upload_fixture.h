// A real catalog with a library folder of panoramas, a host that records
// events with their times, and the local HTTPS store the uploads go to.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "https_server.h"
#include "json/json.h"
#include "commands_fixture.h"
#include "upload_material.h"
#include "upload/upload_settings.h"

namespace upload_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The time is taken while the log's lock is held, so the order of the stored events is also the
// order of their times.
struct TimedEvent {
  std::string name;
  lumivora::json::Value payload;
  Clock::time_point at;
};

// One mutex guards both the events and the task threads, because host callbacks may arrive from
// those threads while the test reads.
class EventLog {
 public:
  // The threads are moved out under the lock and joined without it. A task that is still running
  // may need the same lock to record an event, so joining while holding it would deadlock.
  ~EventLog() {
    std::vector<std::thread> running;
    {
      std::lock_guard hold(mutex_);
      running.swap(threads_);
    }
    for (auto& t : running) t.join();
  }
  // Both callbacks keep a pointer to this log, so the log must outlive every copy of the returned
  // host. Each task gets a thread of its own, which only the destructor joins.
  lumivora::app_state::TaskHost host() {
    return {[this](std::string_view name, std::string_view payload) {
              std::lock_guard hold(mutex_);
              events_.push_back({std::string(name), lumivora::json::parse_json(payload).value(), Clock::now()});
              changed_.notify_all();
              return std::size_t{1};
            },
            [this](std::function<void()> task) {
              std::lock_guard hold(mutex_);
              threads_.emplace_back(std::move(task));
            }};
  }
  std::vector<TimedEvent> named(const std::string& name) {
    std::lock_guard hold(mutex_);
    std::vector<TimedEvent> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard hold(mutex_);
    events_.clear();
  }
  // The predicate sees all events recorded since the last clear, including those from before the
  // call. It runs with the lock held, so it must not call named() or clear(). On timeout the
  // result is whatever the predicate says last.
  bool wait_for(const std::function<bool(const std::vector<TimedEvent>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] { return done(events_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TimedEvent> events_;
  std::vector<std::thread> threads_;
};

using lumivora_test::base64_of_hex;
using lumivora_test::noise;

class UploadTest : public commands_test::CommandsTest {
 protected:
  // The allowlist names the same host and path prefix that the server accepts uploads under, and
  // the trusted root is the server's own authority. Changing the bucket name means changing it in
  // upload_url() too.
  UploadTest() : server(dir.file("")) {
    server.accept_uploads("/bucket/");
    settings.allowlist = "127.0.0.1/bucket";
    settings.roots.pem = server.authority().ca_pem();
  }

  std::string add_photo(const std::string& name, const photo_engine_test::Rgba& image) {
    photo_engine_test::write_jpeg(folder() / name, image);
    return import(name);
  }

  // A presigned address on the local store whose signature covers the checksum.
  std::string upload_url(const std::string& object = "photo.jpg") const {
    return server.origin() + "/bucket/" + object +
           "?X-Amz-SignedHeaders=host%3Bx-amz-checksum-sha256&X-Amz-Signature=0123abcd";
  }
  // The digest arrives as hex, but the header carries it as base64.
  lumivora::models::HeaderMap checksum_headers(const std::string& sha256_hex) const {
    return {{"x-amz-checksum-sha256", base64_of_hex(sha256_hex)}};
  }

  EventLog events;
  lumivora_test::TestHttpsServer server;
  lumivora::upload::UploadSettings settings;
};

}  // namespace upload_test
