/*
 * Both shorter overloads end in the five-argument summarize with std::nullopt as its last
 * argument; the one without a prompt also fills in the standard prompt and its budget of 2000
 * tokens.
 */
#include "klovi/summarize/summarize_provider.h"

#include "summarize_constants.h"

namespace klovi::summarize {

SummarizeOutcome SummarizeProvider::summarize(std::string_view transcript,
                                              const EnvMap& env) const {
  return summarize(transcript, SummarizeConstants::systemPrompt, SummarizeConstants::maxTokens, env,
                   std::nullopt);
}

SummarizeOutcome SummarizeProvider::summarize(std::string_view transcript, std::string_view system,
                                              std::int64_t maxTokens, const EnvMap& env) const {
  return summarize(transcript, system, maxTokens, env, std::nullopt);
}

}  // namespace klovi::summarize
