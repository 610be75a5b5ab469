// StructuredModelFloor: the smallest on-device model allowed to extract
// decisions and action items, since the smallest model gets them wrong too
// often.
//
// Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "klovi/summarize/env_map.h"

namespace klovi::summarize {

class StructuredModelFloor {
 public:
  StructuredModelFloor() = delete;

  struct Model {
    std::string id;
    friend bool operator==(const Model&, const Model&) = default;
  };
  struct ProviderDefault {
    friend bool operator==(const ProviderDefault&, const ProviderDefault&) = default;
  };
  struct TooSmall {
    friend bool operator==(const TooSmall&, const TooSmall&) = default;
  };
  using Resolution = std::variant<Model, ProviderDefault, TooSmall>;

  // Any provider but "local-mlx": ProviderDefault. For "local-mlx": the
  // override when set; else LocalMLXModel::choose(), except that the 3B
  // choice becomes the 8B model with at least 15 GiB and TooSmall below.
  static Resolution resolve(std::string_view provider, std::string_view transcript,
                            const EnvMap& env, std::uint64_t physicalMemory);
};

}  // namespace klovi::summarize
