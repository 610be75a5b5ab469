/*
 * Turns a decode failure into one line of text for people. The failure's kind picks the wording.
 * Where a position is shown, the coding path is joined into a dotted form, and a data failure also
 * lists the accepted values when there are any.
 */
#include "klovi/json/decode_failure.h"

#include <fmt/format.h>

#include <string_view>

namespace klovi::json {
namespace {

// The "<n>" of an array position's element "Index <n>", or none.
std::string_view arrayPosition(std::string_view element) {
  constexpr std::string_view kPrefix = "Index ";
  if (!element.starts_with(kPrefix) || element.size() == kPrefix.size()) return {};
  std::string_view digits = element.substr(kPrefix.size());
  for (char c : digits) {
    // One non-digit makes the whole element an ordinary key: "Index 12" gives "12", "Index x"
    // gives nothing.
    if (c < '0' || c > '9') return {};
  }
  return digits;
}

// " (valid values: a, b)" when the failure knows them.
std::string acceptedText(const std::vector<std::string>& accepted) {
  if (accepted.empty()) return {};
  return fmt::format(" (valid values: {})", fmt::join(accepted, ", "));
}

}  // namespace

std::string DecodeFailure::pathText() const {
  std::string text;
  for (size_t i = 0; i < path.size(); ++i) {
    // An index attaches without a dot, so {"items", "Index 2", "name"} becomes items[2].name.
    if (std::string_view index = arrayPosition(path[i]); !index.empty()) {
      text += '[';
      text += index;
      text += ']';
      continue;
    }
    if (i > 0) text += '.';
    text += path[i];
  }
  return text;
}

std::string DecodeFailure::describe() const {
  switch (kind) {
    case Kind::typeMismatch:
    case Kind::valueNotFound:
      if (path.empty()) return "type mismatch";
      return fmt::format("invalid value at \"{}\"", pathText());
    case Kind::keyNotFound:
      // Names the key alone, without the path of the object that lacks it.
      return fmt::format("missing required key \"{}\"", key);
    case Kind::dataCorrupted:
      if (path.empty()) return "data corrupted";
      return fmt::format("invalid value at \"{}\"{}", pathText(), acceptedText(accepted));
    case Kind::invalidJSON:
      return "not valid JSON";
    case Kind::other:
      break;
  }
  return "undecodable";
}

}  // namespace klovi::json
