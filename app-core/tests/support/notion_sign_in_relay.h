// A loopback sign-in relay for the sign-in session's tests, served over
// TLS with a certificate made for the test (tls_loopback_server.h): POST
// /notion/start answers a begin page on its own origin, a fresh 16-byte
// tag and an expiry from the test's clock; GET /notion/begin?state=<s> answers 302 to
// klovi://notion?s=<payload>, the result sealed for the key that started
// <s> with the tag it was given, by the relay's side in notion_relay_seal.h.
// POST /notion/revoke answers that it revoked. A test sets what the result says, fails the start,
// or runs a hook inside the start's handler. BrowserStandIn plays the browser: it fetches the begin
// page, trusting only the relay's certificate, and keeps where it was sent.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "klovi/app/notion/http_client_factory.h"
#include "klovi/app/notion/notion_base64_url.h"
#include "klovi/json/json_value.h"
#include "klovi/json/parser.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/http_client.h"
#include "notion_relay_seal.h"
#include "tls_loopback_server.h"

namespace klovi::app::testing {

class SignInRelay {
 public:
  // How long a begun sign-in lasts, from the clock's now.
  static constexpr std::int64_t kLifetimeSeconds = 600;

  explicit SignInRelay(platform::Clock& clock) : clock_(clock) {
    server_.server().Post("/notion/start", [this](const httplib::Request& req,
                                                  httplib::Response& res) { start(req, res); });
    server_.server().Post("/notion/revoke",
                          [this](const httplib::Request&, httplib::Response& res) {
                            ++revokes_;
                            res.set_content(R"({"ok":true})", "application/json");
                          });
    server_.server().Get("/notion/begin", [this](const httplib::Request& req,
                                                 httplib::Response& res) { begin(req, res); });
    server_.start();
  }

  // "https://127.0.0.1:<port>", the base the relay client is given.
  std::string url() const { return server_.url(); }
  // The relay's certificate, the one authority its clients trust.
  const std::string& caFile() const { return server_.caFile(); }
  // Fresh HTTP clients that trust the relay's certificate.
  HttpClientFactory clients() const {
    return
        [caFile = caFile()] { return platform::makeHttpClient(platform::Clock::real(), caFile); };
  }
  std::size_t startCalls() const { return starts_.load(); }
  std::size_t revokeCalls() const { return revokes_.load(); }

  // The fields the next sealed results carry after "v", "issued_at" and
  // "tag" (default: connectedFields of the shared workspace).
  void resultFields(std::string fields) {
    std::lock_guard lock(mutex_);
    fields_ = std::move(fields);
  }
  // The next starts answer `status` with `body` instead.
  void failStarts(int status, std::string body) {
    std::lock_guard lock(mutex_);
    failure_ = std::pair(status, std::move(body));
  }
  // Runs inside the start handler before it answers.
  void onStart(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onStart_ = std::move(hook);
  }

 private:
  void start(const httplib::Request& req, httplib::Response& res) {
    ++starts_;
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = onStart_;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    if (failure_) {
      res.status = failure_->first;
      res.set_content(failure_->second, "application/json");
      return;
    }
    auto body = json::parseValue(req.body);
    const std::string* keyText = nullptr;
    if (const json::JSONValue::Object* object = body ? body->objectValue() : nullptr) {
      if (auto found = object->find("public_key"); found != object->end()) {
        keyText = found->second.stringValue();
      }
    }
    auto key = keyText ? NotionBase64URL::decode(*keyText, 65) : std::nullopt;
    if (!key) {
      res.status = 400;
      res.set_content(R"({"error":"invalid_public_key"})", "application/json");
      return;
    }
    const int serial = ++serial_;
    const std::string state = "state" + std::to_string(serial);
    std::string tag = "relay-tag-" + std::to_string(serial);
    tag.resize(16, '.');
    begun_[state] = {*key, tag};
    const auto expiresAt =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count() +
        kLifetimeSeconds;
    const std::string origin = server_.url();
    res.status = 200;
    res.set_content(R"({"ok":true,"begin_url":")" + origin + "/notion/begin?state=" + state +
                        R"(","expires_at":)" + std::to_string(expiresAt) + R"(,"tag":")" +
                        NotionBase64URL::encode(tag) + R"("})",
                    "application/json");
  }

  void begin(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto found = begun_.find(req.get_param_value("state"));
    if (found == begun_.end()) {
      res.status = 404;
      return;
    }
    const auto& [key, tag] = found->second;
    const std::string payload = sealForSession(key, resultPlaintext(tag, fields_));
    res.status = 302;
    res.set_header("Location", "klovi://notion?s=" + NotionBase64URL::encode(payload));
  }

  platform::Clock& clock_;
  std::atomic<std::size_t> starts_ = 0;
  std::atomic<std::size_t> revokes_ = 0;
  std::mutex mutex_;
  std::string fields_ = connectedFields("01234567-89ab-cdef-0123-456789abcdef");  // guarded
  std::optional<std::pair<int, std::string>> failure_;                            // guarded
  std::function<void()> onStart_;                                                 // guarded
  int serial_ = 0;                                                                // guarded
  std::map<std::string, std::pair<std::string, std::string>> begun_;              // guarded
  // Last, so that it stops before the members its handlers read go away.
  TlsLoopbackServer server_;
};

// The browser: fetches the begin page over https, trusting the authority
// in `caFile` only, and keeps the redirect's target; answers `opens`.
class BrowserStandIn {
 public:
  explicit BrowserStandIn(std::string caFile) : caFile_(std::move(caFile)) {}

  bool operator()(const std::string& beginURL) {
    ++calls;
    const std::string& url = beginURL;
    const std::size_t pathStart = url.find('/', url.find("://") + 3);
    httplib::Client client(url.substr(0, pathStart));
    client.set_ca_cert_path(caFile_.c_str());
    client.enable_server_certificate_verification(true);
    client.set_follow_location(false);
    auto answer = client.Get(url.substr(pathStart));
    if (answer && answer->status == 302) sentTo = answer->get_header_value("Location");
    return opens;
  }

  bool opens = true;
  int calls = 0;
  std::string sentTo;

 private:
  std::string caFile_;
};

}  // namespace klovi::app::testing
