// What one libcurl transfer of CurlHttpClient gathers while it runs, the
// callbacks that gather it, and the one mapping of libcurl's result codes
// onto HttpError. Internal to the client.
//
// An Exchange belongs to the sending thread: libcurl calls the callbacks
// from inside curl_multi_perform on that thread.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>

#include "curl_library.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/http_client.h"

namespace klovi::platform::internal {

struct Exchange {
  Exchange(Clock& clock, const HttpClient::BodySink& sink)
      : clock(clock), sink(sink), lastActivity(clock.monotonicNow()) {}

  Clock& clock;
  const HttpClient::BodySink& sink;
  // The head of the response being received (a new status line starts
  // afresh, so after redirects and interim answers it is the final one).
  HttpHead head;
  // When the last byte went either way.
  std::chrono::steady_clock::time_point lastActivity;
  curl_off_t seenDown = 0;
  curl_off_t seenUp = 0;
  // A request went out on a connection and no byte of its answer came yet.
  bool awaitingAnswer = false;
  // The request only reads (GET, HEAD): sending it again cannot change
  // anything on the server, so libcurl may retry it on a fresh connection.
  bool safeToResend = false;
  // libcurl tried to send the request once more; it was stopped.
  bool resendRefused = false;
  bool sinkStopped = false;
  // The caller's window onto this send; may be null.
  HttpTransfer* transfer = nullptr;
};

// Installs the callbacks that fill `exchange` on `easy`.
// Requires: `exchange` outlives the transfer.
void attach(const CurlLibrary& lib, CURL* easy, Exchange& exchange);

// The error for a transfer that ended with `code`; `detail` is libcurl's
// error buffer (may be empty). The one mapping of curl codes and OS errors.
HttpError errorFor(const CurlLibrary& lib, CURLcode code, CURL* easy, const Exchange& exchange,
                   const char* detail);

}  // namespace klovi::platform::internal
