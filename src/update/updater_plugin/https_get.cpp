/*
 * Runs one HTTPS GET on a libcurl handle and hands the head and body to the caller's two callbacks
 * as they arrive. on_header gathers the head, finish_head reports it once, and on_body passes each
 * chunk on after it. The three share a Request that lives on https_get's stack for the length of
 * the transfer. A callback's refusal is noted there, because libcurl itself sees only an aborted
 * write.
 */
#include "updater_plugin/https_get.h"

#include "curl_easy/curl_easy.h"

#include <memory>

namespace lumivora::updater_plugin {
namespace {

struct Request {
  const GetSettings* settings = nullptr;
  // Both callbacks point at https_get's own arguments, so a Request must not outlive that call.
  const std::function<bool(const ResponseHead&)>* on_head = nullptr;
  const std::function<bool(std::string_view)>* on_chunk = nullptr;
  ResponseHead head;
  bool head_done = false;
  bool stopped = false;
  CURL* curl = nullptr;
};

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

bool equals_lower(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  return true;
}

// Reports the head on the first call and answers true without reporting on later ones, so the
// header, body and final paths can all call it. An empty on_head accepts every head.
bool finish_head(Request& r) {
  if (r.head_done) return true;
  r.head_done = true;
  curl_easy_getinfo(r.curl, CURLINFO_RESPONSE_CODE, &r.head.status);
  if (*r.on_head && !(*r.on_head)(r.head)) {
    r.stopped = true;
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {  // a new head (after an interim answer)
    // Drops the earlier head's Content-Length, which would otherwise be reported with the next
    // one.
    r->head = {};
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(r->curl, CURLINFO_RESPONSE_CODE, &code);
    // A 1xx answer is only interim, so its blank line must not use up the single report to
    // on_head.
    if (code >= 100 && code < 200) return line.size();
    // Returning fewer bytes than were given makes libcurl abort the transfer.
    return finish_head(*r) ? line.size() : 0;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && equals_lower(line.substr(0, colon), "content-length"))
    r->head.content_length = trim(line.substr(colon + 1));
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  if (!finish_head(*r)) return 0;
  if (*r->on_chunk && !(*r->on_chunk)(std::string_view(data, size * count))) {
    r->stopped = true;
    return 0;
  }
  return size * count;
}

}  // namespace

GetOutcome https_get(const std::string& url, const GetSettings& settings,
                     const std::function<bool(const ResponseHead&)>& on_head,
                     const std::function<bool(std::string_view chunk)>& on_chunk) {
  auto curl = curl_easy::new_handle();
  if (!curl) return {GetFailure::other, "the HTTP client could not be created", 0};
  CURL* c = curl.get();
  Request r;
  r.settings = &settings;
  r.on_head = &on_head;
  r.on_chunk = &on_chunk;
  r.curl = c;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy::prepare_https_request(c, url, error);
  if (settings.ca_file) {
    curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file->c_str());
    // Clears the certificate directory too, so that the given bundle alone supplies the roots.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect.count()));
  if (settings.total) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total->count()));
  if (settings.proxy) curl_easy_setopt(c, CURLOPT_PROXY, settings.proxy->c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
  // libcurl does not copy this list, so it has to stay alive until the transfer is over.
  curl_easy::HeaderLines list;
  for (const auto& [name, value] : settings.headers) curl_easy::append_header(list, name + ": " + value);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  const auto performed = curl_easy::perform_watched(c, settings.abandon, settings.idle, settings.floor_rate);
  const CURLcode code = performed.code;
  GetOutcome outcome;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.status);
  if (performed.ending == curl_easy::Ending::finished && code == CURLE_OK) {
    finish_head(r);  // a head with no body still reaches the caller
    // on_head can still refuse in the call just above; the request then ends as stopped although
    // the transfer succeeded.
    if (!r.stopped) return outcome;
  }
  if (performed.ending == curl_easy::Ending::stalled) {
    outcome.failure = GetFailure::timed_out;
    // Rounds up to whole seconds: an idle limit of 1500 ms is reported as 2 seconds.
    outcome.description = "no data arrived for " + std::to_string((settings.idle.count() + 999) / 1000) + " seconds";
    return outcome;
  }
  // The order decides the kind: the caller's abandon comes first, then a refusal by a callback,
  // which libcurl would report as a mere write error, and only then libcurl's own code.
  outcome.failure = performed.ending == curl_easy::Ending::stopped ? GetFailure::abandoned
                    : r.stopped                                    ? GetFailure::stopped
                    : code == CURLE_OPERATION_TIMEDOUT             ? GetFailure::timed_out
                                                                   : GetFailure::other;
  outcome.description = error[0] ? error : curl_easy_strerror(code);
  return outcome;
}

}  // namespace lumivora::updater_plugin
