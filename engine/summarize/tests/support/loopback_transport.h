// The transport the provider tests talk to their loopback servers through:
// the real URLSessionTransport over a libcurl client of its own (the HTTP
// exchange is what these tests exercise). The client measures its limits on
// the real clock; `clock` is the one the transport hands its callers for
// their deadlines (the real one unless a test moves time itself).
#pragma once

#include <memory>

#include "klovi/platform/clock.h"
#include "klovi/platform/http_client.h"
#include "klovi/summarize/url_session_transport.h"

namespace klovi::summarize::testing {

inline std::shared_ptr<URLSessionTransport> loopbackTransport(
    SessionConfiguration session = URLSessionTransport::makeSession(),
    platform::Clock& clock = platform::Clock::real()) {
  struct Owned {
    std::unique_ptr<platform::HttpClient> client;
    URLSessionTransport transport;
  };
  std::unique_ptr<platform::HttpClient> client = platform::makeHttpClient(platform::Clock::real());
  platform::HttpClient& http = *client;
  auto owned =
      std::make_shared<Owned>(Owned{std::move(client), URLSessionTransport(http, clock, session)});
  // The transport's owner keeps its client alive with it.
  return std::shared_ptr<URLSessionTransport>(owned, &owned->transport);
}

}  // namespace klovi::summarize::testing
