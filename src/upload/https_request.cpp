#include "upload/https_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace lumivora::upload {
namespace {

struct Transfer {
  RequestBody body;
  const BeforeChunk* before = nullptr;
  const Abandon* abandon = nullptr;
  bool abandoned = false;
  std::uint64_t sent = 0;
  bool stopped = false;
  bool read_failed = false;
};

size_t read_body(char* buffer, size_t size, size_t count, void* data) {
  auto* t = static_cast<Transfer*>(data);
  const std::size_t room = std::min<std::size_t>(size * count, t->body.chunk);
  const std::uint64_t left = t->body.length - t->sent;
  if (left == 0 || room == 0) return 0;
  auto got = t->body.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(room, left)));
  if (!got || *got == 0) {
    t->read_failed = true;
    return CURL_READFUNC_ABORT;
  }
  if (t->before && !(*t->before)(*got)) {
    t->stopped = true;
    return CURL_READFUNC_ABORT;
  }
  t->sent += *got;
  return *got;
}

size_t ignore_body(char*, size_t size, size_t count, void*) { return size * count; }

int check_abandon(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(data);
  if (t->abandon && *t->abandon && (*t->abandon)()) {
    t->abandoned = true;
    return 1;
  }
  return 0;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

RequestFailure classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return RequestFailure::timed_out;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return RequestFailure::no_connection;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return RequestFailure::broken;
    default: return RequestFailure::other;
  }
}

}  // namespace

RequestOutcome send_https_request(const std::string& method, const std::string& url,
                                  const std::vector<std::pair<std::string, std::string>>& headers, RequestBody body,
                                  const TrustedRoots& roots, const RequestLimits& limits, const BeforeChunk& before,
                                  const Abandon& abandon) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) return {RequestFailure::other, "the HTTP client could not be created", 0};
  CURL* c = curl.get();
  Transfer transfer{std::move(body), &before, &abandon};
  char error[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  // Only the given roots: no system folder of certificates besides them.
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_blob blob{const_cast<char*>(roots.pem.data()), roots.pem.size(), CURL_BLOB_COPY};
  if (roots.pem_file)
    curl_easy_setopt(c, CURLOPT_CAINFO, roots.pem_file->c_str());
  else
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);

  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(transfer.body.length));
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &read_body);
  curl_easy_setopt(c, CURLOPT_READDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &ignore_body);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &check_abandon);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

  std::unique_ptr<curl_slist, CurlFree> list;
  auto add = [&](const std::string& line) { list.reset(curl_slist_append(list.release(), line.c_str())); };
  add("Expect:");  // the body follows the head at once
  for (const auto& [name, value] : headers) add(name + ": " + value);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  const CURLcode code = curl_easy_perform(c);
  RequestOutcome outcome;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.status);
  if (code == CURLE_OK) return outcome;
  outcome.failure = transfer.abandoned ? RequestFailure::abandoned
                    : transfer.stopped ? RequestFailure::stopped
                                       : classify(code);
  outcome.description = error[0] ? error : curl_easy_strerror(code);
  return outcome;
}

}  // namespace lumivora::upload
