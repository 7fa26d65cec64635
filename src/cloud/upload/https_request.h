#pragma once
// One HTTPS request with a streamed body, as uploads send it: the trust set
// up for the storage, time-outs, never a redirect, only https, and a hook
// before every chunk of the body that can stop it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumivora::upload {

// The certificates a connection to the storage must chain to: PEM text, or
// a PEM file.
struct TrustedRoots {
  std::string pem;
  std::optional<std::string> pem_file;
};

struct RequestLimits {
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds total{3600000};  // connect, body and the response head
  // No byte sent or received for this long ends the request.
  std::chrono::milliseconds stall{60000};
};

// Where the request goes, already read and checked: sent as these parts,
// never read again from text.
struct RequestAddress {
  std::string host;  // lower-case; an IPv6 literal keeps its brackets
  std::uint16_t port = 443;
  std::string path;  // starts with "/"
  std::optional<std::string> query;
};

// Reads the next bytes of the body into `buffer` (at most `max`); answers
// how many, 0 at the end, or nullopt when reading failed.
using BodyReader = std::function<std::optional<std::size_t>(char* buffer, std::size_t max)>;
// Called with each chunk's length before the chunk is handed over; false
// stops the body, which fails the request.
using BeforeChunk = std::function<bool(std::size_t length)>;

struct RequestBody {
  std::uint64_t length = 0;
  std::size_t chunk = 4096;
  BodyReader read;
};

// timed_out: a time limit ran out; stalled: nothing moved for the stall
// time; no_connection: the host could not be reached; broken: the
// connection failed while the request was sent; stopped: the hook stopped
// the body; abandoned: `abandon` answered true.
enum class RequestFailure { none, timed_out, stalled, no_connection, broken, stopped, abandoned, other };

struct RequestOutcome {
  RequestFailure failure = RequestFailure::none;
  std::string description;  // the client's words for a failure
  long status = 0;          // the response's status when one arrived
};

// Asked every tenth of a second, also while nothing moves: true abandons the
// request and closes its connection at once.
using Abandon = std::function<bool()>;

RequestOutcome send_https_request(const std::string& method, const RequestAddress& address,
                                  const std::vector<std::pair<std::string, std::string>>& headers, RequestBody body,
                                  const TrustedRoots& roots, const RequestLimits& limits, const BeforeChunk& before,
                                  const Abandon& abandon = {});

}  // namespace lumivora::upload
