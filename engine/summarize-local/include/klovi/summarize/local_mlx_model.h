// LocalMLXModel: the three on-device summary models and the choice of one
// for a transcript from its estimated size and the machine's installed
// memory, unless the user set a model (LLM_MODEL_OVERRIDE).
//
// Pure functions over their arguments; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "klovi/summarize/env_map.h"

namespace klovi::summarize {

class LocalMLXModel {
 public:
  LocalMLXModel() = delete;

  static constexpr std::string_view kLlama3B = "mlx-community/Llama-3.2-3B-Instruct-4bit";
  static constexpr std::string_view kLlama8B = "mlx-community/Llama-3.1-8B-Instruct-4bit";
  static constexpr std::string_view kQwen14B = "mlx-community/Qwen2.5-14B-Instruct-4bit";
  // Largest first: the fallback pin walks it downwards.
  static constexpr std::array<std::string_view, 3> kAllModelIds = {kQwen14B, kLlama8B, kLlama3B};

  static constexpr std::uint64_t kMiddleMemory = 16106127360ull;  // 15 GiB
  static constexpr std::uint64_t kLargeMemory = 32212254720ull;   // 30 GiB
  static constexpr std::int64_t kMiddleTokens = 3000;
  static constexpr std::int64_t kLargeTokens = 10000;

  // LLM_MODEL_OVERRIDE trimmed of white space and line breaks; empty when
  // absent or blank.
  static std::string overrideModelId(const EnvMap& env);

  // The override when set, else kLlama3B.
  static std::string configuredModelId(const EnvMap& env);

  // The override when set (unchecked); else by the estimated tokens t of
  // `transcript` and the memory m in bytes: t < 3000 gives kLlama3B;
  // t >= 10000 with m >= 30 GiB kQwen14B; m >= 15 GiB kLlama8B; else kLlama3B.
  static std::string choose(std::string_view transcript, const EnvMap& env,
                            std::uint64_t physicalMemory);
};

}  // namespace klovi::summarize
