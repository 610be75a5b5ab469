/*
 * Forwards sends to a client built under call_once: concurrent first senders wait, and a throwing
 * make_ is retried.
 */
#include "on_demand_http_client.h"

namespace klovi::engine {

std::expected<platform::HttpHead, platform::HttpError> OnDemandHttpClient::send(
    const platform::HttpRequest& request, const platform::HttpLimits& limits,
    const BodySink& sink) {
  std::call_once(made_, [this] { client_ = make_(); });
  return client_->send(request, limits, sink);
}

}  // namespace klovi::engine
