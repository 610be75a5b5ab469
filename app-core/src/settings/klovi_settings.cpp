/*
 * Supplies the default provider order and limits how early the silence warning may come.
 */
#include "klovi/app/settings/klovi_settings.h"

#include <algorithm>

namespace klovi::app {

const std::vector<std::string>& KloviSettings::Defaults::llmAutoOrder() {
  static const std::vector<std::string> order = {"openai", "anthropic", "azure", "ollama",
                                                 "local-mlx"};
  return order;
}

// A lead that reaches the stop time becomes half of it: lead 60 with stop 30 gives 15, and stops 6
// to 9 give 5.
std::optional<std::int64_t> KloviSettings::effectiveSilenceWarnLeadSeconds(std::int64_t lead,
                                                                           std::int64_t autoStop) {
  if (autoStop < 1) return lead;
  if (lead < autoStop) return lead;
  if (autoStop < 6) return std::nullopt;
  return std::max<std::int64_t>(autoStop, 10) / 2;
}

}  // namespace klovi::app
