#include "curl_easy/curl_easy.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>

namespace lumivora::curl_easy {
namespace {

using Clock = std::chrono::steady_clock;

struct MultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using Multi = std::unique_ptr<CURLM, MultiFree>;

void set_common_options(CURL* handle, char (&error)[CURL_ERROR_SIZE]) {
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
}

// The sockets a request opened and has not closed yet: what they received
// and what their peer acknowledged is its progress, also for a byte that
// libcurl keeps until a whole line or record is in.
struct Sockets {
  std::set<curl_socket_t> open;

  static curl_socket_t opened(void* data, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) static_cast<Sockets*>(data)->open.insert(fd);
    return fd;
  }
  static int closed(void* data, curl_socket_t fd) {
    static_cast<Sockets*>(data)->open.erase(fd);
    return ::close(fd);
  }

  std::uint64_t bytes_moved() const {
    std::uint64_t total = 0;
    for (const curl_socket_t fd : open) {
      tcp_info info{};
      socklen_t length = sizeof info;
      if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0)
        total += info.tcpi_bytes_received + info.tcpi_bytes_acked;
    }
    return total;
  }
};

// Bytes of the body sent and of the answer received so far, as libcurl and the connections count them.
std::uint64_t bytes_moved(CURL* handle, const Sockets& sockets) {
  curl_off_t up = 0, down = 0;
  curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &up);
  curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &down);
  return static_cast<std::uint64_t>(up + down) + sockets.bytes_moved();
}

class Attached {
 public:
  Attached(CURLM* multi, CURL* handle) : multi_(multi), handle_(handle) {
    ok_ = curl_multi_add_handle(multi, handle) == CURLM_OK;
  }
  ~Attached() {
    if (ok_) curl_multi_remove_handle(multi_, handle_);
  }
  bool ok() const { return ok_; }

 private:
  CURLM* multi_;
  CURL* handle_;
  bool ok_ = false;
};

// Tells a stall: over the last stall time fewer bytes moved than the floor
// rate asks for (with no floor: not one byte). A peer that sends a byte now
// and then keeps a transfer from ending only when there is no floor.
class StallWatch {
 public:
  StallWatch(std::chrono::milliseconds stall, std::uint64_t floor_bytes_per_second)
      : stall_(stall),
        spacing_(std::max(std::chrono::milliseconds(1), stall / kSamplesPerStall)),
        needed_(std::max<std::uint64_t>(1, floor_bytes_per_second * stall.count() / 1000)) {}

  bool stalled(Clock::time_point now, std::uint64_t moved) {
    // A sample every 1/64 of the stall time keeps the record small even for a stall time of hours.
    if (samples_.empty() || now - samples_.back().at >= spacing_) samples_.push_back({now, moved});
    // Keep the newest sample at least a stall time old as the window's start.
    while (samples_.size() > 1 && now - samples_[1].at >= stall_) samples_.pop_front();
    const Sample& start = samples_.front();
    return now - start.at >= stall_ && moved - start.moved < needed_;
  }

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t moved;
  };
  static constexpr int kSamplesPerStall = 64;
  std::chrono::milliseconds stall_;
  std::chrono::milliseconds spacing_;
  std::uint64_t needed_;
  std::deque<Sample> samples_;
};

}  // namespace

Handle new_handle() {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return Handle(curl_easy_init());
}

void prepare_https_request(CURL* handle, const std::string& url, char (&error)[CURL_ERROR_SIZE]) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  set_common_options(handle, error);
}

void prepare_https_request(CURL* handle, CURLU* url, char (&error)[CURL_ERROR_SIZE]) {
  curl_easy_setopt(handle, CURLOPT_CURLU, url);
  set_common_options(handle, error);
}

void append_header(HeaderLines& lines, const std::string& line) {
  lines.reset(curl_slist_append(lines.release(), line.c_str()));
}

Performed perform_watched(CURL* handle, const std::function<bool()>& stop, std::chrono::milliseconds stall,
                          std::uint64_t floor_bytes_per_second) {
  // Declared first, so it runs last: the handle never calls back into `sockets` once it is gone.
  struct Unhook {
    CURL* handle;
    ~Unhook() {
      curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, nullptr);
      curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, nullptr);
    }
  } unhook{handle};
  Sockets sockets;
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &Sockets::opened);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &sockets);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &Sockets::closed);
  curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, &sockets);
  // The multi handle owns the connection: destroying it closes the socket.
  Multi multi(curl_multi_init());
  if (!multi) return {CURLE_OUT_OF_MEMORY, Ending::finished};
  Attached attached(multi.get(), handle);
  if (!attached.ok()) return {CURLE_FAILED_INIT, Ending::finished};
  StallWatch watch(stall, floor_bytes_per_second);
  (void)watch.stalled(Clock::now(), 0);
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return {CURLE_FAILED_INIT, Ending::finished};
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
        return {message->data.result, Ending::finished};
    if (running == 0) return {CURLE_OK, Ending::finished};
    if (stop && stop()) return {CURLE_ABORTED_BY_CALLBACK, Ending::stopped};
    if (watch.stalled(Clock::now(), bytes_moved(handle, sockets))) return {CURLE_OPERATION_TIMEDOUT, Ending::stalled};
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kWatchInterval.count()), nullptr);
  }
}

}  // namespace lumivora::curl_easy
