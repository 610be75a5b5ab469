#include "klovi/summarize/url_session_transport.h"

#include <algorithm>
#include <utility>

namespace klovi::summarize {
namespace {

using platform::HttpErrorKind;

// A limit that is not positive would mean "none" to the client; to a
// session it means the smallest wait there is.
double positive(double seconds) { return seconds > 0 ? seconds : 0.001; }

platform::HttpRequest outgoing(const HTTPRequest& request) {
  platform::HttpRequest out;
  out.method = request.method;
  out.url = request.url;
  out.headers = request.headers;
  out.body = request.body;
  out.followRedirects = false;
  out.acceptCompressed = true;
  return out;
}

// The request's own interval and the session's request time-out are both
// idle limits, so the tighter one holds (as with a URL request on a
// session); connecting is one more wait for the next piece.
platform::HttpLimits limitsOf(const HTTPRequest& request, const SessionConfiguration& session) {
  platform::HttpLimits limits;
  limits.idleSeconds = positive(std::min(session.requestTimeout, request.timeoutInterval));
  limits.totalSeconds = positive(session.resourceTimeout);
  return limits;
}

// The one mapping of the client's errors onto URL error codes.
TransportError transportError(const platform::HttpError& error) {
  const auto code = [&] {
    switch (error.kind()) {
      case HttpErrorKind::badUrl:
        return URLErrorCode::badURL;
      case HttpErrorKind::hostNotFound:
        return URLErrorCode::cannotFindHost;
      case HttpErrorKind::resolverFailed:
        return URLErrorCode::dnsLookupFailed;
      case HttpErrorKind::noNetwork:
        return URLErrorCode::notConnectedToInternet;
      case HttpErrorKind::refused:
        return URLErrorCode::cannotConnectToHost;
      case HttpErrorKind::timedOut:
        return URLErrorCode::timedOut;
      case HttpErrorKind::connectionLost:
      case HttpErrorKind::possiblySent:
        // A summary request that may have reached the provider is still one
        // whose answer never came: the connection was lost.
        return URLErrorCode::networkConnectionLost;
      case HttpErrorKind::tooLarge:
        return URLErrorCode::dataLengthExceedsMaximum;
      case HttpErrorKind::badResponse:
        return URLErrorCode::badServerResponse;
      case HttpErrorKind::tls:
        return URLErrorCode::secureConnectionFailed;
      case HttpErrorKind::cancelled:
        return URLErrorCode::cancelled;
      case HttpErrorKind::invalidRequest:
      case HttpErrorKind::other:
        return URLErrorCode::unknown;
    }
    return URLErrorCode::unknown;
  }();
  return TransportError(code, error.message());
}

HTTPReply replyOf(platform::HttpResponse answer) {
  HTTPReply reply;
  reply.body = std::move(answer.body);
  reply.response.status = answer.head.status;
  reply.response.headers = std::move(answer.head.headers);
  return reply;
}

[[nodiscard]] std::expected<HTTPReply, TransportError> send(platform::HttpClient& client,
                                                            const HTTPRequest& request,
                                                            const SessionConfiguration& session) {
  auto answer = client.fetch(outgoing(request), limitsOf(request, session),
                             URLSessionTransport::maxResponseBytes);
  if (!answer) return std::unexpected(transportError(answer.error()));
  return replyOf(std::move(*answer));
}

}  // namespace

URLSessionTransport::URLSessionTransport(platform::HttpClient& client, platform::Clock& clock,
                                         SessionConfiguration session)
    : session_(session), client_(client), clock_(clock) {}

SessionConfiguration URLSessionTransport::makeSession(double requestTimeout,
                                                      std::optional<double> resourceTimeout) {
  SessionConfiguration session;
  session.requestTimeout = requestTimeout;
  session.resourceTimeout =
      resourceTimeout ? std::max(*resourceTimeout, requestTimeout) : platformDefaultResourceTimeout;
  return session;
}

SessionConfiguration URLSessionTransport::timedSession(const SessionConfiguration& session,
                                                       double timeout) {
  SessionConfiguration timed;
  timed.resourceTimeout = timeout;
  timed.requestTimeout = std::min(timeout, session.requestTimeout);
  return timed;
}

std::expected<HTTPReply, TransportError> URLSessionTransport::data(
    const HTTPRequest& request) const {
  return send(client_, request, session_);
}

std::expected<HTTPReply, TransportError> URLSessionTransport::data(const HTTPRequest& request,
                                                                   double timeout) const {
  return send(client_, request, timedSession(session_, timeout));
}

}  // namespace klovi::summarize
