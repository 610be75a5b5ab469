// CheckHTTPClassifier: turns an HTTP status or a transport failure into the
// class and sentence that a provider check (and a model list) shows.
//
// Pure; thread-safe. Endpoint texts are shown without any user information
// ("user:password@") they may carry, so credentials written into an endpoint
// setting never reach a message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/summarize/check_error_class.h"
#include "klovi/summarize/transport_error.h"

namespace klovi::summarize {

// A failed check: its class and the sentence for the user.
struct CheckFailure {
  CheckErrorClass errorClass;
  std::string message;

  friend bool operator==(const CheckFailure&, const CheckFailure&) = default;
};

namespace CheckHTTPClassifier {

// None for 200..299. 401, 403: auth "Invalid API key (<status>)"; 400, 404:
// model "Model '<model>' not found (<status>)" ("the configured model" in
// place of the quoted id when `model` is empty); 429: other with the
// rate-limit sentence; anything else: other "Unexpected HTTP <status>".
std::optional<CheckFailure> classify(int status, std::string_view model);

// cannotFindHost, dnsLookupFailed: endpoint "Cannot resolve host for <e>";
// cannotConnectToHost, networkConnectionLost, notConnectedToInternet:
// network "Network unreachable or connection refused (<e>)"; timedOut:
// endpoint "Connection timed out (<e>)"; badURL: endpoint "Invalid endpoint
// URL: <e>"; anything else: other "Unexpected error: <description>".
CheckFailure classify(const TransportError& error, std::string_view endpoint);

// `endpoint` without the user information of its authority, if any
// ("https://u:p@h/x" gives "https://h/x"); other texts unchanged.
std::string withoutUserInfo(std::string_view endpoint);

}  // namespace CheckHTTPClassifier
}  // namespace klovi::summarize
