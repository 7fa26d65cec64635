/*
 * Sets up libcurl easy handles for https requests and lets a caller stop a running transfer
 * through a polled function.
 */
#include "curl_easy/curl_easy.h"

#include <mutex>

namespace lumivora::curl_easy {
namespace {

int poll_abandon(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* poll = static_cast<AbandonPoll*>(data);
  if (poll->abandon && *poll->abandon && (*poll->abandon)()) {
    poll->abandoned = true;
    // A non-zero return makes libcurl end the transfer as aborted by callback; `abandoned` tells
    // the caller that this was the reason.
    return 1;
  }
  return 0;
}

}  // namespace

Handle new_handle() {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return Handle(curl_easy_init());
}

void prepare_https_request(CURL* handle, const std::string& url, char (&error)[CURL_ERROR_SIZE]) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
}

void append_header(HeaderLines& lines, const std::string& line) {
  lines.reset(curl_slist_append(lines.release(), line.c_str()));
}

// libcurl calls the progress function only while NOPROGRESS is 0, and it keeps the address of
// `poll`, which must therefore outlive the transfer.
void watch_abandon(CURL* handle, AbandonPoll& poll) {
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &poll_abandon);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &poll);
}

}  // namespace lumivora::curl_easy
