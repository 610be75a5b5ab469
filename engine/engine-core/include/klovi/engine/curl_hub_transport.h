// CurlHubTransport: HubTransport over libcurl. Deadlines are checked on the
// monotonic clock of the given platform::Clock while bytes flow, so a server
// that stops sending fails the exchange with kTimedOut. Credentials in
// request headers are not carried to other hosts on redirects.
//
// Threading: as HubTransport; the clock must outlive the transport.
#pragma once

#include "klovi/engine/hub_transport.h"
#include "klovi/platform/clock.h"

namespace klovi::engine {

class CurlHubTransport final : public HubTransport {
 public:
  explicit CurlHubTransport(platform::Clock& clock = platform::Clock::real()) : clock_(clock) {}

  std::expected<HubResponse, TransportError> send(const HubRequest& request,
                                                  const HubDeadlines& deadlines,
                                                  const BodySink& sink) override;

  // Escapes one path component for a URL ("a b" -> "a%20b").
  static std::string escape(std::string_view component);

 private:
  platform::Clock& clock_;
};

}  // namespace klovi::engine
