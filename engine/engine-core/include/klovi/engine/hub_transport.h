// HubTransport: the one HTTP exchange the model-hub client needs: send a
// request, hand the response head and then the body in chunks to the
// caller, and give up by deadlines measured on the monotonic clock.
// CurlHubTransport (curl_hub_transport.h) is the real one.
//
// Threading: one send() at a time per transport object; distinct objects
// may be used from different threads.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klovi::engine {

struct HubRequest {
  std::string method = "GET";  // "GET" or "HEAD"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  bool followRedirects = true;
};

struct HubResponse {
  int status = 0;
  // Header names lower-cased; the last value of a repeated header wins. With
  // redirects followed, only the final response's headers.
  std::map<std::string, std::string> headers;

  const std::string* header(std::string_view lowerName) const {
    auto it = headers.find(std::string(lowerName));
    return it == headers.end() ? nullptr : &it->second;
  }
};

struct HubDeadlines {
  double connectSeconds = 30;  // to open the connection
  double stallSeconds = 60;    // longest time without a byte of progress
  double totalSeconds = 0;     // whole exchange; 0 means none
};

struct TransportError {
  enum class Kind {
    kTimedOut,     // a deadline passed
    kInterrupted,  // the connection ended before the whole body arrived
    kConnection,   // no connection (refused, unknown host, TLS)
    kAborted,      // the body sink asked to stop
    kOther,
  };
  Kind kind = Kind::kOther;
  std::string message;
};

class HubTransport {
 public:
  // Receives the final response head and one chunk of its body; answers
  // false to stop the transfer (send() then fails with kAborted).
  using BodySink = std::function<bool(const HubResponse& head, std::string_view chunk)>;

  HubTransport() = default;
  HubTransport(const HubTransport&) = delete;
  HubTransport& operator=(const HubTransport&) = delete;
  virtual ~HubTransport() = default;

  // Sends the request and blocks until the response has ended or failed.
  // Any HTTP status is a success here; the caller judges it. The sink is
  // called for every body chunk (never for HEAD).
  [[nodiscard]] virtual std::expected<HubResponse, TransportError> send(
      const HubRequest& request, const HubDeadlines& deadlines, const BodySink& sink) = 0;
};

}  // namespace klovi::engine
