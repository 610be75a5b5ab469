/*
 * Tells whether a URL and model id mean a reasoning model on the OpenAI host, judging the id by
 * prefix once it is lower-cased and freed of its fine-tuning parts.
 */
#include "klovi/summarize/openai_compat_config.h"

#include "klovi/platform/unicode.h"
#include "url_parts.h"

namespace klovi::summarize {

std::string OpenAICompatConfig::normalizedModelId(std::string_view modelId) {
  std::string lowered = platform::unicode::lowercase(modelId);
  if (!lowered.starts_with("ft:")) return lowered;
  // "ft:gpt-5-mini:org::x" gives "gpt-5-mini"; with no further ":" find returns npos and the whole
  // rest is kept.
  const std::string_view rest = std::string_view(lowered).substr(3);
  return std::string(rest.substr(0, rest.find(':')));
}

bool OpenAICompatConfig::isReasoningModel(std::string_view url, std::string_view model) {
  const std::optional<std::string> host = internal::urlHost(url);
  if (!host || platform::unicode::lowercase(*host) != openAIAPIHost) return false;
  const std::string id = normalizedModelId(model);
  // The anchored pattern ^(o[0-9]|gpt-5|gpt-6|chat-latest), as prefixes.
  if (id.size() >= 2 && id[0] == 'o' && id[1] >= '0' && id[1] <= '9') return true;
  return id.starts_with("gpt-5") || id.starts_with("gpt-6") || id.starts_with("chat-latest");
}

}  // namespace klovi::summarize
