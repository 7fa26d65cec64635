#pragma once
// A certificate authority made fresh for a test run, and the server
// certificate it issues for 127.0.0.1, ::1 and localhost. Nothing is checked
// in: the keys are made with OpenSSL when the test starts.
#include <filesystem>
#include <string>

namespace lumivora_test {

class TestCertificateAuthority {
 public:
  // Writes "ca.pem" (the authority's certificate, the bundle a client
  // trusts) into `folder`, which must exist.
  explicit TestCertificateAuthority(const std::filesystem::path& folder);

  const std::filesystem::path& bundle_path() const { return bundle_path_; }
  const std::string& ca_pem() const { return ca_pem_; }
  // The server certificate (then the authority's) and its private key, PEM.
  const std::string& server_chain_pem() const { return server_chain_pem_; }
  const std::string& server_key_pem() const { return server_key_pem_; }

 private:
  std::filesystem::path bundle_path_;
  std::string ca_pem_;
  std::string server_chain_pem_;
  std::string server_key_pem_;
};

}  // namespace lumivora_test
