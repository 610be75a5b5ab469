// HttpRequest and HttpLimits: what one HTTP exchange sends and how long it
// may take. Plain values; thread-safe.
//
// Header fields may carry secrets (API keys, bearer tokens): no HttpClient
// writes a request's fields into an error text, a log or a file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "klovi/platform/http_transfer.h"

namespace klovi::platform {

struct HttpRequest {
  // "GET", "HEAD", "POST" or any other method token. A GET with a body is
  // sent with the body.
  std::string method = "GET";
  // Absolute http or https URL; any other scheme is refused before sending.
  std::string url;
  // Header fields in the order they are sent. A field with an empty value
  // is sent empty. Names must be non-empty without ':'; neither names nor
  // values may hold CR, LF or NUL.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Follow redirects (at most 10, to http and https only). Header fields
  // that carry credentials (Authorization, Cookie) are never sent to a
  // host, port or scheme other than the first request's. When false, a 3xx
  // answer is the response.
  bool followRedirects = false;
  // Offer every content coding the client can decode and hand the body on
  // decoded. When false, no coding is offered or decoded.
  bool acceptCompressed = false;
  // Ask for the body from this byte offset to its end ("Range: bytes=N-").
  // Whether the server honoured it shows in the answer (206 with a
  // Content-Range, or 200 with the whole body).
  std::optional<std::uint64_t> rangeFrom;
  // When set, the send reports its progress here and stops when it is
  // cancelled (HttpErrorKind::cancelled). Clients without a network leave
  // it untouched.
  std::shared_ptr<HttpTransfer> transfer;
};

// Limits of one exchange in seconds; 0 (or less) means no such limit.
// Connecting ends at the tightest of the three.
struct HttpLimits {
  // To have the connection open (TLS included).
  double connectSeconds = 0;
  // The longest wait for the next byte in either direction, from the start
  // of the exchange on.
  double idleSeconds = 0;
  // The whole exchange, from the call to the last byte of the body.
  double totalSeconds = 0;
};

}  // namespace klovi::platform
