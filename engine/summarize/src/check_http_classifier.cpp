/*
 * Turns the result of a check request into a failure class and a message for the user. One
 * classify() takes the HTTP status of a reply, the other a transport error for a send that got
 * none. The latter names the endpoint only after withoutUserInfo() has removed any login from it.
 */
#include "klovi/summarize/check_http_classifier.h"

#include <fmt/format.h>

namespace klovi::summarize::CheckHTTPClassifier {

std::optional<CheckFailure> classify(int status, std::string_view model) {
  if (status >= 200 && status <= 299) return std::nullopt;
  switch (status) {
    case 401:
    case 403:
      return CheckFailure{CheckErrorClass::auth, fmt::format("Invalid API key ({})", status)};
    case 400:
    // Both statuses are blamed on the model; an empty name yields "Model the configured model not
    // found (404)".
    case 404: {
      const std::string shown =
          model.empty() ? std::string("the configured model") : fmt::format("'{}'", model);
      return CheckFailure{CheckErrorClass::model,
                          fmt::format("Model {} not found ({})", shown, status)};
    }
    case 429:
      return CheckFailure{CheckErrorClass::other,
                          "Rate limited (429). The key works, but the quota is used up."};
    default:
      return CheckFailure{CheckErrorClass::other, fmt::format("Unexpected HTTP {}", status)};
  }
}

CheckFailure classify(const TransportError& error, std::string_view endpoint) {
  const std::string shown = withoutUserInfo(endpoint);
  switch (error.code()) {
    case URLErrorCode::cannotFindHost:
    case URLErrorCode::dnsLookupFailed:
      return {CheckErrorClass::endpoint, "Cannot resolve host for " + shown};
    case URLErrorCode::cannotConnectToHost:
    case URLErrorCode::networkConnectionLost:
    case URLErrorCode::notConnectedToInternet:
      return {CheckErrorClass::network,
              fmt::format("Network unreachable or connection refused ({})", shown)};
    // A time-out is classed as an endpoint problem, unlike a refused or lost connection, which
    // counts as network.
    case URLErrorCode::timedOut:
      return {CheckErrorClass::endpoint, fmt::format("Connection timed out ({})", shown)};
    case URLErrorCode::badURL:
      return {CheckErrorClass::endpoint, "Invalid endpoint URL: " + shown};
    default:
      return {CheckErrorClass::other, "Unexpected error: " + error.message()};
  }
}

std::string withoutUserInfo(std::string_view endpoint) {
  const std::size_t schemeEnd = endpoint.find("://");
  const std::size_t authorityStart = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
  const std::size_t authorityEnd = endpoint.find_first_of("/?#", authorityStart);
  const std::string_view authority = endpoint.substr(
      authorityStart, authorityEnd == std::string_view::npos ? std::string_view::npos
                                                             : authorityEnd - authorityStart);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(endpoint);
  std::string out(endpoint.substr(0, authorityStart));
  out += endpoint.substr(authorityStart + at + 1);
  return out;
}

}  // namespace klovi::summarize::CheckHTTPClassifier
