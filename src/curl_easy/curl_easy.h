#pragma once
// What every libcurl request of the program shares: the process-wide set-up,
// owned handles and header lists, and the "abandon" poll.
#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>

namespace lumivora::curl_easy {

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Handle = std::unique_ptr<CURL, CurlFree>;
using HeaderLines = std::unique_ptr<curl_slist, CurlFree>;

// A new handle (libcurl is set up once for the process); null when none can be made.
Handle new_handle();
// One https request to `url`: certificates and host names verified,
// redirects never followed, failures described in `error`.
void prepare_https_request(CURL* handle, const std::string& url, char (&error)[CURL_ERROR_SIZE]);
void append_header(HeaderLines& lines, const std::string& line);

// Polls `abandon` about once a second while the request runs; `abandoned`
// is set when it answered true and the request was stopped.
struct AbandonPoll {
  const std::function<bool()>* abandon = nullptr;
  bool abandoned = false;
};
void watch_abandon(CURL* handle, AbandonPoll& poll);

}  // namespace lumivora::curl_easy
