/*
 * Answers questions about the models of a wrapped runner but never generates: generate() ignores
 * its arguments and fails at once without reaching wrapped_, while the three queries pass the
 * model id on and return the wrapped runner's answer unchanged.
 */
#include "klovi/summarize/availability_probe_runner.h"

namespace klovi::summarize {

std::expected<std::string, LLMRunnerError> AvailabilityProbeRunner::generate(
    std::string_view, std::string_view, std::string_view, std::int64_t,
    std::optional<double>) const {
  return std::unexpected(LLMRunnerError::generationRefused());
}

bool AvailabilityProbeRunner::hasLocalFiles(std::string_view modelId) const {
  return wrapped_->hasLocalFiles(modelId);
}

bool AvailabilityProbeRunner::isCached(std::string_view modelId) const {
  return wrapped_->isCached(modelId);
}

std::optional<std::string> AvailabilityProbeRunner::fetchRefusal(std::string_view modelId) const {
  return wrapped_->fetchRefusal(modelId);
}

}  // namespace klovi::summarize
