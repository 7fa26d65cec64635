#pragma once
// A small HTTPS server on 127.0.0.1 for tests: it plays the object store
// (presigned uploads whose signed checksum it checks) and the release server
// (files at fixed paths), and fails, stalls or answers slowly on demand.
// One thread per connection; everything it saw is recorded.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "test_ca.h"

namespace lumivora_test {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::uint64_t body_bytes = 0;                // received so far
  std::string body_sha256_base64;              // once the body is complete
  bool body_complete = false;
  int status = 0;       // the answer's status, 0 before it
  bool closed = false;  // its connection has ended
};

// What a path answers to GET and HEAD.
struct FileAnswer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Announces the whole length but closes the connection after this many
  // bytes of the body.
  std::optional<std::size_t> truncate_after;
  // A pause before each 16 KiB of the body.
  std::chrono::milliseconds chunk_delay{0};
  // Sends nothing until release(), the client's close or the end of the server.
  bool stall = false;
  // Sends the answer, head and body, one byte a second.
  bool trickle = false;
};

// How the store treats the next uploads (PUT and POST under the upload prefix).
struct UploadBehaviour {
  int status = 200;  // answered once the body is in and its checksum holds
  std::vector<std::pair<std::string, std::string>> headers;
  // Stops reading the body after this many bytes until release().
  std::optional<std::uint64_t> stall_after;
  // A pause after each 16 KiB of body read.
  std::chrono::milliseconds read_delay{0};
  // Holds the answer, once the whole body is in, until release() or the
  // client's close.
  bool hold_answer = false;
  // Sends the answer one byte a second.
  bool trickle_answer = false;
};

class TestHttpsServer {
 public:
  // Serves with a certificate of `authority` (made here, in `folder`, when none is given).
  explicit TestHttpsServer(const std::filesystem::path& folder,
                           std::shared_ptr<const TestCertificateAuthority> authority = nullptr);
  ~TestHttpsServer();
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const;  // "https://127.0.0.1:PORT"
  const TestCertificateAuthority& authority() const { return *authority_; }
  // For another server trusted the same way.
  std::shared_ptr<const TestCertificateAuthority> shared_authority() const { return authority_; }

  void serve(const std::string& path, FileAnswer answer);
  // PUT and POST whose path starts with `prefix` are uploads: the body is read
  // and its SHA-256 compared with the base64 of x-amz-checksum-sha256 (400
  // "BadDigest" when it differs or is missing).
  void accept_uploads(const std::string& prefix);
  void set_upload_behaviour(UploadBehaviour behaviour);
  // Lets stalled requests go on.
  void release();

  std::vector<RecordedRequest> requests() const;
  // Waits until `done` holds for the requests seen so far.
  bool wait_for(const std::function<bool(const std::vector<RecordedRequest>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<const TestCertificateAuthority> authority_;
  std::uint16_t port_ = 0;
};

}  // namespace lumivora_test
