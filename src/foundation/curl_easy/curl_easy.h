#pragma once
// What every libcurl request of the program shares: the process-wide set-up,
// owned handles and header lists, and the run of one request that a stop or
// a stall ends at once.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumivora::curl_easy {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Handle = std::unique_ptr<CURL, CurlFree>;
using HeaderLines = std::unique_ptr<curl_slist, CurlFree>;
using UrlHandle = std::unique_ptr<CURLU, CurlFree>;

// A new handle (libcurl is set up once for the process); null when none can be made.
Handle new_handle();
// One https request to `url`: certificates and host names verified,
// redirects never followed, failures described in `error`.
void prepare_https_request(CURL* handle, const std::string& url, char (&error)[CURL_ERROR_SIZE]);
// The same for an address already split into its parts; the handle reads
// them as they are, so the request goes exactly where they say.
void prepare_https_request(CURL* handle, CURLU* url, char (&error)[CURL_ERROR_SIZE]);
void append_header(HeaderLines& lines, const std::string& line);

// finished: libcurl ended the request (its code says how); stopped: `stop`
// answered true; stalled: over the last stall time fewer bytes moved (either
// way, as the connection counts them) than the floor rate asks for, or none
// at all without a floor.
enum class Ending { finished, stopped, stalled };
struct Performed {
  CURLcode code = CURLE_OK;
  Ending ending = Ending::finished;
};

// How often a running request asks `stop` and looks for a stall.
inline constexpr std::chrono::milliseconds kWatchInterval{100};

// Runs the request on a connection of its own, asking `stop` every watch
// interval, also while nothing moves. A stop or a stall closes the
// connection before this returns.
Performed perform_watched(CURL* handle, const std::function<bool()>& stop, std::chrono::milliseconds stall,
                          std::uint64_t floor_bytes_per_second = 0);

}  // namespace lumivora::curl_easy
