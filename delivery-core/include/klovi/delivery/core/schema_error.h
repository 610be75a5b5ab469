// SchemaError and EncodeError: the two ways a record fails to pass through
// the codec (SchemaCodec).
//
// SchemaError is what reading a record gives back: either the record carries
// a "v" above what this build understands (`unsupportedVersion`), or it cannot
// be read at all (`malformed`, with a one-phrase detail). Callers branch on
// kind(); description() is the text shown to users and journalled, fixed byte
// for byte:
//   malformed:          "<entity>: malformed — <detail>"
//   unsupportedVersion: "<entity>: schema v<found> is newer than the supported v<supported>"
//
// EncodeError (json/encode_error.h) is what writing gives back when a value
// cannot be written (a double that is not finite).
//
// Threading: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "klovi/json/encode_error.h"

namespace klovi::delivery {

class SchemaError {
 public:
  enum class Kind { unsupportedVersion, malformed };

  static SchemaError unsupportedVersion(std::string entity, int64_t found, int64_t supported);
  static SchemaError malformed(std::string entity, std::string detail);

  Kind kind() const { return kind_; }
  const std::string& entity() const { return entity_; }
  // Meaningful for unsupportedVersion only (0 otherwise).
  int64_t found() const { return found_; }
  int64_t supported() const { return supported_; }
  // Meaningful for malformed only (empty otherwise).
  const std::string& detail() const { return detail_; }

  std::string description() const;

  friend bool operator==(const SchemaError&, const SchemaError&) = default;

 private:
  SchemaError(Kind kind, std::string entity, int64_t found, int64_t supported, std::string detail)
      : kind_(kind),
        entity_(std::move(entity)),
        found_(found),
        supported_(supported),
        detail_(std::move(detail)) {}

  Kind kind_;
  std::string entity_;
  int64_t found_ = 0;
  int64_t supported_ = 0;
  std::string detail_;
};

// Writing a record fails with the JSON writer's own error.
using json::EncodeError;

}  // namespace klovi::delivery
