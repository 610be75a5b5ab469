// HttpClient: the one way Klovi talks HTTP. A send hands the response head
// and the body, piece by piece, to the caller as they arrive; fetch() is the
// common case of a whole body under a size cap. Every HTTP status is a
// response; an error means that no usable response arrived (HttpError).
//
// Implementations are safe for concurrent sends from any number of threads.
// Every call blocks the calling thread until the exchange has ended.
// makeHttpClient(clock) gives the real one; OfflineHttpClient refuses every
// send.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "klovi/platform/clock.h"
#include "klovi/platform/http_error.h"
#include "klovi/platform/http_request.h"
#include "klovi/platform/http_response.h"

namespace klovi::platform {

class HttpClient {
 public:
  // Receives the final response's head and the next piece of its body;
  // answers false to stop the exchange (send then fails with cancelled).
  // Called on the sending thread, never for an empty piece.
  using BodySink = std::function<bool(const HttpHead& head, std::string_view piece)>;

  HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  virtual ~HttpClient() = default;

  // Sends `request` within `limits` and streams the body into `sink`.
  // Returns the final response's head for every status. Errors: see
  // HttpErrorKind; badUrl and invalidRequest before anything is sent,
  // timedOut when a limit lapses, possiblySent when the connection ended
  // after the request went out and before any answer (the request is never
  // sent a second time unless it only reads), cancelled when the sink stopped.
  [[nodiscard]] virtual std::expected<HttpHead, HttpError> send(const HttpRequest& request,
                                                                const HttpLimits& limits,
                                                                const BodySink& sink) = 0;

  // send() into memory: the head and the whole body. A body of more than
  // `maxBodyBytes` fails with tooLarge (reading stops there); other errors
  // as send().
  [[nodiscard]] std::expected<HttpResponse, HttpError> fetch(const HttpRequest& request,
                                                             const HttpLimits& limits,
                                                             std::size_t maxBodyBytes);
};

// A new client over libcurl. It keeps the connections it opens for its own
// later sends and closes them when destroyed. A request that libcurl would
// send a second time by itself (a kept connection that died after the
// request went out, before any answer) is not resent unless it is a GET or
// HEAD: the send fails with possiblySent. Limits are measured on `clock`'s monotonic time, which
// must outlive the client. Only http and https are spoken; no cookies, cache or credentials are
// kept between sends. libcurl is loaded at the first send of the process, not when the client is
// made; where it cannot be loaded (or lacks a function), every send fails with other, its message
// naming the library or the function, and the next send tries again.
std::unique_ptr<HttpClient> makeHttpClient(Clock& clock);
// The same, checking an https peer's certificate against the authorities
// in the PEM file `trustedAuthorities` only, in place of the system's (a
// file that cannot be read fails every https send with a TLS error). For
// a server whose authority the caller made itself.
std::unique_ptr<HttpClient> makeHttpClient(Clock& clock, std::string trustedAuthorities);

}  // namespace klovi::platform
