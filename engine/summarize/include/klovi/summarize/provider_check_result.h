// ProviderCheckResult: the answer of one provider check (the JSON line of
// `check-provider`). Its hand-built JSON lines, and the model list's, escape
// their texts by the JSON writer's canonical policy: \b \t \n \f \r \" \\,
// any other byte below 0x20 as \u00xx (lowercase hex), every other scalar as
// itself (slashes and non-ASCII letters unescaped), ill-formed UTF-8 as
// U+FFFD, so a line is always valid UTF-8.
//
// Plain values and pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "klovi/summarize/check_error_class.h"

namespace klovi::summarize {

struct ProviderCheckResult {
  bool ok = false;
  std::optional<CheckErrorClass> errorClass;  // none on success
  std::optional<std::string> message;         // none on success

  static ProviderCheckResult success() {
    return ProviderCheckResult{true, std::nullopt, std::nullopt};
  }
  static ProviderCheckResult failure(CheckErrorClass errorClass, std::string message) {
    return ProviderCheckResult{false, errorClass, std::move(message)};
  }

  // One line of JSON without a line feed, keys in this fixed order and no
  // spaces: {"ok":true} on success, else
  // {"ok":false,"error_class":"<class or other>","message":"<message or empty>"}.
  std::string jsonLine() const;

  friend bool operator==(const ProviderCheckResult&, const ProviderCheckResult&) = default;
};

// The failure line {"ok":false,"error_class":...,"message":...} that the
// check and the model lists share.
std::string failureJsonLine(const std::optional<CheckErrorClass>& errorClass,
                            const std::optional<std::string>& message);

}  // namespace klovi::summarize
