// HttpError: why an HTTP exchange produced no usable response.
//
// Callers branch on the kind only and map it into their own error at their
// boundary. The message is for people: it never contains a request's header
// fields or body. The printed form may change.
//
// A plain value; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace klovi::platform {

enum class HttpErrorKind {
  badUrl,          // the URL is malformed or not http(s); nothing was sent
  invalidRequest,  // a header field is malformed; nothing was sent
  hostNotFound,    // the host name did not resolve
  resolverFailed,  // the name look-up itself failed (proxy name included)
  noNetwork,       // the machine has no route to the network
  refused,         // the host refused the connection or was unreachable
  timedOut,        // a limit of HttpLimits lapsed
  connectionLost,  // the connection broke while the answer arrived (body cut short)
  possiblySent,    // the connection ended after the request went out and
                   // before any byte of an answer: the server may have acted
                   // on it; it was not sent again
  tooLarge,        // the body is larger than the caller's cap
  badResponse,     // the answer is not usable HTTP (not HTTP, bad coding, ...)
  tls,             // TLS could not be set up or the peer not verified
  cancelled,       // the caller's body sink asked to stop
  other,           // any other failure of the transfer
};

// "badUrl", "timedOut", ...: the kind's name, for messages and tests.
std::string_view kindName(HttpErrorKind kind);

class HttpError {
 public:
  HttpError(HttpErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  HttpErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // "<kind name>: <message>", for people.
  std::string toString() const;

  friend bool operator==(const HttpError&, const HttpError&) = default;

 private:
  HttpErrorKind kind_;
  std::string message_;
};

}  // namespace klovi::platform
