/*
 * Reads the on-device model id from the environment. A missing or blank override gives an empty
 * string, which configuredModelId replaces with kLlama3B.
 */
#include "klovi/summarize/local_model_ids.h"

#include "klovi/platform/unicode.h"

namespace klovi::summarize {

std::string LocalModelIds::overrideModelId(const EnvMap& env) {
  auto it = env.find("LLM_MODEL_OVERRIDE");
  if (it == env.end()) return {};
  return std::string(platform::unicode::trimWhiteSpace(it->second));
}

std::string LocalModelIds::configuredModelId(const EnvMap& env) {
  std::string chosen = overrideModelId(env);
  return chosen.empty() ? std::string(kLlama3B) : chosen;
}

}  // namespace klovi::summarize
