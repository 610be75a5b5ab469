// NotionHttpSender: the plain NotionRequestSender over the platform's HTTP
// client. Each begun request runs on a thread of its own, with a 30 s limit
// for the whole exchange, no cookies, and Notion's answer read up to
// maxAnswerBytes (or within the Limits the sender was made with). The origin is fixed when the
// sender is made, so nothing outside the caller (an environment variable, a setting) can send a
// token elsewhere.
//
// Outcomes: an answer of any status is a response; a failure before the
// last byte of the request left, or before any connection, is notSent,
// after it maybeSent (an answer cut short or over the cap included, so a
// write is never taken for done without its answer). A path that makes no usable URL is refused at
// once with notSent. No message carries the token.
//
// Threading: begin() may be called from any thread; completions run on the
// request's own thread. A handle's cancel() returns once the send has
// settled (no further byte of the request goes out), within 0.25 s; a send
// that has not settled by then reports lastByteSent. The client must outlive
// every handle; a handle's destruction cancels its request and waits for its
// thread to end, unless it is destroyed on that thread (its completion let
// go of it): the thread then ends on its own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "klovi/delivery/notion/notion_transport.h"
#include "klovi/platform/http_client.h"

namespace klovi::delivery {

class NotionHttpSender final : public NotionRequestSender {
 public:
  static constexpr double timeoutSeconds = 30;
  static constexpr std::size_t maxAnswerBytes = 8 * 1024 * 1024;

  // How long one exchange may take and how much of its answer is read.
  // Seconds of 0 mean no such limit.
  struct Limits {
    // The longest wait for the next byte in either direction.
    double idleSeconds = 0;
    // The whole exchange.
    double totalSeconds = timeoutSeconds;
    std::size_t maxAnswerBytes = NotionHttpSender::maxAnswerBytes;
  };

  // `origin`: scheme, host and port, without a trailing slash (for the real
  // service NotionAPI::baseURL). Requires: `client` outlives every handle.
  NotionHttpSender(platform::HttpClient& client, std::string origin);
  // The same within `limits` in place of the defaults above.
  NotionHttpSender(platform::HttpClient& client, std::string origin, Limits limits);

  // True for the failures that come before any connection to Notion
  // existed (no network, a name that did not resolve, a refused connection,
  // a secure channel that could not be set up): whatever the client had
  // queued, nothing of the request can have reached Notion.
  static bool failedBeforeConnecting(platform::HttpErrorKind kind);

  // The exchange a failed request ends in, by its error and whether the
  // request's last byte had left: notSent when it had not or when it failed
  // before connecting, maybeSent otherwise (an answer over the cap
  // included); a request that could not be formed is notSent and not
  // retryable. Messages are fixed sentences; the client's own words are not
  // shown to the user.
  static NotionExchange failure(const platform::HttpError& error, bool lastByteSent);

  bool isAuthoritative() const override { return true; }
  std::shared_ptr<NotionInFlightRequest> begin(const NotionHTTPRequest& request,
                                               Completion completion) override;

 private:
  platform::HttpClient& client_;
  std::string origin_;
  Limits limits_;
};

}  // namespace klovi::delivery
