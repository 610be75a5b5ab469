// ErrorClass: the closed set of classes in which every failed model call is
// reported (the sidecar's and the usage line's "error_class", the cleanup
// verb's failure line, the dispatcher's fallback lines).
//
// Thread-safe: constants and pure functions.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace klovi::summarize {

enum class ErrorClass {
  auth,        // "auth": credentials refused (HTTP 401, 403)
  rateLimit,   // "rate_limit": refused for rate (HTTP 429)
  connection,  // "connection": endpoint unreachable or the connection broke
  other,       // "other": everything else, every on-device failure included
};

// Every class, in its declared order.
inline constexpr std::array<ErrorClass, 4> allErrorClasses = {
    ErrorClass::auth, ErrorClass::rateLimit, ErrorClass::connection, ErrorClass::other};

// The wire word: "auth", "rate_limit", "connection" or "other".
std::string_view rawValue(ErrorClass errorClass);

// The class whose wire word is exactly `word` (byte for byte: no trimming, no
// case folding); none for any other text.
std::optional<ErrorClass> errorClassFromRawValue(std::string_view word);

}  // namespace klovi::summarize
