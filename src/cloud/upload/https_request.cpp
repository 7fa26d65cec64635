/*
 * Sends one HTTPS request with libcurl, pulling its body from the caller's reader and throwing the
 * response's body away. The address is first turned into a libcurl URL and compared with the parts
 * it came from, then the handle gets its limits, roots, body callbacks and headers, and
 * perform_watched runs it. One Transfer links the two ends: read_body records in it how far the
 * body got and whether the hook stopped it, and failure_of reads it afterwards to name the
 * failure.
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
  // The hook sees at most one chunk at a time, however large libcurl's buffer is. With length
  // 10000, chunk 4096, a reader that fills each request and enough buffer, the calls hand over
  // 4096, 4096 and 1808 bytes, and the next one returns 0, which ends the body.
  const std::size_t room = std::min<std::size_t>(size * count, t->body.chunk);
  const std::uint64_t left = t->body.length - t->sent;
  if (left == 0 || room == 0) return 0;
  auto got = t->body.read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(room, left)));
  // The announced length has not been reached here, so a reader that ends early is as much a
  // failure as one that cannot read.
  if (!got || *got == 0) {
    t->read_failed = true;
    return CURL_READFUNC_ABORT;
  }
  // The bytes are in the buffer already, but libcurl gets them only when the hook agrees, and only
  // then do they count as sent.
  if (t->before && !(*t->before)(*got)) {
    t->stopped = true;
    return CURL_READFUNC_ABORT;
  }
  t->sent += *got;
  return *got;
}

// Claims every byte as handled; a smaller number would make libcurl fail the transfer.
size_t ignore_body(char*, size_t size, size_t count, void*) { return size * count; }

RequestFailure classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return RequestFailure::timed_out;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return RequestFailure::no_connection;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return RequestFailure::broken;
    default:
      return RequestFailure::other;
  }
}

// A part that is absent or cannot be read comes back as an empty string, which lets url_of compare
// a missing query with "".
std::string part_of(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return {};
  std::string copy(text);
  curl_free(text);
  return copy;
}

// The address as libcurl's own parsed URL, made from the checked parts and
// read back: when libcurl would see any part otherwise, nothing is sent.
// (Setting the parts one by one would rewrite escapes, and with them a
// presigned signature.)
curl_easy::UrlHandle url_of(const RequestAddress& address) {
  curl_easy::UrlHandle url(curl_url());
  if (!url) return url;
  const std::string port = std::to_string(address.port);
  // The default port stays out of the text, as it stays out of the signed Host header.
  const std::string text = "https://" + address.host + (address.port == 443 ? "" : ":" + port) + address.path +
                           (address.query ? "?" + *address.query : "");
  // CURLU_DEFAULT_PORT makes libcurl answer "443" for a text without a port, so the comparison
  // holds for the default port too; 8443 is in the text and is read back from there.
  const bool same =
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
      part_of(url.get(), CURLUPART_SCHEME) == "https" && part_of(url.get(), CURLUPART_HOST) == address.host &&
      part_of(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) == port &&
      part_of(url.get(), CURLUPART_PATH) == address.path &&
      part_of(url.get(), CURLUPART_QUERY) == address.query.value_or("") && part_of(url.get(), CURLUPART_USER).empty();
  if (!same) url.reset();
  return url;
}

RequestFailure failure_of(const curl_easy::Performed& performed, const Transfer& transfer) {
  switch (performed.ending) {
    case curl_easy::Ending::stopped:
      return RequestFailure::abandoned;
    case curl_easy::Ending::stalled:
      return RequestFailure::stalled;
    case curl_easy::Ending::finished:
      break;
  }
  // An abort from read_body reaches libcurl's result code without its reason, so the hook's stop
  // is looked up in the transfer before the code is classified.
  return transfer.stopped ? RequestFailure::stopped : classify(performed.code);
}

}  // namespace

RequestOutcome send_https_request(const std::string& method, const RequestAddress& address,
                                  const std::vector<std::pair<std::string, std::string>>& headers, RequestBody body,
                                  const TrustedRoots& roots, const RequestLimits& limits, const BeforeChunk& before,
                                  const Abandon& abandon) {
  auto curl = curl_easy::new_handle();
  if (!curl) return {RequestFailure::other, "the HTTP client could not be created", 0};
  auto url = url_of(address);
  if (!url) return {RequestFailure::other, "the HTTP client reads the upload address differently", 0};
  CURL* c = curl.get();
  // libcurl gets a pointer to this object, so it has to stay in place until perform_watched has
  // returned.
  Transfer transfer{std::move(body), &before};
  char error[CURL_ERROR_SIZE] = {};

  curl_easy::prepare_https_request(c, url.get(), error);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  // Only the given roots: no system folder of certificates besides them.
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  // CURL_BLOB_COPY has libcurl keep its own copy of the PEM text. A PEM file, when given, is used
  // instead of the text.
  curl_blob blob{const_cast<char*>(roots.pem.data()), roots.pem.size(), CURL_BLOB_COPY};
  if (roots.pem_file) curl_easy_setopt(c, CURLOPT_CAINFO, roots.pem_file->c_str());
  else curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);

  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Makes libcurl send a body taken from read_body; the custom request above changes only the
  // method's name.
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(transfer.body.length));
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &read_body);
  curl_easy_setopt(c, CURLOPT_READDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &ignore_body);

  curl_easy::HeaderLines list;
  curl_easy::append_header(list, "Expect:");  // the body follows the head at once
  for (const auto& [name, value] : headers) curl_easy::append_header(list, name + ": " + value);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  const auto performed = curl_easy::perform_watched(c, abandon, limits.stall);
  RequestOutcome outcome;
  // Read before success is decided, so a status that arrived before the connection failed is kept;
  // it is 0 when no response came.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.status);
  // The status plays no part here: the caller judges whether it means success.
  if (performed.ending == curl_easy::Ending::finished && performed.code == CURLE_OK) return outcome;
  outcome.failure = failure_of(performed, transfer);
  outcome.description = error[0] ? error : curl_easy_strerror(performed.code);
  return outcome;
}

}  // namespace lumivora::upload
