/*
 * Decides which model structured extraction runs on, and whether it can run at all. Providers
 * other than local-mlx keep their default; for local-mlx an override wins, and otherwise the usual
 * choice is raised to the floor if memory allows.
 */
#include "klovi/summarize/structured_model_floor.h"

#include "klovi/summarize/local_mlx_model.h"

namespace klovi::summarize {

const std::set<std::string, std::less<>>& StructuredModelFloor::qualifiedModels() {
  // Never freed, so the reference stays valid even while static objects are destroyed at exit.
  static const auto* const models = new std::set<std::string, std::less<>>{
      std::string(LocalMLXModel::kLlama8B), std::string(LocalMLXModel::kQwen14B)};
  return *models;
}

StructuredModelFloor::Resolution StructuredModelFloor::resolve(std::string_view provider,
                                                               std::string_view transcript,
                                                               const EnvMap& env,
                                                               std::uint64_t physicalMemory) {
  if (provider != "local-mlx") return Resolution::providerDefault();
  std::string chosen = LocalMLXModel::overrideModelId(env);
  if (!chosen.empty()) {
    // An explicit override always runs, even below the floor; it is only
    // marked so the note can say so.
    const bool below = !qualifiedModels().contains(chosen);
    return Resolution::model(std::move(chosen), below);
  }
  chosen = LocalMLXModel::choose(transcript, env, physicalMemory);
  // Only kLlama3B counts as below the floor here. With at least kMiddleMemory it is replaced by
  // kLlama8B; with less, the result is tooSmall.
  if (chosen != LocalMLXModel::kLlama3B) return Resolution::model(std::move(chosen), false);
  if (physicalMemory >= LocalMLXModel::kMiddleMemory) {
    return Resolution::model(std::string(LocalMLXModel::kLlama8B), false);
  }
  return Resolution::tooSmall();
}

}  // namespace klovi::summarize
