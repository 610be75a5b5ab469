/*
 * Maps error classes to fixed words and back. The reverse search runs rawValue over
 * allErrorClasses, so each spelling stands in one place and a class absent from that list cannot
 * be read back.
 */
#include "klovi/summarize/error_class.h"

namespace klovi::summarize {

std::string_view rawValue(ErrorClass errorClass) {
  switch (errorClass) {
    case ErrorClass::auth:
      return "auth";
    case ErrorClass::rateLimit:
      return "rate_limit";
    case ErrorClass::connection:
      return "connection";
    case ErrorClass::other:
      return "other";
  }
  return "other";
}

std::optional<ErrorClass> errorClassFromRawValue(std::string_view word) {
  for (ErrorClass candidate : allErrorClasses) {
    if (rawValue(candidate) == word) return candidate;
  }
  return std::nullopt;
}

}  // namespace klovi::summarize
