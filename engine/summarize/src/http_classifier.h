// HTTPClassifier: sorts HTTP statuses and transport failures into the four
// ErrorClass cases. Pure; thread-safe.
#pragma once

#include <optional>

#include "klovi/summarize/error_class.h"
#include "klovi/summarize/transport_error.h"

namespace klovi::summarize::HTTPClassifier {

// None for 200..299; auth for 401 and 403; rateLimit for 429; other for
// every other status.
std::optional<ErrorClass> errorClass(int status);

// connection for timedOut, cannotConnectToHost, networkConnectionLost,
// notConnectedToInternet, cannotFindHost and dnsLookupFailed; other for
// everything else (cancelled, badServerResponse, dataLengthExceedsMaximum,
// non-URL errors, ...).
ErrorClass errorClass(const TransportError& error);

}  // namespace klovi::summarize::HTTPClassifier
