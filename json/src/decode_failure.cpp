#include "klovi/json/decode_failure.h"

#include <fmt/format.h>

namespace klovi::json {

std::string DecodeFailure::pathText() const {
  std::string text;
  for (size_t i = 0; i < path.size(); ++i) {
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
      return fmt::format("missing required key \"{}\"", key);
    case Kind::dataCorrupted:
      if (path.empty()) return "data corrupted";
      return fmt::format("invalid value at \"{}\"", pathText());
    case Kind::invalidJSON:
      return "not valid JSON";
    case Kind::other:
      break;
  }
  return "undecodable";
}

}  // namespace klovi::json
