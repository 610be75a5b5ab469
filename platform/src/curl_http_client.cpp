#include "curl_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "curl_exchange.h"
#include "curl_library.h"
#include "klovi/platform/try.h"

namespace klovi::platform {

// One easy handle on a multi handle of its own. The multi handle keeps the
// connections of past transfers open for the next one; a handle serves one
// send at a time.
struct CurlHttpClient::Handle {
  // The library outlives every handle: once loaded, it stays for the
  // process.
  const internal::CurlLibrary& lib;
  CURLM* multi = lib.curl_multi_init();
  CURL* easy = lib.curl_easy_init();

  explicit Handle(const internal::CurlLibrary& library) : lib(library) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    // The easy handle is never left on the multi handle between sends.
    if (multi != nullptr) lib.curl_multi_cleanup(multi);
    if (easy != nullptr) lib.curl_easy_cleanup(easy);
  }
};

namespace {

using Kind = HttpErrorKind;
using internal::CurlLibrary;
using internal::Exchange;
using SteadyClock = std::chrono::steady_clock;

// More idle handles than sends that ever overlap would only hold sockets.
constexpr std::size_t kMaxIdleHandles = 4;
constexpr double kMaxWaitSeconds = 1.0;
constexpr double kNoLimit = std::numeric_limits<double>::infinity();

// Seconds as milliseconds for libcurl, rounded up so a positive limit never
// becomes 0 (which libcurl reads as "no limit"), capped well inside a long.
long millisecondsCeil(double seconds) {
  const double ms = std::ceil(seconds * 1000.0);
  return ms > 2e9 ? 2'000'000'000L : std::max(1L, static_cast<long>(ms));
}

// The smallest positive limit; 0 when none is set.
double tightest(std::initializer_list<double> limits) {
  double best = 0;
  for (double limit : limits) {
    if (limit > 0 && (best == 0 || limit < best)) best = limit;
  }
  return best;
}

double secondsLeft(double limit, SteadyClock::time_point since, SteadyClock::time_point now) {
  if (!(limit > 0)) return kNoLimit;
  return limit - std::chrono::duration<double>(now - since).count();
}

bool hasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

struct ListDeleter {
  const CurlLibrary* lib = nullptr;
  void operator()(curl_slist* list) const { lib->curl_slist_free_all(list); }
};
using FieldList = std::unique_ptr<curl_slist, ListDeleter>;

// The request's header fields in libcurl's spelling. Fields are sent
// verbatim: a line break inside one would let a value (a key from the
// settings, say) smuggle in fields of its own, so such a request is refused.
[[nodiscard]] std::expected<FieldList, HttpError> fieldList(const CurlLibrary& lib,
                                                            const HttpRequest& request) {
  FieldList fields(nullptr, ListDeleter{&lib});
  auto add = [&](const std::string& line) {
    curl_slist* grown = lib.curl_slist_append(fields.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)fields.release();  // now owned by `grown`
    fields.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || hasLineBreakOrNul(name) || hasLineBreakOrNul(value) ||
        name.find(':') != std::string::npos) {
      return std::unexpected(HttpError(
          Kind::invalidRequest, "a header field name or value contains a forbidden character"));
    }
    // "Name;" is libcurl's spelling of a field with an empty value.
    if (!add(value.empty() ? name + ";" : name + ": " + value)) {
      return std::unexpected(HttpError(Kind::other, "out of memory"));
    }
  }
  // libcurl would otherwise wait for a 100-continue before large bodies.
  if (!add("Expect:")) return std::unexpected(HttpError(Kind::other, "out of memory"));
  return fields;
}

// Sets every option of one transfer on a freshly reset handle.
void configure(const CurlLibrary& lib, CURL* easy, const HttpRequest& request,
               const HttpLimits& limits, curl_slist* fields, char* errorText, Exchange& exchange,
               const std::string& caFile) {
  lib.curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // In place of the system's authorities, never beside them.
  if (!caFile.empty()) lib.curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  lib.curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  lib.curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  lib.curl_easy_setopt(easy, CURLOPT_HTTPHEADER, fields);
  lib.curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 65536L);
  internal::attach(lib, easy, exchange);

  if (request.followRedirects) {
    // libcurl drops Authorization and Cookie fields when a redirect leaves
    // the first host, port or scheme (CURLOPT_UNRESTRICTED_AUTH stays off).
    lib.curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    lib.curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    lib.curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (request.acceptCompressed) lib.curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  std::string range;
  if (request.rangeFrom) {
    range = std::to_string(*request.rangeFrom) + "-";
    lib.curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());  // copied by libcurl
  }

  const double connect = tightest({limits.connectSeconds, limits.idleSeconds, limits.totalSeconds});
  if (connect > 0) lib.curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, millisecondsCeil(connect));
  if (limits.totalSeconds > 0) {
    lib.curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, millisecondsCeil(limits.totalSeconds));
  }

  if (request.method == "HEAD" && !request.body) {
    lib.curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && !request.body) {
    lib.curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") {
      lib.curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    static const char kEmpty[] = "";
    const char* bytes = request.body ? request.body->data() : kEmpty;
    const auto length = static_cast<curl_off_t>(request.body ? request.body->size() : 0);
    lib.curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, length);
    lib.curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes);
  }
}

// Runs the transfer on `multi` to its end and answers libcurl's result; a
// lapsed idle or total limit ends it early as timedOut.
[[nodiscard]] std::expected<CURLcode, HttpError> drive(const CurlLibrary& lib, CURLM* multi,
                                                       const HttpLimits& limits, Exchange& exchange,
                                                       SteadyClock::time_point start) {
  for (;;) {
    // Looked at before each step, so a cancel that woke the wait below sends
    // nothing more; one that comes during a step ends it at its next
    // progress check (onProgress).
    if (exchange.transfer != nullptr && exchange.transfer->cancelled()) {
      return std::unexpected(HttpError(Kind::cancelled, "the send was cancelled"));
    }
    int running = 0;
    if (lib.curl_multi_perform(multi, &running) != CURLM_OK) {
      return std::unexpected(HttpError(Kind::other, "the transfer broke down"));
    }
    if (running == 0) break;
    const auto now = exchange.clock.monotonicNow();
    const double totalLeft = secondsLeft(limits.totalSeconds, start, now);
    const double idleLeft = secondsLeft(limits.idleSeconds, exchange.lastActivity, now);
    if (totalLeft <= 0) {
      return std::unexpected(
          HttpError(Kind::timedOut, "the exchange took longer than its time limit"));
    }
    if (idleLeft <= 0) {
      return std::unexpected(HttpError(Kind::timedOut, "no data came within the idle limit"));
    }
    // A cancel from another thread ends this wait at once (curl_multi_wakeup).
    const double waitSeconds = std::min({totalLeft, idleLeft, kMaxWaitSeconds});
    if (lib.curl_multi_poll(multi, nullptr, 0, static_cast<int>(millisecondsCeil(waitSeconds)),
                            nullptr) != CURLM_OK) {
      return std::unexpected(HttpError(Kind::other, "the transfer broke down"));
    }
  }
  CURLcode result = CURLE_OK;
  int pending = 0;
  while (CURLMsg* message = lib.curl_multi_info_read(multi, &pending)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  return result;
}

// The head of a transfer that ran (`ran` is libcurl's result), or its error.
[[nodiscard]] std::expected<HttpHead, HttpError> finish(
    const CurlLibrary& lib, const std::expected<CURLcode, HttpError>& ran, CURL* easy,
    Exchange& exchange, const char* errorText) {
  if (!ran) return std::unexpected(ran.error());
  if (*ran != CURLE_OK)
    return std::unexpected(internal::errorFor(lib, *ran, easy, exchange, errorText));
  long status = 0;
  lib.curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status <= 0) {
    return std::unexpected(HttpError(Kind::badResponse, "the answer was not an HTTP response"));
  }
  HttpHead head = std::move(exchange.head);
  head.status = static_cast<int>(status);
  return head;
}

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(Clock& clock) {
  return std::make_unique<CurlHttpClient>(clock);
}

std::unique_ptr<HttpClient> makeHttpClient(Clock& clock, std::string trustedAuthorities) {
  return std::make_unique<CurlHttpClient>(clock, std::move(trustedAuthorities));
}

CurlHttpClient::CurlHttpClient(Clock& clock, std::string caFile)
    : clock_(clock), caFile_(std::move(caFile)) {}

CurlHttpClient::~CurlHttpClient() = default;

std::unique_ptr<CurlHttpClient::Handle> CurlHttpClient::take(const internal::CurlLibrary& lib) {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<Handle> handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  auto handle = std::make_unique<Handle>(lib);
  if (handle->multi == nullptr || handle->easy == nullptr) return nullptr;
  return handle;
}

void CurlHttpClient::giveBack(std::unique_ptr<Handle> handle) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(handle));
}

std::expected<HttpHead, HttpError> CurlHttpClient::send(const HttpRequest& request,
                                                        const HttpLimits& limits,
                                                        const BodySink& sink) {
  const CurlLibrary& lib = *KLOVI_TRY(internal::curlLibrary());
  FieldList fields = KLOVI_TRY(fieldList(lib, request));
  std::unique_ptr<Handle> handle = take(lib);
  if (!handle) return std::unexpected(HttpError(Kind::other, "could not start a transfer"));
  CURL* easy = handle->easy;
  Exchange exchange(clock_, sink);
  exchange.transfer = request.transfer.get();
  CURLM* multi = handle->multi;
  if (exchange.transfer != nullptr &&
      !exchange.transfer->noteBegun([&lib, multi] { (void)lib.curl_multi_wakeup(multi); })) {
    giveBack(std::move(handle));
    return std::unexpected(HttpError(Kind::cancelled, "the send was cancelled before it began"));
  }
  exchange.safeToResend = request.method == "GET" || request.method == "HEAD";
  char errorText[CURL_ERROR_SIZE] = {0};
  configure(lib, easy, request, limits, fields.get(), errorText, exchange, caFile_);

  std::expected<HttpHead, HttpError> outcome =
      std::unexpected(HttpError(Kind::other, "could not start a transfer"));
  if (lib.curl_multi_add_handle(multi, easy) == CURLM_OK) {
    const auto start = clock_.monotonicNow();
    exchange.lastActivity = start;
    const std::expected<CURLcode, HttpError> ran = drive(lib, multi, limits, exchange, start);
    // Removing a transfer that has not finished closes its connection; a
    // finished one leaves its connection open for the next send.
    lib.curl_multi_remove_handle(multi, easy);
    outcome = finish(lib, ran, easy, exchange, errorText);
  }
  if (exchange.transfer != nullptr) {
    // The progress callback may not have seen the last bytes that went out;
    // libcurl's own count has them all, and nothing goes out after here.
    curl_off_t uploaded = 0;
    if (lib.curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
        uploaded > 0) {
      exchange.transfer->noteBodyBytesSent(static_cast<std::uint64_t>(uploaded));
    }
    exchange.transfer->noteEnded();
  }
  // Nothing of this send (callbacks, buffers) may stay set on a handle that
  // waits for the next one; the connections stay.
  lib.curl_easy_reset(easy);
  giveBack(std::move(handle));
  return outcome;
}

}  // namespace klovi::platform
