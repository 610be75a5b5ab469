/*
 * Builds the two kinds of schema error and words them for people. Both go through one constructor,
 * so a factory passes zeros or an empty text for what its kind lacks, and description() prints
 * only what its kind fills.
 */
#include "klovi/delivery/core/schema_error.h"

#include <fmt/format.h>

namespace klovi::delivery {

SchemaError SchemaError::unsupportedVersion(std::string entity, int64_t found, int64_t supported) {
  return SchemaError(Kind::unsupportedVersion, std::move(entity), found, supported, {});
}

SchemaError SchemaError::malformed(std::string entity, std::string detail) {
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

}  // namespace klovi::delivery
