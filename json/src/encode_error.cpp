/*
 * Builds the encoding failure for a non-finite number and words it for people, naming the position
 * when one is recorded.
 */
#include "klovi/json/encode_error.h"

#include <fmt/format.h>

namespace klovi::json {

EncodeError EncodeError::nonFiniteNumber(std::string path) {
  return EncodeError(Kind::nonFiniteNumber, std::move(path));
}

std::string EncodeError::description() const {
  if (path_.empty()) return "cannot encode a number that is not finite";
  return fmt::format("cannot encode a number that is not finite at \"{}\"", path_);
}

}  // namespace klovi::json
