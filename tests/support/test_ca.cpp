/*
 * Makes a throwaway certificate authority and one server certificate signed by it. The constructor
 * fills in each certificate, adds its extensions and signs it last, then keeps the PEM texts and
 * writes only the authority's certificate to ca.pem. The authority's private key lives only in the
 * constructor, so nothing more can be signed with it afterwards.
 */
#include "test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace lumivora_test {
namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate authority: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation");
  return key;
}

// The context gives OpenSSL the issuer and the subject, from which "hash" and "keyid:always" are
// computed. X509_add_ext stores a copy, so the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  Cert cert(X509_new());
  // The field counts from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // The data belongs to the BIO, so it is copied into the string before the BIO is freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::filesystem::path& folder)
    : bundle_path_(folder / "ca.pem") {
  static std::atomic<long> next_serial{1};
  Key ca_key = new_key();
  Cert ca = new_certificate(ca_key.get(), "Lumivora Test Authority", next_serial++);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The server certificate's authority key identifier is taken from this one, so it must be added
  // first.
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // The signature covers the names and extensions, so it comes after them.
  require(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "authority signature");

  Key server_key = new_key();
  Cert server = new_certificate(server_key.get(), "localhost", next_serial++);
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  require(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "server signature");

  ca_pem_ = pem_of(ca.get());
  // The server's own certificate must come first in the chain.
  server_chain_pem_ = pem_of(server.get()) + ca_pem_;
  server_key_pem_ = pem_of(server_key.get());
  std::ofstream(bundle_path_, std::ios::binary) << ca_pem_;
}

}  // namespace lumivora_test
