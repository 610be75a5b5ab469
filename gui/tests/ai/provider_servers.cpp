/*
 * Plays the model providers for GUI tests: plain loopback HTTP servers for the local endpoints,
 * and one TLS server for both cloud hosts, reached through a CONNECT proxy. The credential in a
 * request steers its answer: the prefix picks success, a 401, a body that is not JSON, or a wait
 * until release(). Handlers record a request before they hold or answer it, so a test can count
 * one that is still waiting. The constructor also writes a wrapper script that starts the engine
 * with the test's certificate as its authority, and environment() gives the proxy settings that go
 * with it.
 */
#include "provider_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <list>
#include <stdexcept>

#include "klovi/testing/file_contents.h"
#include "klovi/testing/run_process.h"

namespace klovi::gui::ai::testing {
namespace {

constexpr const char* kAuthorityFile = "/etc/ssl/certs/ca-certificates.crt";

void require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(std::string("provider servers: ") + what);
}

int listenOnLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(fd >= 0, "no socket");
  // The port stays 0, so the kernel picks a free one; getsockname reads it back for the caller,
  // who owns the returned descriptor.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  require(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "no bind");
  require(::listen(fd, 16) == 0, "no listen");
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Reports failure as -1 instead of throwing, since it runs on a tunnel's thread, where an escaping
// exception would end the whole test process.
int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; a SIGPIPE would kill the test.
    const ssize_t wrote = ::send(fd, data, size, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// The first header present wins, and its value is returned whole, so a recorded credential keeps
// its "Bearer " prefix.
std::string credentialOf(const httplib::Request& request) {
  for (const char* field : {"Authorization", "x-api-key", "api-key"}) {
    if (request.has_header(field)) return request.get_header_value(field);
  }
  return {};
}

// The key itself: the credential without a "Bearer " prefix.
std::string keyOf(const std::string& credential) {
  return credential.starts_with("Bearer ") ? credential.substr(7) : credential;
}

// How a provider answers a key: 0 for success, else the status to send,
// with 1 for a 200 whose body is not JSON.
int verdict(const std::string& key) {
  // "Bearer sk-bad-ant" arrives here as "sk-bad-ant" and gives 401; "typed-key", "slow-azure" and
  // an empty key all fall through to success.
  if (key.starts_with("sk-bad") || key.starts_with("bad")) return 401;
  if (key.starts_with("garbage")) return 1;
  return 0;
}

// `body` is used for success alone. Only the 401 sets a status; httplib sends 200 for the other
// two.
void answer(httplib::Response& response, int verdict, const std::string& body) {
  if (verdict == 401) {
    response.status = 401;
    response.set_content(R"({"error":{"message":"Incorrect API key provided."}})",
                         "application/json");
  } else if (verdict == 1) {
    response.set_content("<html>Service Unavailable</html>", "text/html");
  } else {
    response.set_content(body, "application/json");
  }
}

constexpr const char* kChatAnswer =
    R"({"choices":[{"message":{"role":"assistant","content":"hi"},"finish_reason":"length"}]})";

}  // namespace

// A loopback HTTP proxy that takes CONNECT for the two cloud hosts and
// pipes the tunnel to the TLS server; anything else is refused.
class ConnectProxy {
 public:
  explicit ConnectProxy(int target) : target_(target) {
    listener_ = listenOnLoopback(port_);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    require(stop_ >= 0, "no eventfd");
    accept_ = std::thread([this] { acceptLoop(); });
  }
  ~ConnectProxy() {
    // Nothing reads the eventfd, so this one write keeps it readable and wakes the accept loop and
    // every tunnel. The accept thread is joined first because it alone appends to tunnels_; after
    // that the list can be walked without a lock.
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    accept_.join();
    for (std::thread& tunnel : tunnels_) tunnel.join();
    ::close(listener_);
    ::close(stop_);
  }
  int port() const { return port_; }

 private:
  bool stopping() const {
    pollfd fd{stop_, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
  }
  void acceptLoop() {
    while (true) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      // Stop is looked at before the listener, so a connection that arrives during shutdown is not
      // accepted.
      if (fds[1].revents != 0) return;
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      tunnels_.emplace_back([this, peer] { tunnel(peer); });
    }
  }
  // Runs on its own thread and owns `peer`, which each way out closes.
  void tunnel(int peer) {
    std::string head;
    char buffer[16384];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
      pollfd fds[2] = {{peer, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0 || fds[1].revents != 0) return (void)::close(peer);
      const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
      if (got <= 0) return (void)::close(peer);
      head.append(buffer, static_cast<std::size_t>(got));
    }
    // The space after the port ends the match, so "api.openai.com:4430" is refused.
    const bool known = head.starts_with("CONNECT api.openai.com:443 ") ||
                       head.starts_with("CONNECT api.anthropic.com:443 ");
    const int upstream = known ? connectLoopback(target_) : -1;
    if (upstream < 0) {
      const std::string refused = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
      writeAll(peer, refused.data(), refused.size());
      return (void)::close(peer);
    }
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (writeAll(peer, established.data(), established.size())) {
      const std::size_t end = head.find("\r\n\r\n") + 4;
      // Bytes that came in the same read as the CONNECT head belong to the tunnel and must go
      // upstream first, or the TLS stream would lose its start.
      if (end < head.size()) writeAll(upstream, head.data() + end, head.size() - end);
      while (true) {
        pollfd fds[3] = {{peer, POLLIN, 0}, {upstream, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(fds, 3, -1) <= 0 || fds[2].revents != 0) break;
        // One read per pass, the client's side first; data waiting upstream is still reported by
        // the next poll. A hangup also sets revents, and recv then returns 0 or less, which ends
        // both directions.
        const int from = fds[0].revents != 0 ? peer : upstream;
        const int to = from == peer ? upstream : peer;
        const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
        if (got <= 0 || !writeAll(to, buffer, static_cast<std::size_t>(got))) break;
      }
    }
    ::close(upstream);
    ::close(peer);
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  int stop_ = -1;
  std::thread accept_;
  // Joined at the end only: a test makes few connections.
  std::list<std::thread> tunnels_;
};

ProviderServers::ProviderServers()
    : cloud_(std::make_unique<klovi::app::testing::TlsLoopbackServer>(
          klovi::app::testing::TlsCertificateNames{"Klovi test providers",
                                                   "DNS:api.openai.com,DNS:api.anthropic.com"})) {
  // Handlers are registered before the server starts, and the proxy is made after it, because it
  // needs the port.
  playCloud();
  cloud_->start();
  proxy_ = std::make_unique<ConnectProxy>(cloud_->port());

  playLocal(azure_, "azure", "");
  playLocal(ollama_, "ollama", R"({"models":[{"name":"qwen3:8b"},{"name":"phi4"}]})");
  playLocal(otherOllama_, "other-ollama", R"({"models":[{"name":"mistral-small"}]})");
  azure_.start();
  ollama_.start();
  otherOllama_.start();

  // The engine, in a mount namespace of its own where the system's
  // authorities are this test's certificate alone.
  engineBin_ = dir_ / "klovi-engine";
  // Inside the script $1 is the certificate, mounted over the authority file; shift drops it, and
  // "$@" is then the engine with its arguments. Private propagation keeps the mount out of the
  // rest of the system, and the && chain keeps the engine from running if the mount fails.
  klovi::testing::writeFile(
      engineBin_, std::string("#!/bin/sh\nexec /usr/bin/unshare --mount --propagation private "
                              "/bin/sh -c 'mount --bind \"$1\" ") +
                      kAuthorityFile + " && shift && exec \"$@\"' sh '" + cloud_->caFile() + "' '" +
                      KLOVI_ENGINE_BINARY + "' \"$@\"\n");
  ::chmod(engineBin_.c_str(), 0755);
  // A trial run: where the system forbids the namespace or the mount, the exit status is not 0 and
  // tests can skip the cloud hosts.
  cloudAvailable_ =
      klovi::testing::runProcess({engineBin_, "--help"}, "", {"PATH=/usr/bin:/bin"}).status == 0;
}

// The gate opens first so that no handler is left waiting in holdIfSlow(). The proxy goes next,
// which ends its tunnels before the TLS server they lead to.
ProviderServers::~ProviderServers() {
  held_.open();
  proxy_.reset();
  cloud_.reset();
}

std::vector<std::pair<std::string, std::string>> ProviderServers::environment() const {
  return {{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy_->port())},
          {"NO_PROXY", "127.0.0.1,localhost"}};
}

void ProviderServers::record(Seen seen) {
  std::lock_guard lock(mu_);
  seen_.push_back(std::move(seen));
}

// Returns a copy taken under the lock, so a caller can walk it while handlers go on recording.
std::vector<ProviderServers::Seen> ProviderServers::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

// Matches host and path exactly, whatever the method. `host` is the name given to playLocal(), or
// the cloud host without its port.
std::size_t ProviderServers::count(const std::string& host, const std::string& path) const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const Seen& seen : seen_) n += seen.host == host && seen.path == path ? 1 : 0;
  return n;
}

void ProviderServers::release() { held_.open(); }

// Blocks the handler's thread. record() has let go of mu_ by then, so seen() and count() still
// work during the wait.
void ProviderServers::holdIfSlow(const std::string& credential) {
  if (keyOf(credential).starts_with("slow")) held_.wait();
}

void ProviderServers::playCloud() {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    std::string host = request.get_header_value("Host");
    // "api.openai.com:443" becomes "api.openai.com"; with no colon, find gives npos and the host
    // stays whole.
    host = host.substr(0, host.find(':'));
    const std::string credential = credentialOf(request);
    record({host, request.method, request.path, credential});
    holdIfSlow(credential);
    const int how = verdict(keyOf(credential));
    const bool openai = host == "api.openai.com";
    if (request.method == "GET" && request.path == "/v1/models") {
      answer(response, how,
             openai ? R"({"data":[{"id":"gpt-7-nova","created":200},)"
                      R"({"id":"gpt-6-luna","created":100},)"
                      R"({"id":"text-embedding-9","created":50}]})"
                    : R"({"data":[{"id":"claude-verse-6","display_name":"Verse 6"}],)"
                      R"("has_more":false})");
    } else if (openai && request.path == "/v1/chat/completions") {
      answer(response, how, kChatAnswer);
    } else if (!openai && request.path == "/v1/messages") {
      answer(response, how,
             R"({"content":[{"type":"text","text":"hi"}],"stop_reason":"max_tokens"})");
    } else {
      response.status = 404;
    }
  };
  cloud_->server().Get(".*", handle);
  cloud_->server().Post(".*", handle);
}

void ProviderServers::playLocal(klovi::testing::LoopbackServer& server, const std::string& name,
                                const std::string& models) {
  // `name` and `models` are captured by value because the handler outlives this call.
  auto handle = [this, name, models](const httplib::Request& request, httplib::Response& response) {
    const std::string credential = credentialOf(request);
    record({name, request.method, request.path, credential});
    holdIfSlow(credential);
    const int how = verdict(keyOf(credential));
    // A server given no model list answers this path with 404. The suffix test below takes both
    // "/v1/chat/completions" and "/openai/deployments/notes/chat/completions".
    if (request.method == "GET" && request.path == "/api/tags" && !models.empty()) {
      answer(response, how, models);
    } else if (request.method == "POST" && request.path.ends_with("/chat/completions")) {
      answer(response, how, kChatAnswer);
    } else {
      response.status = 404;
    }
  };
  server.server().Get(".*", handle);
  server.server().Post(".*", handle);
}

}  // namespace klovi::gui::ai::testing
