/*
 * Builds error values through named factories and renders them as one line of text. Each factory
 * sets the kind together with the fields that description() prints for it.
 */
#include "klovi/delivery/schema_error.h"

#include <fmt/format.h>

namespace klovi::delivery {

SchemaError SchemaError::unsupportedVersion(std::string entity, int64_t found, int64_t supported) {
  return SchemaError(Kind::unsupportedVersion, std::move(entity), found, supported, {});
}

SchemaError SchemaError::malformed(std::string entity, std::string detail) {
  // The two zeros are fillers: for this kind description() prints only the entity and the detail.
  return SchemaError(Kind::malformed, std::move(entity), 0, 0, std::move(detail));
}

std::string SchemaError::description() const {
  switch (kind_) {
    case Kind::unsupportedVersion:
      return fmt::format("{}: schema v{} is newer than the supported v{}", entity_, found_,
                         supported_);
    case Kind::malformed:
      return fmt::format("{}: malformed \u2014 {}", entity_, detail_);
  }
  return {};
}

EncodeError EncodeError::nonFiniteNumber(std::string path) {
  return EncodeError(Kind::nonFiniteNumber, std::move(path));
}

std::string EncodeError::description() const {
  // An empty path leaves the location out, so the message does not end in a pair of empty quotes.
  if (path_.empty()) return "cannot encode a number that is not finite";
  return fmt::format("cannot encode a number that is not finite at \"{}\"", path_);
}

}  // namespace klovi::delivery
