/*
 * Reduces HTTP statuses and transport failures to the error classes that callers act on or log.
 */
#include "http_classifier.h"

namespace klovi::summarize::HTTPClassifier {

std::optional<ErrorClass> errorClass(int status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 401 || status == 403) return ErrorClass::auth;
  if (status == 429) return ErrorClass::rateLimit;
  // Redirects and server errors meet here: 302 and 500 both give other.
  return ErrorClass::other;
}

ErrorClass errorClass(const TransportError& error) {
  switch (error.code()) {
    case URLErrorCode::timedOut:
    case URLErrorCode::cannotConnectToHost:
    case URLErrorCode::networkConnectionLost:
    case URLErrorCode::notConnectedToInternet:
    case URLErrorCode::cannotFindHost:
    case URLErrorCode::dnsLookupFailed:
      return ErrorClass::connection;
    // A code added later lands here until it is listed above.
    default:
      return ErrorClass::other;
  }
}

}  // namespace klovi::summarize::HTTPClassifier
