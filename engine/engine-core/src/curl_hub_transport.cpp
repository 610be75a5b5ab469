/*
 * Sends one HTTP request through libcurl, blocking until it ends, and passes the body to the
 * caller's sink as it arrives. Each send keeps its state in an Exchange on its own stack, which
 * the header, body and progress callbacks share through their user pointer. The header callback
 * fills the response head that the body callback shows to the sink, and the progress callback
 * enforces the stall and total deadlines. Flags left by the callbacks then tell send why a
 * transfer stopped.
 */
#include "klovi/engine/curl_hub_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

namespace klovi::engine {
namespace {

using Kind = TransportError::Kind;

// libcurl's global set-up must be done before a handle is made, and sends on several threads may
// arrive here together.
void initializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
  platform::Clock* clock = nullptr;
  const HubDeadlines* deadlines = nullptr;
  const HubTransport::BodySink* sink = nullptr;
  HubResponse head;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point lastProgress;
  // No real count equals -1, so the first progress call counts as movement even at 0 bytes and
  // restarts the stall time.
  curl_off_t lastBytes = -1;
  bool timedOut = false;
  bool sinkStopped = false;
};

double secondsBetween(std::chrono::steady_clock::time_point a,
                      std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

std::string trimmed(std::string_view text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Each response of a redirect chain starts afresh.
    exchange->head = HubResponse{};
    std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      // In "HTTP/1.1 404 Not Found" the first space is at index 8, so the three characters from
      // index 9 give 404.
      exchange->head.status = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    }
    return size * count;
  }
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Names are stored in lower case, so lookups must use lower case too. A repeated header
    // replaces the earlier value, and trimming removes the line's CR and LF.
    exchange->head.headers[name] = trimmed(line.substr(colon + 1));
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  if (!(*exchange->sink)(exchange->head, std::string_view(data, size * count))) {
    // libcurl reports only a write error, so this flag is what lets send answer kAborted.
    exchange->sinkStopped = true;
    return 0;  // makes libcurl stop with a write error
  }
  return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* exchange = static_cast<Exchange*>(user);
  auto now = exchange->clock->monotonicNow();
  curl_off_t bytes = downloaded + uploaded;
  // Testing for a difference rather than growth lets a counter that starts again, as after a
  // redirect, count as progress.
  if (bytes != exchange->lastBytes) {
    exchange->lastBytes = bytes;
    exchange->lastProgress = now;
  }
  const HubDeadlines& d = *exchange->deadlines;
  bool stalled =
      d.stallSeconds > 0 && secondsBetween(exchange->lastProgress, now) >= d.stallSeconds;
  bool over = d.totalSeconds > 0 && secondsBetween(exchange->started, now) >= d.totalSeconds;
  if (stalled || over) {
    exchange->timedOut = true;
    // A non-zero answer makes libcurl abort the transfer.
    return 1;
  }
  return 0;
}

}  // namespace

// Escapes a single component: "/" becomes "%2F", so a path has to be escaped piece by piece. Bytes
// are taken as unsigned, and each half indexes the hex digits: a space, 0x20, gives 2 and 0, hence
// "%20".
std::string CurlHubTransport::escape(std::string_view component) {
  std::string out;
  for (unsigned char c : component) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::expected<HubResponse, TransportError> CurlHubTransport::send(const HubRequest& request,
                                                                  const HubDeadlines& deadlines,
                                                                  const BodySink& sink) {
  initializeOnce();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(TransportError{Kind::kOther, "curl_easy_init failed"});
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return std::unexpected(TransportError{Kind::kOther, "out of memory"});
    (void)headers.release();
    // Appending to a non-empty list returns the same head, so without the release above this reset
    // would free the list it had just taken. The list must also outlive the transfer, as libcurl
    // does not copy it.
    headers.reset(grown);
  }

  Exchange exchange;
  exchange.clock = &clock_;
  exchange.deadlines = &deadlines;
  exchange.sink = &sink;
  exchange.started = clock_.monotonicNow();
  exchange.lastProgress = exchange.started;

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which do not suit a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  // The progress callback is off by default, and without it neither the stall nor the total
  // deadline would be checked.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
  // The floor of 1 ms matters because 0 selects libcurl's default: 0.0004 s is 0.4 ms and would be
  // cut to 0, while 2.5 s gives 2500.
  if (deadlines.connectSeconds > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max(1.0, deadlines.connectSeconds * 1000)));
  }

  CURLcode code = curl_easy_perform(h);
  // An HTTP error status such as 404 also ends here, as a response whose status the caller must
  // check.
  if (code == CURLE_OK) return exchange.head;
  std::string message = curl_easy_strerror(code);
  // The callbacks' flags are read before the code, since a deadline abort would otherwise fall
  // through to kOther.
  if (exchange.timedOut || code == CURLE_OPERATION_TIMEDOUT) {
    return std::unexpected(TransportError{Kind::kTimedOut, "timed out: " + message});
  }
  if (exchange.sinkStopped) return std::unexpected(TransportError{Kind::kAborted, message});
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return std::unexpected(TransportError{Kind::kInterrupted, message});
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return std::unexpected(TransportError{Kind::kConnection, message});
    default:
      return std::unexpected(TransportError{Kind::kOther, message});
  }
}

}  // namespace klovi::engine
