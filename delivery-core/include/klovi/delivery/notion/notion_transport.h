// The interfaces every Notion request passes through: a NotionTransport
// sends one request within a deadline and says how it ended; a
// NotionRequestSender starts one in the background and hands back a
// NotionInFlightRequest; NotionCredentials give the token to send with.
//
// Threading: implementations say their own; DeadlineEnforcedNotionTransport
// may be used from any number of threads at once as far as its sender
// allows.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "klovi/delivery/core/delivery_error.h"
#include "klovi/delivery/notion/notion_request.h"
#include "klovi/platform/clock.h"

namespace klovi::delivery {

class NotionTransport {
 public:
  virtual ~NotionTransport() = default;
  // True when the answers come from Notion itself (or a faithful imitation),
  // so that "no page carries this id" can be believed.
  virtual bool isAuthoritative() const = 0;
  // Sends `request` and answers how it ended within about `deadline`
  // seconds. Blocks the calling thread.
  virtual NotionExchange send(const NotionHTTPRequest& request, double deadline) = 0;
};

// The handle of one begun request.
class NotionInFlightRequest {
 public:
  virtual ~NotionInFlightRequest() = default;
  // Abandons the request; may block for up to 0.25 s while the transfer
  // stops. Once it returns, no further byte of the request goes out, so
  // lastByteSent() is final: a caller may act on it as on what Notion can
  // have received. Harmless after the completion ran, and when called twice.
  virtual void cancel() = 0;
  // True once the whole request, body included, was handed to the network
  // or an answer began to arrive; false for a request that never started.
  virtual bool lastByteSent() const = 0;
};

class NotionRequestSender {
 public:
  using Completion = std::function<void(NotionExchange)>;

  virtual ~NotionRequestSender() = default;
  virtual bool isAuthoritative() const = 0;
  // Starts `request` and returns its handle at once. `completion` runs at
  // most once, on a thread of the sender's choosing, possibly before begin
  // returns (a request refused before anything was sent; its handle then
  // never reports lastByteSent). On the wire: headers() plus
  // "Authorization: <authorizationHeader()>", at the sender's origin
  // followed by the request's path.
  virtual std::shared_ptr<NotionInFlightRequest> begin(const NotionHTTPRequest& request,
                                                       Completion completion) = 0;
};

class NotionCredentials {
 public:
  virtual ~NotionCredentials() = default;
  // The token to use now, or why there is none.
  [[nodiscard]] virtual std::expected<NotionAccessToken, DeliveryError> accessToken() = 0;
  // Notion answered 401 to a request made with `token`; answers whether the
  // failure is worth retrying.
  virtual bool reportRejected(const NotionAccessToken& token) = 0;
  // Renews the token when renewal is due; the renewal's error, if any.
  [[nodiscard]] virtual std::expected<void, DeliveryError> refreshIfNeeded() = 0;
};

// A NotionTransport over a sender with a hard deadline: a request that has
// not ended in time is cancelled and reported as notSent or maybeSent by
// whether its last byte had left.
class DeadlineEnforcedNotionTransport final : public NotionTransport {
 public:
  static constexpr double maxDeadlineSeconds = 60;

  // Requires: `sender` and `clock` outlive the transport. The wait is
  // measured on `clock`'s monotonic time.
  DeadlineEnforcedNotionTransport(NotionRequestSender& sender, platform::Clock& clock)
      : sender_(sender), clock_(clock) {}

  bool isAuthoritative() const override { return sender_.isAuthoritative(); }
  // Deadlines below 0 count as 0 and above 60 (infinity included) as 60;
  // with no time left (or a deadline that is not a number) the sender is
  // not called and the answer is a retryable notSent timeout. Otherwise
  // the sender's first exchange when it comes within the deadline, else
  // a retryable timeout: maybeSent when the last byte had left, notSent
  // when not. Blocks for at most the deadline plus the handle's cancel().
  NotionExchange send(const NotionHTTPRequest& request, double deadline) override;

  // Seconds for messages: "many" when not finite or at least 10^9 in
  // magnitude, a whole number as an integer ("60"), else two decimals
  // ("0.50").
  static std::string formatted(double seconds);

 private:
  NotionRequestSender& sender_;
  platform::Clock& clock_;
};

}  // namespace klovi::delivery
