// OnDemandHttpClient: the HTTP client klovi-engine's main hands the verbs.
// It makes the client it forwards to (the real one, which main picks) on the
// first send only, so the many verbs that never talk HTTP do not pay for
// setting up libcurl and TLS.
//
// Threading: safe for concurrent sends, as the client it makes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "klovi/platform/http_client.h"

namespace klovi::engine {

class OnDemandHttpClient final : public platform::HttpClient {
 public:
  using Make = std::function<std::unique_ptr<platform::HttpClient>()>;

  // `make` is called once, on the first send, from the sending thread.
  // Requires: it answers a client.
  explicit OnDemandHttpClient(Make make) : make_(std::move(make)) {}

  [[nodiscard]] std::expected<platform::HttpHead, platform::HttpError> send(
      const platform::HttpRequest& request, const platform::HttpLimits& limits,
      const BodySink& sink) override;

 private:
  Make make_;
  std::once_flag made_;
  std::unique_ptr<platform::HttpClient> client_;
};

}  // namespace klovi::engine
