// CheckErrorClass: the classes in which a provider check and a model list
// report a failure to the settings screens ("error_class" of their JSON
// lines).
//
// Thread-safe: constants and pure functions.
#pragma once

#include <optional>
#include <string_view>

namespace klovi::summarize {

enum class CheckErrorClass {
  auth,      // "auth": the key is missing, empty or refused
  model,     // "model": reachable, but the model is absent or incomplete
  endpoint,  // "endpoint": unresolvable, malformed, misconfigured, timed out
  network,   // "network": no route, connection refused or lost
  other,     // "other": rate limits, unexpected statuses, unknown names, ...
};

// The raw value: "auth", "model", "endpoint", "network" or "other".
std::string_view rawValue(CheckErrorClass errorClass);

// The class whose raw value is exactly `word` (byte for byte); none for any
// other text.
std::optional<CheckErrorClass> checkErrorClassFromRawValue(std::string_view word);

}  // namespace klovi::summarize
