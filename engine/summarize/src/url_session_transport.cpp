#include "klovi/summarize/url_session_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace klovi::summarize {
namespace {

using SteadyClock = std::chrono::steady_clock;

void initialiseCurlOnce() {
  static std::once_flag once;
  // The return is ignored on purpose: a failed global init makes every
  // easy handle fail to start, which each send then reports.
  std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Seconds as milliseconds for libcurl, rounded up so a positive limit never
// becomes 0 (which libcurl reads as "no limit"), capped well inside a long.
long millisecondsCeil(double seconds) {
  if (!(seconds > 0)) return 1;
  const double ms = std::ceil(seconds * 1000.0);
  return ms > 2e9 ? 2'000'000'000L : std::max(1L, static_cast<long>(ms));
}

// What one exchange accumulates; touched only by the sending thread (the
// callbacks run inside curl_multi_perform on it).
struct Exchange {
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool overCap = false;
  SteadyClock::time_point lastActivity = SteadyClock::now();
  curl_off_t seenDown = 0;
  curl_off_t seenUp = 0;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  exchange->lastActivity = SteadyClock::now();
  if (length > URLSessionTransport::maxResponseBytes - exchange->body.size()) {
    // Returning less than was offered makes libcurl stop reading at once.
    exchange->overCap = true;
    return 0;
  }
  exchange->body.append(data, length);
  return length;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  exchange->lastActivity = SteadyClock::now();
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx answer): only the final
    // response's fields are kept.
    exchange->headers.clear();
    return length;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    exchange->headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                   std::string(trimmed(line.substr(colon + 1))));
  }
  return length;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* exchange = static_cast<Exchange*>(user);
  if (downloaded != exchange->seenDown || uploaded != exchange->seenUp) {
    exchange->seenDown = downloaded;
    exchange->seenUp = uploaded;
    exchange->lastActivity = SteadyClock::now();
  }
  return 0;
}

bool hasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The one mapping of libcurl's result codes onto URL error codes.
TransportError errorFor(CURLcode code, CURL* easy, const Exchange& exchange, const char* detail) {
  std::string message = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') {
    message += " (";
    message += trimmed(detail);
    message += ")";
  }
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError(URLErrorCode::timedOut, std::move(message));
    case CURLE_COULDNT_RESOLVE_HOST:
      return TransportError(URLErrorCode::cannotFindHost, std::move(message));
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportError(URLErrorCode::dnsLookupFailed, std::move(message));
    case CURLE_COULDNT_CONNECT: {
      long osErrno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
      if (osErrno == ENETUNREACH || osErrno == ENETDOWN) {
        return TransportError(URLErrorCode::notConnectedToInternet, std::move(message));
      }
      return TransportError(URLErrorCode::cannotConnectToHost, std::move(message));
    }
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return TransportError(URLErrorCode::networkConnectionLost, std::move(message));
    case CURLE_WRITE_ERROR:
      if (exchange.overCap) {
        return TransportError(URLErrorCode::dataLengthExceedsMaximum,
                              "the response body is larger than 4194304 bytes");
      }
      return TransportError(URLErrorCode::unknown, std::move(message));
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return TransportError(URLErrorCode::badServerResponse, std::move(message));
    case CURLE_UNSUPPORTED_PROTOCOL: {
      // Refused schemes fail before any connection; after one, this is a
      // peer whose answer is not HTTP (HTTP/0.9 or plain garbage).
      char* peer = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &peer);
      if (peer != nullptr && peer[0] != '\0') {
        return TransportError(URLErrorCode::badServerResponse, std::move(message));
      }
      return TransportError(URLErrorCode::badURL, std::move(message));
    }
    case CURLE_URL_MALFORMAT:
      return TransportError(URLErrorCode::badURL, std::move(message));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return TransportError(URLErrorCode::secureConnectionFailed, std::move(message));
    case CURLE_ABORTED_BY_CALLBACK:
      return TransportError(URLErrorCode::cancelled, std::move(message));
    default:
      return TransportError(URLErrorCode::unknown, std::move(message));
  }
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::expected<HTTPReply, TransportError> send(const HTTPRequest& request,
                                              const SessionConfiguration& session) {
  initialiseCurlOnce();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) {
    return std::unexpected(TransportError(URLErrorCode::unknown, "could not start a transfer"));
  }

  // Header fields are sent verbatim; a line break inside one would let a
  // value (a key from the settings, say) smuggle in fields of its own.
  std::unique_ptr<curl_slist, ListDeleter> fields;
  auto addField = [&](const std::string& field) {
    curl_slist* grown = curl_slist_append(fields.get(), field.c_str());
    if (grown != nullptr) {
      (void)fields.release();
      fields.reset(grown);
    }
  };
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || hasLineBreakOrNul(name) || hasLineBreakOrNul(value) ||
        name.find(':') != std::string::npos) {
      return std::unexpected(TransportError(
          URLErrorCode::unknown, "a header field name or value contains a forbidden character"));
    }
    // "Name;" is libcurl's spelling of a field with an empty value.
    addField(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise wait for a 100-continue before large bodies.
  addField("Expect:");

  Exchange exchange;
  char errorText[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, fields.get());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 65536L);

  // The request's own interval and the session's request time-out are both
  // idle limits, so the tighter one holds (as with a URL request on a
  // session); the connection attempt is one more wait for the next piece.
  const double idleLimit = std::min(session.requestTimeout, request.timeoutInterval);
  const double wholeLimit = session.resourceTimeout;
  const double connectLimit = std::min(idleLimit, wholeLimit);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millisecondsCeil(connectLimit));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millisecondsCeil(wholeLimit));

  if (request.method == "GET" && !request.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    static const char kEmpty[] = "";
    const char* bytes = request.body ? request.body->data() : kEmpty;
    const auto length = static_cast<curl_off_t>(request.body ? request.body->size() : 0);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, length);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, bytes);
  }

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
    return std::unexpected(TransportError(URLErrorCode::unknown, "could not start a transfer"));
  }
  // Removed before either handle is cleaned up, on every way out.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi.get(), h};

  const auto start = SteadyClock::now();
  exchange.lastActivity = start;
  const auto seconds = [](SteadyClock::duration d) {
    return std::chrono::duration<double>(d).count();
  };
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      return std::unexpected(TransportError(URLErrorCode::unknown, "the transfer broke down"));
    }
    if (running == 0) break;
    const auto now = SteadyClock::now();
    const double wholeLeft = wholeLimit - seconds(now - start);
    const double idleLeft = idleLimit - seconds(now - exchange.lastActivity);
    if (wholeLeft <= 0 || idleLeft <= 0) {
      return std::unexpected(TransportError::timedOut(
          wholeLeft <= 0 ? "the exchange took longer than its time-out"
                         : "no data arrived within the request time-out"));
    }
    const long waitMs = std::min({millisecondsCeil(wholeLeft), millisecondsCeil(idleLeft), 1000L});
    if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(waitMs), nullptr) != CURLM_OK) {
      return std::unexpected(TransportError(URLErrorCode::unknown, "the transfer broke down"));
    }
  }

  CURLcode result = CURLE_OK;
  int pending = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &pending)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  if (result != CURLE_OK) {
    return std::unexpected(errorFor(result, h, exchange, errorText));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status <= 0) {
    return std::unexpected(
        TransportError(URLErrorCode::badServerResponse, "the answer was not an HTTP response"));
  }
  HTTPReply reply;
  reply.body = std::move(exchange.body);
  reply.response.status = static_cast<int>(status);
  reply.response.headers = std::move(exchange.headers);
  return reply;
}

}  // namespace

SessionConfiguration URLSessionTransport::makeSession(double requestTimeout,
                                                      std::optional<double> resourceTimeout) {
  SessionConfiguration session;
  session.requestTimeout = requestTimeout;
  session.resourceTimeout = resourceTimeout ? std::max(*resourceTimeout, requestTimeout)
                                            : platformDefaultResourceTimeout;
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
  return send(request, session_);
}

std::expected<HTTPReply, TransportError> URLSessionTransport::data(const HTTPRequest& request,
                                                                   double timeout) const {
  return send(request, timedSession(session_, timeout));
}

}  // namespace klovi::summarize
