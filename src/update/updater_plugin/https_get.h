#pragma once
// One HTTPS GET as the updater sends it: certificates and host names always
// verified (the system's roots, or a given bundle), a connect time-out, a
// longest wait for the next data, no redirects followed, only https; the
// head and each body chunk handed to the caller as they arrive.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivora::updater_plugin {

struct GetSettings {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds idle{60000};  // longest wait for the next data
  // Bytes a second that must move over each `idle` span (0: any one byte will do).
  std::uint64_t floor_rate = 0;
  std::optional<std::chrono::milliseconds> total;
  std::optional<std::string> ca_file;  // none: the system's trusted roots
  std::optional<std::string> proxy;    // none: the client's default handling
  std::string user_agent = "lumivora-updater/0.6.0";
  std::vector<std::pair<std::string, std::string>> headers;
  // Asked every tenth of a second, also while nothing arrives: true abandons
  // the request and closes its connection at once.
  std::function<bool()> abandon;
};

struct ResponseHead {
  long status = 0;
  std::optional<std::string> content_length;  // the header's text as sent
};

enum class GetFailure { none, timed_out, abandoned, stopped, other };

struct GetOutcome {
  GetFailure failure = GetFailure::none;
  std::string description;  // the client's words for a failure
  long status = 0;
};

// `on_head` once the head is in, `on_chunk` for each piece of the body; either
// answering false stops the request (failure "stopped").
GetOutcome https_get(const std::string& url, const GetSettings& settings,
                     const std::function<bool(const ResponseHead&)>& on_head,
                     const std::function<bool(std::string_view chunk)>& on_chunk);

// "404 Not Found"; "<unknown status code>" after codes without a phrase.
std::string status_with_reason(long status);

}  // namespace lumivora::updater_plugin
