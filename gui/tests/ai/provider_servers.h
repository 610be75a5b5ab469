// Test support: loopback servers that play the summary providers for the
// real klovi-engine, each answering by the key (or deployment) it gets:
//   a key starting "slow" is held until release() (a stalled provider);
//   "sk-bad" or "bad" is refused (401);
//   "garbage" gets a 200 whose body is not JSON;
//   any other key (and no key, for the local server) succeeds.
//
// OpenAI and Anthropic keep their own hosts in the engine
// (https://api.openai.com, https://api.anthropic.com): one TLS server on
// 127.0.0.1 plays both, with a certificate for those two names made for
// the test (app-core's TlsLoopbackServer), reached through a loopback CONNECT proxy that the engine
// is given as HTTPS_PROXY. engineBin() is a wrapper that starts the real engine in a private mount
// namespace in which the system's authority file is that certificate: nothing leaves the machine,
// nothing outside the test trusts the certificate, and the engine's TLS check runs for real.
// cloudAvailable() is false where no mount namespace can be made (the
// tests of the two cloud providers are then skipped).
//
// Azure OpenAI and the local server are plain HTTP servers on 127.0.0.1
// (azureEndpoint(), ollamaEndpoint()).
//
// Threading: handlers run on the servers' threads; the rest on the test's.
// The destructor releases held requests, then stops everything.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "klovi/testing/loopback_server.h"
#include "klovi/testing/temp_dir.h"
#include "tls_loopback_server.h"

namespace klovi::gui::ai::testing {

class ConnectProxy;

class ProviderServers {
 public:
  struct Seen {
    std::string host;  // "api.openai.com", "azure", "ollama", ...
    std::string method;
    std::string path;
    std::string credential;  // the Authorization, x-api-key or api-key field
  };

  ProviderServers();
  ~ProviderServers();
  ProviderServers(const ProviderServers&) = delete;
  ProviderServers& operator=(const ProviderServers&) = delete;

  bool cloudAvailable() const { return cloudAvailable_; }
  // The klovi-engine to run (the wrapper), and the environment entries the
  // application passes on to it (HTTPS_PROXY, NO_PROXY).
  const std::string& engineBin() const { return engineBin_; }
  std::vector<std::pair<std::string, std::string>> environment() const;

  std::string azureEndpoint() const { return azure_.url(""); }
  std::string ollamaEndpoint() const { return ollama_.url(""); }
  // A second local server, for a changed endpoint.
  std::string otherOllamaEndpoint() const { return otherOllama_.url(""); }

  // Every request any server got, in arrival order per server.
  std::vector<Seen> seen() const;
  std::size_t count(const std::string& host, const std::string& path) const;
  // Lets every held request answer (a 200).
  void release();

 private:
  void record(Seen seen);
  void playCloud();
  void playLocal(klovi::testing::LoopbackServer& server, const std::string& name,
                 const std::string& models);
  // Blocks a request whose key starts "slow" until release().
  void holdIfSlow(const std::string& credential);

  klovi::testing::TempDir dir_;
  bool cloudAvailable_ = false;
  std::string engineBin_;
  std::unique_ptr<klovi::app::testing::TlsLoopbackServer> cloud_;
  std::unique_ptr<ConnectProxy> proxy_;
  klovi::testing::LoopbackServer azure_;
  klovi::testing::LoopbackServer ollama_;
  klovi::testing::LoopbackServer otherOllama_;
  klovi::testing::Gate held_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace klovi::gui::ai::testing
