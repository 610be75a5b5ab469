/*
 * Adds header lookup and a whole-body fetch on top of the streaming send(), gathering the pieces
 * in memory up to a cap.
 */
#include "klovi/platform/http_client.h"

#include <algorithm>
#include <string>
#include <utility>

namespace klovi::platform {
namespace {

// Folds only A to Z, so the result does not depend on the locale: "ETag" equals "etag".
bool sameFieldName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::optional<std::string> HttpHead::header(std::string_view name) const {
  // With a repeated field, the first one in order wins.
  for (const auto& [field, value] : headers) {
    if (sameFieldName(field, name)) return value;
  }
  return std::nullopt;
}

std::expected<HttpResponse, HttpError> HttpClient::fetch(const HttpRequest& request,
                                                         const HttpLimits& limits,
                                                         std::size_t maxBodyBytes) {
  std::string body;
  // Reserves 64 KiB at most, so a generous cap costs no memory up front.
  body.reserve(std::min<std::size_t>(65'536, maxBodyBytes));
  bool overCap = false;
  auto head = send(request, limits, [&](const HttpHead&, std::string_view piece) {
    // Subtracting keeps the sum from overflowing, and body never exceeds the cap, so it cannot
    // wrap. With a cap of 10 and 8 bytes held, a piece of 3 stops the transfer while 2 still fits.
    if (piece.size() > maxBodyBytes - body.size()) {
      overCap = true;
      return false;
    }
    body.append(piece);
    return true;
  });
  // The stop above fails the send as cancelled; the cap is the reason.
  if (overCap) {
    return std::unexpected(
        HttpError(HttpErrorKind::tooLarge,
                  "the response body is larger than " + std::to_string(maxBodyBytes) + " bytes"));
  }
  if (!head) return std::unexpected(head.error());
  return HttpResponse{std::move(*head), std::move(body)};
}

}  // namespace klovi::platform
