/*
 * Makes a throwaway key and a self-signed certificate in memory, saves the certificate as PEM for
 * clients to trust, and hands both to an HTTPS server. The constructor does all of this but binds
 * nothing, so url() carries port 0 until start() has run. start() binds first, then serves on its
 * own thread and returns once the accept loop is up. The destructor stops that loop and joins the
 * thread. Setup steps checked by require() end in std::runtime_error.
 */
#include "tls_loopback_server.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace klovi::app::testing {
namespace {

// OpenSSL objects must go back through their own free functions, so unique_ptr needs these
// deleters to release them when require() throws midway.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};

void require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(std::string("test certificate: ") + what);
}

// A self-signed certificate for `names` over a fresh P-256 key.
std::pair<std::unique_ptr<EVP_PKEY, KeyFree>, std::unique_ptr<X509, CertFree>> makeCertificate(
    const TlsCertificateNames& names) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  require(key != nullptr, "no key");
  std::unique_ptr<X509, CertFree> cert(X509_new());
  require(cert != nullptr, "no certificate");
  // The field counts from zero: 2 means X.509 version 3, the version that may carry the extensions
  // added below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starts a minute in the past, so a handshake in the same second already finds the certificate
  // valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  // This points into the certificate, so the entry added next changes the subject in place.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(names.common.c_str()), -1, -1,
                             0);
  // The issuer is copied from the subject, so this has to follow the entry above. Equal names mark
  // the certificate as self-issued.
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
  // Its own authority, and the names a client checks the host against.
  for (const auto& [nid, value] :
       {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
        std::pair{NID_subject_alt_name, names.alternative.c_str()},
        std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    // X509_add_ext stores a copy, so the extension made here is freed in every round.
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "no extension");
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  // Signing comes last because the signature covers all the fields set above. X509_sign returns
  // the signature's size, or 0 on failure.
  require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "not signed");
  return {std::move(key), std::move(cert)};
}

}  // namespace

TlsLoopbackServer::TlsLoopbackServer()
    : TlsLoopbackServer(TlsCertificateNames{"127.0.0.1", "IP:127.0.0.1"}) {}

TlsLoopbackServer::TlsLoopbackServer(const TlsCertificateNames& names)
    : caFile_(dir_ / "authority.pem") {
  auto [key, cert] = makeCertificate(names);
  FILE* out = std::fopen(caFile_.c_str(), "w");
  require(out != nullptr, "cannot write the authority file");
  // The result is kept until the file is closed, so a failed write doesn't leak the handle when
  // require() throws.
  const bool written = PEM_write_X509(out, cert.get()) == 1;
  std::fclose(out);
  require(written, "cannot write the authority file");
  // The server's TLS context takes its own references, so the local key and certificate may go
  // when the constructor ends.
  server_ = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  require(server_->is_valid(), "the server refused its certificate");
  // One request per connection: teardown never waits on an idle keep-alive.
  server_->set_keep_alive_max_count(1);
}

TlsLoopbackServer::~TlsLoopbackServer() {
  server_->stop();
  // The thread is joinable only if start() got as far as making it.
  if (thread_.joinable()) thread_.join();
}

void TlsLoopbackServer::start() {
  // Binding happens before the thread starts, so port_ is settled by the time start() returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  require(port_ > 0, "could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing until the accept loop runs.
  while (!server_->is_running()) std::this_thread::yield();
}

std::string TlsLoopbackServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace klovi::app::testing
