// OnDemandHttpClient: the HTTP client klovi-engine's main hands the verbs.
// It makes the real client (platform::makeHttpClient) on the first send
// only, so the many verbs that never talk HTTP do not pay for setting up
// libcurl and TLS.
//
// Threading: safe for concurrent sends, as the client it makes.
#pragma once

#include <memory>
#include <mutex>

#include "klovi/platform/clock.h"
#include "klovi/platform/http_client.h"

namespace klovi::engine {

class OnDemandHttpClient final : public platform::HttpClient {
 public:
  // `clock` must outlive the client.
  explicit OnDemandHttpClient(platform::Clock& clock) : clock_(clock) {}

  [[nodiscard]] std::expected<platform::HttpHead, platform::HttpError> send(
      const platform::HttpRequest& request, const platform::HttpLimits& limits,
      const BodySink& sink) override;

 private:
  platform::Clock& clock_;
  std::once_flag made_;
  std::unique_ptr<platform::HttpClient> client_;
};

}  // namespace klovi::engine
