// URLSessionTransport: the Transport over the platform's HTTP client that
// every verb builds once per run ("session" keeps the name of the design's
// URL session).
//
// A session has two time-outs. The request time-out is an idle limit: the
// longest wait for the next piece of the exchange (connecting included).
// The resource time-out is the longest one whole exchange may take. A
// request's own timeoutInterval is an idle limit too: the tighter of it and
// the session's request time-out holds (connecting included). Sends
// are ephemeral: no cookies, cache or credentials are kept; redirects are
// not followed (a 3xx arrives as a response) so that header fields carrying
// keys never travel to another host; only http and https are spoken.
// Connections stay open between the sends of one transport and are reused;
// a request is never sent twice (a connection that ends after the request
// went out and before any answer fails the send as a lost connection).
//
// Immutable; any number of threads may send through one transport at once.
// Every send blocks until the body is complete or the send failed.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "klovi/platform/http_client.h"
#include "klovi/summarize/transport.h"

namespace klovi::summarize {

// The time-outs of a session, in seconds.
struct SessionConfiguration {
  double requestTimeout = 600;
  double resourceTimeout = 604'800;

  friend bool operator==(const SessionConfiguration&, const SessionConfiguration&) = default;
};

class URLSessionTransport final : public Transport {
 public:
  // The default request time-out of a session.
  static constexpr double defaultTimeout = 600;
  // The largest response body a send accepts; one byte more fails with
  // dataLengthExceedsMaximum.
  static constexpr std::size_t maxResponseBytes = 4'194'304;
  // The resource time-out of a session made without one (seven days).
  static constexpr double platformDefaultResourceTimeout = 604'800;

  // A session with `requestTimeout`, and a resource time-out of the larger of
  // `resourceTimeout` and `requestTimeout` when given, else the platform
  // default.
  static SessionConfiguration makeSession(double requestTimeout = defaultTimeout,
                                          std::optional<double> resourceTimeout = std::nullopt);

  // The session of one timed send: resource time-out `timeout`, request
  // time-out the smaller of `timeout` and the session's own.
  static SessionConfiguration timedSession(const SessionConfiguration& session, double timeout);

  // Sends through `client`; deadlines that span several sends are reckoned
  // on `clock`, which should be the one the client measures its limits on.
  // Both must outlive the transport.
  URLSessionTransport(platform::HttpClient& client, platform::Clock& clock,
                      SessionConfiguration session = makeSession());

  platform::Clock& clock() const override { return clock_; }

  // Sends through the session. Every HTTP status is a reply. Errors:
  // timedOut when an idle or the whole-exchange limit lapses;
  // cannotConnectToHost, cannotFindHost, notConnectedToInternet;
  // networkConnectionLost when the connection breaks, the body is cut short
  // or the connection ends before any answer; dataLengthExceedsMaximum for
  // a body over maxResponseBytes (reading stops there); badServerResponse
  // for an answer that is not HTTP; badURL for a malformed or non-http(s)
  // URL; unknown for a header field with a line break or NUL (nothing is
  // sent).
  [[nodiscard]] std::expected<HTTPReply, TransportError> data(
      const HTTPRequest& request) const override;

  // The same through timedSession(session(), timeout); the transport's own
  // session is untouched, so concurrent sends with different time-outs do not
  // affect one another.
  [[nodiscard]] std::expected<HTTPReply, TransportError> data(const HTTPRequest& request,
                                                              double timeout) const override;

  const SessionConfiguration& session() const { return session_; }

 private:
  SessionConfiguration session_;
  platform::HttpClient& client_;
  platform::Clock& clock_;
};

}  // namespace klovi::summarize
