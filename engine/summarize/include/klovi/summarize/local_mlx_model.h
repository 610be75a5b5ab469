// LocalMLXModel: the three on-device summary models and the choice of one
// for a transcript from its estimated size and the machine's installed
// memory, unless the user set a model (LLM_MODEL_OVERRIDE).
//
// Pure functions over their arguments; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "klovi/summarize/env_map.h"
#include "klovi/summarize/local_model_ids.h"

namespace klovi::summarize {

// The model ids and the configured model (overrideModelId(),
// configuredModelId()) come from LocalModelIds, which the provider checks
// below this module share.
class LocalMLXModel : public LocalModelIds {
 public:
  LocalMLXModel() = delete;

  static constexpr std::uint64_t kMiddleMemory = 16106127360ull;  // 15 GiB
  static constexpr std::uint64_t kLargeMemory = 32212254720ull;   // 30 GiB
  static constexpr std::int64_t kMiddleTokens = 3000;
  static constexpr std::int64_t kLargeTokens = 10000;

  // The override when set (unchecked); else by the estimated tokens t of
  // `transcript` and the memory m in bytes: t < 3000 gives kLlama3B;
  // t >= 10000 with m >= 30 GiB kQwen14B; m >= 15 GiB kLlama8B; else kLlama3B.
  static std::string choose(std::string_view transcript, const EnvMap& env,
                            std::uint64_t physicalMemory);
};

}  // namespace klovi::summarize
