// TlsLoopbackServer: a real HTTPS server on 127.0.0.1 (cpp-httplib's SSL
// server) whose certificate is made when the server is: a fresh P-256 key
// and a self-signed certificate for the address 127.0.0.1 (or for the
// names it is given), valid for a day. Its PEM is written to a temporary file (caFile()) that a
// client trusts in place of the system's authorities, so the TLS handshake and the certificate
// check run for real and nothing outside the test is trusted. Connections that do not trust it fail
// their handshake.
//
// Threading: handlers run on the server's threads; register them before
// start().
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "klovi/testing/temp_dir.h"

namespace klovi::app::testing {

// What the certificate is for: its subject's common name and its subject
// alternative names (in OpenSSL's notation, "IP:..." and "DNS:...").
struct TlsCertificateNames {
  std::string common;
  std::string alternative;
};

class TlsLoopbackServer {
 public:
  // For the address 127.0.0.1.
  TlsLoopbackServer();
  // For `names` (a server a proxy tunnels to in place of other hosts).
  explicit TlsLoopbackServer(const TlsCertificateNames& names);
  ~TlsLoopbackServer();
  TlsLoopbackServer(const TlsLoopbackServer&) = delete;
  TlsLoopbackServer& operator=(const TlsLoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }
  // Binds a free port and serves on a thread of its own.
  void start();
  int port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;
  // The PEM file of the server's certificate, its own authority.
  const std::string& caFile() const { return caFile_; }

 private:
  klovi::testing::TempDir dir_;
  std::string caFile_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace klovi::app::testing
