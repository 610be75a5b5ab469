// DeadlineTransport: holds a whole multi-request operation to one overall
// deadline, `expiry`, in seconds on its base transport's monotonic clock
// (platform::monotonicSeconds of base->clock()).
//
// Each send goes through `base` with data(request, timeout), the time-out
// being the time left (computed afresh at each send) but at least 0.1 s, and
// never more than a caller's own time-out. The wrapper never refuses a send
// by itself: past the deadline a request still goes out with the 0.1 s floor
// and, unless answered at once, fails with timedOut. Callers that must not
// start a request without time left check before building one.
//
// Immutable; thread-safe when `base` is.
#pragma once

#include <memory>
#include <utility>

#include "klovi/summarize/transport.h"

namespace klovi::summarize {

class DeadlineTransport final : public Transport {
 public:
  // The smallest time-out a send gets from the deadline.
  static constexpr double minimumTimeout = 0.1;

  // Requires: `base` is not null.
  DeadlineTransport(std::shared_ptr<const Transport> base, double expiry)
      : base_(std::move(base)), expiry_(expiry) {}

  // The base transport's clock.
  platform::Clock& clock() const override { return base_->clock(); }

  // Through base with a time-out of max(left, 0.1).
  [[nodiscard]] std::expected<HTTPReply, TransportError> data(
      const HTTPRequest& request) const override;
  // Through base with a time-out of min(timeout, max(left, 0.1)).
  [[nodiscard]] std::expected<HTTPReply, TransportError> data(const HTTPRequest& request,
                                                              double timeout) const override;

  const std::shared_ptr<const Transport>& base() const { return base_; }
  double expiry() const { return expiry_; }

 private:
  double timeoutLeft() const;

  std::shared_ptr<const Transport> base_;
  double expiry_;
};

}  // namespace klovi::summarize
