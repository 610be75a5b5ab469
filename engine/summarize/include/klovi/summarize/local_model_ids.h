// LocalModelIds: the ids of the three on-device summary models and the model
// the environment configures (LLM_MODEL_OVERRIDE, else the smallest). Both
// the provider checks here and the on-device provider (LocalMLXModel, which
// adds the choice by transcript size and memory) read them from this one
// place.
//
// Pure functions over their arguments; thread-safe.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "klovi/summarize/env_map.h"

namespace klovi::summarize {

class LocalModelIds {
 public:
  LocalModelIds() = delete;

  static constexpr std::string_view kLlama3B = "mlx-community/Llama-3.2-3B-Instruct-4bit";
  static constexpr std::string_view kLlama8B = "mlx-community/Llama-3.1-8B-Instruct-4bit";
  static constexpr std::string_view kQwen14B = "mlx-community/Qwen2.5-14B-Instruct-4bit";
  // Largest first: the fallback pin walks it downwards.
  static constexpr std::array<std::string_view, 3> kAllModelIds = {kQwen14B, kLlama8B, kLlama3B};

  // LLM_MODEL_OVERRIDE trimmed of white space and line breaks; empty when
  // absent or blank.
  static std::string overrideModelId(const EnvMap& env);

  // The override when set, else kLlama3B.
  static std::string configuredModelId(const EnvMap& env);
};

}  // namespace klovi::summarize
