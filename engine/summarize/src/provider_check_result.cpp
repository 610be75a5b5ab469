#include "klovi/summarize/provider_check_result.h"

#include <fmt/format.h>

#include "klovi/platform/unicode.h"

namespace klovi::summarize {

std::string jsonStringEscaped(std::string_view text) {
  // Walking the repaired text keeps the output valid UTF-8 whatever bytes a
  // server or a setting handed us.
  const std::u32string scalars = platform::unicode::scalars(text);
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : scalars) {
    switch (c) {
      case U'\b':
        out += "\\b";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\f':
        out += "\\f";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          platform::unicode::appendUtf8(out, c);
        }
    }
  }
  return out;
}

std::string failureJsonLine(const std::optional<CheckErrorClass>& errorClass,
                            const std::optional<std::string>& message) {
  const std::string_view word = rawValue(errorClass.value_or(CheckErrorClass::other));
  return fmt::format(R"({{"ok":false,"error_class":"{}","message":"{}"}})", jsonStringEscaped(word),
                     jsonStringEscaped(message.value_or("")));
}

std::string ProviderCheckResult::jsonLine() const {
  if (ok) return R"({"ok":true})";
  return failureJsonLine(errorClass, message);
}

}  // namespace klovi::summarize
