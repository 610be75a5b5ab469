#include "deadline_transport.h"

#include <algorithm>
#include <cmath>

namespace klovi::summarize {

double DeadlineTransport::timeoutLeft() const {
  const double left = expiry_ - platform::monotonicSeconds(base_->clock());
  // std::max would keep a NaN; a NaN deadline sends with the floor instead.
  return left > minimumTimeout ? left : minimumTimeout;
}

std::expected<HTTPReply, TransportError> DeadlineTransport::data(const HTTPRequest& request) const {
  return base_->data(request, timeoutLeft());
}

std::expected<HTTPReply, TransportError> DeadlineTransport::data(const HTTPRequest& request,
                                                                 double timeout) const {
  return base_->data(request, std::min(timeout, timeoutLeft()));
}

}  // namespace klovi::summarize
