// EncodeError: why a value could not be written as JSON text. The only
// case is a double that is not finite, which JSON cannot spell.
//
// Threading: a plain value.
#pragma once

#include <string>
#include <utility>

namespace klovi::json {

class EncodeError {
 public:
  enum class Kind { nonFiniteNumber };

  // `path` is the coding path of the offending value, keys joined by "." and
  // array positions as "Index <n>" (empty at the top level).
  static EncodeError nonFiniteNumber(std::string path);

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  // For people and logs; may change.
  std::string description() const;

  friend bool operator==(const EncodeError&, const EncodeError&) = default;

 private:
  EncodeError(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}

  Kind kind_;
  std::string path_;
};

}  // namespace klovi::json
