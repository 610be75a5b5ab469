/*
 * Fails each request at once with a noNetwork error naming its URL; the limits and body sink go
 * unused.
 */
#include "klovi/platform/offline_http_client.h"

namespace klovi::platform {

std::expected<HttpHead, HttpError> OfflineHttpClient::send(const HttpRequest& request,
                                                           const HttpLimits&, const BodySink&) {
  return std::unexpected(HttpError(HttpErrorKind::noNetwork, "no network: " + request.url));
}

}  // namespace klovi::platform
