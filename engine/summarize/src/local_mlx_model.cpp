/*
 * Chooses the on-device model: an override wins, otherwise the estimated length of the transcript
 * and the machine's memory decide.
 */
#include "klovi/summarize/local_mlx_model.h"

#include "summarize_constants.h"

namespace klovi::summarize {

std::string LocalMLXModel::choose(std::string_view transcript, const EnvMap& env,
                                  std::uint64_t physicalMemory) {
  std::string chosen = overrideModelId(env);
  if (!chosen.empty()) return chosen;
  const std::int64_t tokens = SummarizeConstants::estimatedTokens(transcript);
  if (tokens < kMiddleTokens) return std::string(kLlama3B);
  // A long transcript on a machine below kLargeMemory falls through to the next test instead of
  // failing.
  if (tokens >= kLargeTokens && physicalMemory >= kLargeMemory) return std::string(kQwen14B);
  if (physicalMemory >= kMiddleMemory) return std::string(kLlama8B);
  return std::string(kLlama3B);
}

}  // namespace klovi::summarize
