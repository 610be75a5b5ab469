#include "curl_exchange.h"

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

namespace klovi::platform::internal {
namespace {

using Kind = HttpErrorKind;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

void touch(Exchange& exchange) { exchange.lastActivity = exchange.clock.monotonicNow(); }

// "HTTP/1.1 200 OK", "HTTP/2 404": the three digits after the first blank.
int statusOf(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int status = 0;
  const char* first = line.data() + space + 1;
  auto [end, ec] = std::from_chars(first, first + 3, status);
  return ec == std::errc() && end == first + 3 ? status : 0;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  touch(exchange);
  exchange.awaitingAnswer = false;
  if (exchange.transfer != nullptr) exchange.transfer->noteAnswerStarted();
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    exchange.head = HttpHead{};
    exchange.head.status = statusOf(line);
    return length;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    exchange.head.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                       std::string(trimmed(line.substr(colon + 1))));
  }
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  touch(exchange);
  if (length == 0) return 0;
  if (!exchange.sink(exchange.head, std::string_view(data, length))) {
    // Taking less than was offered makes libcurl stop at once.
    exchange.sinkStopped = true;
    return 0;
  }
  return length;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (downloaded != exchange.seenDown || uploaded != exchange.seenUp) {
    exchange.seenDown = downloaded;
    exchange.seenUp = uploaded;
    touch(exchange);
    if (exchange.transfer != nullptr && uploaded > 0) {
      exchange.transfer->noteBodyBytesSent(static_cast<std::uint64_t>(uploaded));
    }
  }
  // A non-zero answer makes libcurl end the transfer with
  // CURLE_ABORTED_BY_CALLBACK.
  return exchange.transfer != nullptr && exchange.transfer->cancelled() ? 1 : 0;
}

// Called each time a request is about to go out on a connection. A second
// call while the first request has had no answer at all is libcurl resending
// it on a fresh connection after a reused one died: the first may already
// have reached the server, and a write must never land twice. A redirect
// or an interim answer always brings header bytes in between. A request
// that only reads may go again: that is libcurl's own recovery from a kept
// connection the server closed while idle.
int onPrerequest(void* user, char*, char*, int, int) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (exchange.awaitingAnswer && !exchange.safeToResend) {
    exchange.resendRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  exchange.awaitingAnswer = true;
  if (exchange.transfer != nullptr) exchange.transfer->noteIssued();
  return CURL_PREREQFUNC_OK;
}

}  // namespace

void attach(const CurlLibrary& lib, CURL* easy, Exchange& exchange) {
  lib.curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  lib.curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  lib.curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  lib.curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  lib.curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  lib.curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchange);
  lib.curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  lib.curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, onPrerequest);
  lib.curl_easy_setopt(easy, CURLOPT_PREREQDATA, &exchange);
}

HttpError errorFor(const CurlLibrary& lib, CURLcode code, CURL* easy, const Exchange& exchange,
                   const char* detail) {
  if (exchange.resendRefused) {
    return HttpError(Kind::possiblySent,
                     "the connection closed after the request was sent and before any answer; "
                     "the request was not sent again");
  }
  std::string message = lib.curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') {
    message += " (";
    message += trimmed(detail);
    message += ")";
  }
  if (exchange.sinkStopped) return HttpError(Kind::cancelled, std::move(message));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError(Kind::timedOut, std::move(message));
    case CURLE_COULDNT_RESOLVE_HOST:
      return HttpError(Kind::hostNotFound, std::move(message));
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError(Kind::resolverFailed, std::move(message));
    case CURLE_COULDNT_CONNECT: {
      long osErrno = 0;
      lib.curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
      if (osErrno == ENETUNREACH || osErrno == ENETDOWN) {
        return HttpError(Kind::noNetwork, std::move(message));
      }
      return HttpError(Kind::refused, std::move(message));
    }
    case CURLE_GOT_NOTHING:
      return HttpError(Kind::possiblySent, std::move(message));
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // Without a byte of an answer the server may still have taken the
      // request; after one, the answer broke off.
      return HttpError(exchange.awaitingAnswer ? Kind::possiblySent : Kind::connectionLost,
                       std::move(message));
    case CURLE_PARTIAL_FILE:
      return HttpError(Kind::connectionLost, std::move(message));
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return HttpError(Kind::badResponse, std::move(message));
    case CURLE_UNSUPPORTED_PROTOCOL: {
      // Refused schemes fail before any connection; after one, this is a
      // peer whose answer is not HTTP (HTTP/0.9 or plain garbage).
      char* peer = nullptr;
      lib.curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &peer);
      if (peer != nullptr && peer[0] != '\0')
        return HttpError(Kind::badResponse, std::move(message));
      return HttpError(Kind::badUrl, std::move(message));
    }
    case CURLE_URL_MALFORMAT:
      return HttpError(Kind::badUrl, std::move(message));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return HttpError(Kind::tls, std::move(message));
    case CURLE_ABORTED_BY_CALLBACK:
      return HttpError(Kind::cancelled, std::move(message));
    default:
      return HttpError(Kind::other, std::move(message));
  }
}

}  // namespace klovi::platform::internal
