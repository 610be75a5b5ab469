/*
 * Writes the outcome of a provider check as one line of JSON; model listings share its failure
 * form.
 */
#include "klovi/summarize/provider_check_result.h"

#include <fmt/format.h>

#include "klovi/json/writer.h"

namespace klovi::summarize {

std::string failureJsonLine(const std::optional<CheckErrorClass>& errorClass,
                            const std::optional<std::string>& message) {
  // A failure without a class is written as other and one without a message as empty text, so both
  // fields are present.
  const std::string_view word = rawValue(errorClass.value_or(CheckErrorClass::other));
  constexpr json::WritePolicy kPolicy = json::WritePolicy::canonical();
  return fmt::format(R"({{"ok":false,"error_class":"{}","message":"{}"}})",
                     json::escaped(word, kPolicy), json::escaped(message.value_or(""), kPolicy));
}

std::string ProviderCheckResult::jsonLine() const {
  if (ok) return R"({"ok":true})";
  return failureJsonLine(errorClass, message);
}

}  // namespace klovi::summarize
