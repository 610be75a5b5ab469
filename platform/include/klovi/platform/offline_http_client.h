// platform::OfflineHttpClient: an HttpClient for a machine without a
// network. Every send fails at once with noNetwork and nothing leaves the
// process. Tests that hand a Services bundle to code which never talks HTTP
// pass one, so that a stray request fails loudly instead of reaching out.
//
// Threading: safe for concurrent use; it keeps no state.
#pragma once

#include "klovi/platform/http_client.h"

namespace klovi::platform {

class OfflineHttpClient final : public HttpClient {
 public:
  // Fails with noNetwork ("no network: <url>"); `sink` is never called.
  [[nodiscard]] std::expected<HttpHead, HttpError> send(const HttpRequest& request,
                                                        const HttpLimits& limits,
                                                        const BodySink& sink) override;
};

}  // namespace klovi::platform
