/*
 * Sends one HTTPS request with a streamed body through libcurl and reports the response status or
 * the kind of failure. send_https_request keeps a Transfer on its stack, and libcurl pulls the
 * body out of it through read_body while curl_easy_perform runs. Afterwards the abandon poll and
 * the flag left in Transfer are consulted before libcurl's own code to name a failure.
 */
#include "upload/https_request.h"

#include "curl_easy/curl_easy.h"

#include <algorithm>
#include <memory>

namespace lumivora::upload {
namespace {

struct Transfer {
  RequestBody body;
  const BeforeChunk* before = nullptr;

  std::uint64_t sent = 0;
  bool stopped = false;
  bool read_failed = false;
};

size_t read_body(char* buffer, size_t size, size_t count, void* data) {
  auto* t = static_cast<Transfer*>(data);
  // One call passes on at most body.chunk bytes, however much room libcurl offers. With room for
  // 65536, a chunk of 16384 and 10000 bytes left, it asks for 10000.
  const std::size_t room = std::min<std::size_t>(size * count, t->body.chunk);
  const std::uint64_t left = t->body.length - t->sent;
  if (left == 0 || room == 0) return 0;
  auto got = t->body.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(room, left)));
  // An empty read while bytes are still owed is a failure: returning 0 would tell libcurl that the
  // body had ended short of its announced length.
  if (!got || *got == 0) {
    t->read_failed = true;
    return CURL_READFUNC_ABORT;
  }
  // Asked once the size of the piece is known but before libcurl gets it, so a refused piece is
  // not counted in `sent`.
  if (t->before && !(*t->before)(*got)) {
    t->stopped = true;
    return CURL_READFUNC_ABORT;
  }
  t->sent += *got;
  return *got;
}

// Claims every byte as taken, since a smaller count makes libcurl end the transfer with a write
// error.
size_t ignore_body(char*, size_t size, size_t count, void*) { return size * count; }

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
  auto curl = curl_easy::new_handle();
  if (!curl) return {RequestFailure::other, "the HTTP client could not be created", 0};
  CURL* c = curl.get();
  Transfer transfer{std::move(body), &before};
  curl_easy::AbandonPoll poll{&abandon};
  char error[CURL_ERROR_SIZE] = {};

  curl_easy::prepare_https_request(c, url, error);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  // Only the given roots: no system folder of certificates besides them.
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  // libcurl makes its own copy of the PEM text; the cast only fits the field's type.
  curl_blob blob{const_cast<char*>(roots.pem.data()), roots.pem.size(), CURL_BLOB_COPY};
  if (roots.pem_file)
    curl_easy_setopt(c, CURLOPT_CAINFO, roots.pem_file->c_str());
  else
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);

  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  // This alone would send a PUT; the custom request above replaces the method word.
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(transfer.body.length));
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &read_body);
  curl_easy_setopt(c, CURLOPT_READDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &ignore_body);
  curl_easy::watch_abandon(c, poll);

  curl_easy::HeaderLines list;
  curl_easy::append_header(list, "Expect:");  // the body follows the head at once
  for (const auto& [name, value] : headers) curl_easy::append_header(list, name + ": " + value);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  const CURLcode code = curl_easy_perform(c);
  RequestOutcome outcome;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.status);
  if (code == CURLE_OK) return outcome;
  // Aborts from the callbacks come first, because classify would report them only as `other`.
  outcome.failure = poll.abandoned ? RequestFailure::abandoned
                    : transfer.stopped ? RequestFailure::stopped
                                       : classify(code);
  outcome.description = error[0] ? error : curl_easy_strerror(code);
  return outcome;
}

}  // namespace lumivora::upload
