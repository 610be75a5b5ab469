#include "klovi/summarize/structured_model_floor.h"

#include "klovi/summarize/local_mlx_model.h"

namespace klovi::summarize {

StructuredModelFloor::Resolution StructuredModelFloor::resolve(std::string_view provider,
                                                               std::string_view transcript,
                                                               const EnvMap& env,
                                                               std::uint64_t physicalMemory) {
  if (provider != "local-mlx") return ProviderDefault{};
  std::string chosen = LocalMLXModel::overrideModelId(env);
  if (!chosen.empty()) return Model{chosen};
  chosen = LocalMLXModel::choose(transcript, env, physicalMemory);
  if (chosen != LocalMLXModel::kLlama3B) return Model{chosen};
  if (physicalMemory >= LocalMLXModel::kMiddleMemory)
    return Model{std::string(LocalMLXModel::kLlama8B)};
  return TooSmall{};
}

}  // namespace klovi::summarize
