// Transport: the one interface through which every HTTP exchange with a
// language-model provider goes (summaries, checks, model lists, the local
// server's probe, cleanup).
//
// A send returns for every HTTP status, 2xx or not: the caller inspects the
// status itself (as a rule with HTTPClassifier::errorClass(int)). An error
// means that no usable HTTP response arrived; classify it with
// HTTPClassifier::errorClass(const TransportError&). Nothing here reads a
// body.
//
// Implementations are immutable and safe for concurrent sends from several
// threads. Each send blocks the calling thread until the whole body has
// arrived or the send failed. Providers hold their transport as
// std::shared_ptr<const Transport>.
//
// A transport measures its limits on a clock, and hands that clock to its
// callers: whoever holds several sends to one deadline (a provider's call,
// a model listing) reckons it on the same clock.
#pragma once

#include <expected>

#include "klovi/platform/clock.h"
#include "klovi/summarize/http_request.h"
#include "klovi/summarize/transport_error.h"

namespace klovi::summarize {

class Transport {
 public:
  virtual ~Transport() = default;

  // The clock the transport's limits are measured on; it outlives the
  // transport.
  virtual platform::Clock& clock() const = 0;

  // Sends `request` within its own time-out interval and the transport's
  // limits.
  [[nodiscard]] virtual std::expected<HTTPReply, TransportError> data(
      const HTTPRequest& request) const = 0;

  // Sends `request` with `timeout` seconds bounding this one exchange. The
  // ready-made form sends a copy whose time-out interval is the smaller of
  // `timeout` and the request's own (never raised) through data(request);
  // implementations may replace it. (An implementation that overrides only
  // one of the two should add `using Transport::data;`.)
  [[nodiscard]] virtual std::expected<HTTPReply, TransportError> data(const HTTPRequest& request,
                                                                      double timeout) const;
};

}  // namespace klovi::summarize
