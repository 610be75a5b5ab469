// The one number rule of the split's JSON readers (the transcript file and
// the engine's proposed cuts).
#pragma once

#include <cmath>
#include <optional>
#include <string_view>

#include "klovi/json/json_value.h"

namespace klovi::app::internal {

// A number member that is finite; none for anything else (true, "3", null).
inline std::optional<double> finiteNumber(const json::JSONValue::Object& object,
                                          std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  const auto number = found->second.numericValue();
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

}  // namespace klovi::app::internal
