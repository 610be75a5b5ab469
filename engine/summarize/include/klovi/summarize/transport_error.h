// TransportError: why a send produced no usable HTTP response.
//
// The codes are those of the platform URL-loading errors the rest of the
// module reasons about (HTTPClassifier puts six of them in `connection`).
// An error that did not come from URL loading at all has the code
// `notURLError`. The message is for people: it never contains request header
// fields (API keys) or a body; code branches on the code only.
//
// A plain value. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace klovi::summarize {

enum class URLErrorCode {
  timedOut,                  // the request (idle) or resource time-out elapsed
  cannotConnectToHost,       // connection refused or host unreachable
  networkConnectionLost,     // the connection dropped during the exchange
  notConnectedToInternet,    // the machine has no network
  cannotFindHost,            // the host name did not resolve
  dnsLookupFailed,           // the name look-up itself failed
  badServerResponse,         // the answer was not a usable HTTP response
  dataLengthExceedsMaximum,  // the body is larger than the transport accepts
  cancelled,                 // the send was cancelled
  badURL,                    // the URL is malformed or not http(s)
  secureConnectionFailed,    // TLS could not be set up or verified
  unknown,                   // any other URL-loading failure
  notURLError,               // not a URL-loading error at all
};

class TransportError {
 public:
  TransportError(URLErrorCode code, std::string message)
      : code_(code), message_(std::move(message)) {}

  static TransportError timedOut(std::string message = "the request timed out") {
    return TransportError(URLErrorCode::timedOut, std::move(message));
  }

  URLErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }
  bool isURLError() const { return code_ != URLErrorCode::notURLError; }

  // "<code name>: <message>", for people; the form may change.
  std::string toString() const;

  friend bool operator==(const TransportError&, const TransportError&) = default;

 private:
  URLErrorCode code_;
  std::string message_;
};

// "timedOut", "cannotConnectToHost", ...
std::string_view codeName(URLErrorCode code);

}  // namespace klovi::summarize
